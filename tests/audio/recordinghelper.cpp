// Records into the directory given as its argument until it is killed, as Voxendo does between
// the start and the stop of a dictation. Prints the recording's path once audio flows.
#include "audio/audiorecorder.h"
#include "platform/audioinput.h"

#include <QCoreApplication>

#include <cstdio>

using namespace std::chrono_literals;
using namespace voxendo;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // As the production instance does at start-up: this takes the directory's lock.
    AudioRecorder::removeLeftoverRecordings(dir);
    AudioRecorder recorder(platform::createAudioInputProvider(), dir, 120s);
    QObject::connect(&recorder, &AudioRecorder::captureStarted, &app, [&recorder] {
        std::printf("%s\n", qPrintable(recorder.recordingUrl().toLocalFile()));
        std::fflush(stdout);
    });
    if (recorder.startRecording())
        return 1;
    return app.exec();
}
