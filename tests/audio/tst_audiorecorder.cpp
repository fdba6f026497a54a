// The recorder against the session's real PulseAudio virtual microphone: what ends up in the
// file, the console lines, the time limit, every way a recording can end without a file, the
// sound server or the disk failing mid-take, and what is left on disk after a crash.
#include "audio/audiorecorder.h"
#include "audiocheck.h"
#include "platform/audioinput.h"
#include "platform/linux/pulseaudioinput.h"
#include "support/capture.h"
#include "support/fakeaudioinput.h"
#include "support/testsession.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace voxendo;
using namespace voxendo::test;

namespace {

// What a stopRecording completion was given.
struct Answer
{
    int calls = 0;
    std::optional<QUrl> url;
    bool beforeReturn = false;
};

// Stops `recorder` and waits for the completion.
Answer stopAndWait(AudioRecorder &recorder, int timeoutMs = 5000)
{
    auto answer = std::make_shared<Answer>();
    bool returned = false;
    recorder.stopRecording([answer, &returned](std::optional<QUrl> url) {
        ++answer->calls;
        answer->url = std::move(url);
        answer->beforeReturn = !returned;
    });
    returned = true;
    (void)QTest::qWaitFor([&] { return answer->calls > 0; }, timeoutMs);
    QTest::qWait(50); // a second call would show here
    return *answer;
}

QByteArray sourceId()
{
    return qEnvironmentVariable("VOXENDO_TEST_SOURCE", QStringLiteral("vmic")).toUtf8();
}

std::unique_ptr<platform::AudioInputProvider> micInput()
{
    return std::make_unique<platform::PulseAudioInputProvider>(sourceId());
}

// Kills the session's PulseAudio ("stop"), starts it again ("start"), or both ("restart").
QString pulse(const QString &what)
{
    return run(qEnvironmentVariable("VOXENDO_TEST_PULSE_RESTART"), {what}, 60000);
}

// The hook's calls.
struct Interruptions
{
    QList<RecordingFault> faults;
    void attach(AudioRecorder &recorder)
    {
        recorder.setOnInterrupted([this](RecordingFault fault) { faults.append(fault); });
    }
};

QStringList recordingsIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("voxendo_*.m4a")}, QDir::Files);
}

QVector<qint16> readRaw(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    QVector<qint16> pcm(b.size() / 2);
    memcpy(pcm.data(), b.constData(), size_t(pcm.size()) * 2);
    return pcm;
}

} // namespace

class TestAudioRecorder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QString m_phraseWav;
    QVector<qint16> m_phrase;      // what is played into the microphone, at 16 kHz
    QVector<qint16> m_otherPhrase; // a different sentence, for the negative control

    // The recorder as production builds it, but with the test's directory and limit.
    std::unique_ptr<AudioRecorder> makeRecorder(const QString &dir, std::chrono::milliseconds limit = 60s)
    {
        return std::make_unique<AudioRecorder>(platform::createAudioInputProvider(), dir, limit);
    }

    bool speak(const QString &text, const QString &name, QString *wav, QVector<qint16> *pcm)
    {
        *wav = m_scratch.filePath(name + QStringLiteral(".wav"));
        const QString raw = m_scratch.filePath(name + QStringLiteral(".raw"));
        QString err = run(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-v"), QStringLiteral("en-us+m3"), QStringLiteral("-s"),
                           QStringLiteral("140"), QStringLiteral("-w"), *wav, text});
        if (err.isEmpty())
            err = run(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), *wav,
                       QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                       QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"), raw});
        if (!err.isEmpty()) {
            qWarning() << err;
            return false;
        }
        *pcm = readRaw(raw);
        return !pcm->isEmpty();
    }

    // Records while `during` runs; returns the completion's answer.
    template <typename F>
    Answer record(AudioRecorder &recorder, F during)
    {
        QSignalSpy live(&recorder, &AudioRecorder::captureStarted);
        if (const auto fault = recorder.startRecording()) {
            qWarning() << "the recording did not start:" << int(*fault);
            return {};
        }
        if (!live.wait(3000))
            qWarning() << "no audio arrived from the microphone";
        during();
        return stopAndWait(recorder);
    }

    void play(const QString &wav)
    {
        const QString err = run(QStringLiteral("paplay"),
                                {QStringLiteral("-d"), qEnvironmentVariable("VOXENDO_TEST_SINK"), wav});
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(voxendo::test::SessionPart::Pulse);
        QVERIFY(m_scratch.isValid());
        QString unused;
        QVERIFY(speak(QStringLiteral("hello world, this is a dictation test"), QStringLiteral("phrase"),
                      &m_phraseWav, &m_phrase));
        QVERIFY(speak(QStringLiteral("completely different words about the weather"),
                      QStringLiteral("other"), &unused, &m_otherPhrase));
        QVERIFY2(!qEnvironmentVariableIsEmpty("VOXENDO_TEST_PULSE_RESTART"),
                 "VOXENDO_TEST_PULSE_RESTART is not set (run the tests through scripts/test-session.sh)");
    }

    // Every test starts with the session's sound server running, whatever the last one did.
    void init()
    {
        if (!run(QStringLiteral("pactl"), {QStringLiteral("info")}).isEmpty())
            QVERIFY2(pulse(QStringLiteral("start")).isEmpty(), "could not start PulseAudio again");
    }

    // The whole chain: PulseAudio -> Qt -> AAC -> a private .m4a that holds the spoken phrase.
    void recordsThePlayedSpeechIntoAPrivateM4a()
    {
        const QString dir = AudioRecorder::defaultDirectory();
        QCOMPARE(dir, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/voxendo"));
        QVERIFY(AudioRecorder::preparePrivateDirectory(dir).ok());
        auto recorder = makeRecorder(dir);
        ConsoleCapture console;

        const Answer answer = record(*recorder, [&] {
            play(m_phraseWav);
            QTest::qWait(300);
        });
        QCOMPARE(answer.calls, 1);
        QVERIFY(!answer.beforeReturn); // the file is completed off the main thread
        QVERIFY(answer.url.has_value());
        QCOMPARE(console.lines(), QStringList());

        const QString path = answer.url->toLocalFile();
        QCOMPARE(*answer.url, recorder->recordingUrl());
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(dir).absoluteFilePath());
        QVERIFY2(QRegularExpression(QStringLiteral(
                     "^voxendo_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"))
                     .match(QFileInfo(path).fileName())
                     .hasMatch(),
                 qPrintable(path));
        QCOMPARE(QFileInfo(path).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        const ProbeInfo info = probe(path);
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QCOMPARE(info.codecName, QStringLiteral("aac"));
        QCOMPARE(info.sampleRate, 16000);
        QCOMPARE(info.channels, 1);
        QVERIFY2(info.formatName.contains(QStringLiteral("mp4")), qPrintable(info.formatName));
        QVERIFY2(std::abs(info.duration - recorder->lastRecordingDuration()) < 0.3,
                 qPrintable(QStringLiteral("file %1 s, measured %2 s")
                                .arg(info.duration)
                                .arg(recorder->lastRecordingDuration())));

        // It is the phrase that was spoken, and the check tells it from anything else.
        const QVector<qint16> decoded = decodeToPcm(path);
        const double phrase = bestCorrelation(decoded, m_phrase);
        qInfo() << "correlation" << phrase << bestCorrelation(decoded, m_otherPhrase);
        QVERIFY2(phrase > 0.9, qPrintable(QString::number(phrase)));
        QVERIFY(bestCorrelation(decoded, m_otherPhrase) < 0.5);
        QVERIFY(bestCorrelation(QVector<qint16>(decoded.size(), 0), m_phrase) < 0.1);
        QVERIFY(bestCorrelation(whiteNoise(int(decoded.size())), m_phrase) < 0.1);
        QFile::remove(path);
    }

    void twoRecordingsMakeTwoFiles()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        const Answer first = record(*recorder, [] { QTest::qWait(300); });
        const double firstDuration = recorder->lastRecordingDuration();
        const Answer second = record(*recorder, [] { QTest::qWait(600); });
        QVERIFY(first.url && second.url);
        QVERIFY(*first.url != *second.url);
        QVERIFY(firstDuration > 0.25 && firstDuration < 1.0);
        QVERIFY(recorder->lastRecordingDuration() > firstDuration);
        for (const QUrl &url : {*first.url, *second.url}) {
            const ProbeInfo info = probe(url.toLocalFile());
            QVERIFY2(info.error.isEmpty() && info.codecName == QLatin1String("aac"), qPrintable(info.error));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // The encoder starts with the first audio; a stop that comes before any is still answered
    // once, with the (empty) file.
    void aStopBeforeAnyAudioIsAnsweredWithTheFile()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        QCOMPARE(recorder->startRecording(), std::nullopt);
        QVERIFY(recorder->isRecording());
        const Answer answer = stopAndWait(*recorder);
        QCOMPARE(answer.calls, 1);
        QVERIFY(answer.url);
        QVERIFY(QFileInfo(answer.url->toLocalFile()).size() > 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    // Whenever no recording is under way, a stop answers none before it returns.
    void stopWithoutARecordingAnswersNoneAtOnce_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("fault");
        QTest::newRow("never started") << "" << QString() << -1;
        QTest::newRow("already stopped") << "record" << QString() << -1;
        QTest::newRow("no input device") << "no-device"
                                         << "Failed to start recording: No microphone is available"
                                         << int(RecordingFault::NoInput);
        QTest::newRow("directory cannot be made")
            << "no-dir" << "Failed to start recording: Could not create the recordings directory "
            << int(RecordingFault::StartFailed);
    }

    void stopWithoutARecordingAnswersNoneAtOnce()
    {
        QFETCH(QString, before);
        QFETCH(QString, line);
        QFETCH(int, fault);
        QTemporaryDir dir;
        QString recordIn = dir.path();
        std::unique_ptr<platform::AudioInputProvider> inputs = micInput();
        if (before == QLatin1String("no-device"))
            inputs = FakeAudioInputProvider::none();
        if (before == QLatin1String("no-dir"))
            recordIn = dir.filePath(QStringLiteral("missing/parent"));
        AudioRecorder recorder(std::move(inputs), recordIn, 1000ms);
        bool hookCalled = false;
        recorder.setOnRecordingTimeout([&] { hookCalled = true; });
        Interruptions interruptions;
        interruptions.attach(recorder);

        if (before == QLatin1String("record")) {
            QVERIFY(record(recorder, [] { QTest::qWait(100); }).url);
        } else if (!before.isEmpty()) {
            ConsoleCapture console;
            QCOMPARE(recorder.startRecording(), std::optional(RecordingFault(fault)));
            QCOMPARE(console.lines().size(), 1);
            QVERIFY2(console.lines().first().startsWith(line), qPrintable(console.lines().first()));
            QVERIFY(!recorder.isRecording());
        }
        const double duration = recorder.lastRecordingDuration();
        ConsoleCapture console;
        const Answer answer = stopAndWait(recorder, 0);
        QCOMPARE(answer.calls, 1);
        QVERIFY(answer.beforeReturn);
        QVERIFY(!answer.url);
        QCOMPARE(recorder.lastRecordingDuration(), duration);
        // A start that failed armed no time limit and left no file behind.
        QTest::qWait(1100);
        QVERIFY(!hookCalled);
        QVERIFY(interruptions.faults.isEmpty());
        QCOMPARE(console.lines(), QStringList());
        if (before != QLatin1String("record"))
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void timeLimitPrintsAndCallsTheHookOnce()
    {
        QCOMPARE(AudioRecorder::shared().timeLimit(), 120000ms);

        QTemporaryDir dir;
        AudioRecorder recorder(micInput(), dir.path(), 700ms);
        ConsoleCapture console;
        int hookCalls = 0;
        std::optional<Answer> answer;
        // As the dictation controller does: the hook stops the recording.
        recorder.setOnRecordingTimeout([&] {
            ++hookCalls;
            recorder.stopRecording([&](std::optional<QUrl> url) { answer = Answer{1, url, false}; });
        });

        // A recording stopped in time disarms the limit; the next one gets a fresh one.
        QCOMPARE(recorder.startRecording(), std::nullopt);
        QTest::qWait(400);
        QVERIFY(stopAndWait(recorder).url);
        QCOMPARE(recorder.startRecording(), std::nullopt);
        QTest::qWait(500); // 900 ms after the first start: the first limit must not fire
        QCOMPARE(hookCalls, 0);
        QTRY_COMPARE_WITH_TIMEOUT(hookCalls, 1, 2000);
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("[Voxendo] Recording timeout reached (0.7s), stopping automatically")});
        QTRY_VERIFY(answer.has_value());
        QVERIFY(answer->url);
        QVERIFY2(std::abs(recorder.lastRecordingDuration() - 0.7) < 0.2,
                 qPrintable(QString::number(recorder.lastRecordingDuration())));
        QTest::qWait(1000);
        QCOMPARE(hookCalls, 1);
        QCOMPARE(console.lines().size(), 1);
    }

    // A file that cannot be completed is never handed out and never left on disk, whether the
    // failure shows while recording (the take ends at once, through the hook) or only when the
    // file is finished. A full disk is told from other write errors.
    void writeFailuresEndInNoFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("interruption"); // -1: none, the stop finds the failure
        QTest::newRow("directory removed")
            << "rmdir"
            << "Recording encode error: The recording file was removed before it was finished: No such file or directory"
            << -1;
        QTest::newRow("file size limit")
            << "rlimit" << "Recording encode error: Could not write the recording: File too large"
            << int(RecordingFault::WriteFailed);
        QTest::newRow("disk full")
            << "tmpfs" << "Recording encode error: Could not write the recording: No space left on device"
            << int(RecordingFault::NoSpace);
    }

    void writeFailuresEndInNoFile()
    {
        QFETCH(QString, fault);
        QFETCH(QString, line);
        QFETCH(int, interruption);
        QTemporaryDir dir;
        const QString sub = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(sub));
        QVERIFY(QFile::setPermissions(sub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        std::optional<QScopeGuard<std::function<void()>>> unmount;
        if (fault == QLatin1String("tmpfs")) {
            // Room for the header and one 4 KB block of audio, not for the second.
            const QString err = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                              QStringLiteral("-o"), QStringLiteral("size=8k,mode=0700"),
                                                              QStringLiteral("tmpfs"), sub});
            if (!err.isEmpty()) {
                const QString why = QStringLiteral("cannot mount a small tmpfs (needs root): ") + err;
                if (runningInCi())
                    QFAIL(qPrintable(why));
                QSKIP(qPrintable(why));
            }
            unmount.emplace(std::function<void()>([sub] { run(QStringLiteral("umount"), {sub}); }));
        }
        AudioRecorder recorder(micInput(), sub, 60s);
        ConsoleCapture console;
        Interruptions interruptions;
        interruptions.attach(recorder);

        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        // Children inherit the limit too: lift it before anything else runs.
        auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &old); });
        QSignalSpy live(&recorder, &AudioRecorder::captureStarted);
        QCOMPARE(recorder.startRecording(), std::nullopt);
        QVERIFY(live.wait(3000));
        if (fault == QLatin1String("rmdir")) {
            QVERIFY(QDir(sub).removeRecursively());
        } else if (fault == QLatin1String("rlimit")) {
            rlimit small = old;
            small.rlim_cur = 100; // past the header: the first block of audio does not fit
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // Speech fills a write block within about a second; the full disk takes two.
        for (int i = 0; i < 4 && interruptions.faults.isEmpty(); ++i)
            play(m_phraseWav);
        if (interruption >= 0) {
            QTRY_COMPARE_WITH_TIMEOUT(interruptions.faults, QList{RecordingFault(interruption)}, 5000);
            QCOMPARE(console.lines(), QStringList{line});
            QVERIFY(!recorder.isRecording());
            QCOMPARE(recordingsIn(sub), QStringList()); // the partial file is gone at once
        }
        const Answer answer = stopAndWait(recorder);
        setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(answer.calls, 1);
        QVERIFY(!answer.url);
        QCOMPARE(answer.beforeReturn, interruption >= 0);
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(recordingsIn(sub), QStringList());
        QCOMPARE(interruptions.faults.size(), interruption >= 0 ? 1 : 0);

        // The space is back (the partial file was the disk's content): the next take works.
        if (fault != QLatin1String("rmdir")) {
            const Answer next = record(recorder, [] { QTest::qWait(300); });
            QVERIFY(next.url);
            QVERIFY(probe(next.url->toLocalFile()).error.isEmpty());
        }
    }

    // The microphone goes away mid-take. Unplugged (its source removed): the server moves the
    // stream to another microphone and the take goes on. Silently stalled (a hung or suspended
    // device, noticed by the missing audio): the take ends as a lost input, keeps what came
    // before, and the hook is told once. (A stream the server ends is the lost input of
    // soundServerKilledMidTake.) Here: a source of its own.
    void aMicrophoneThatGoesAway_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // in the log; empty: the take goes on
        QTest::newRow("unplugged") << "unload" << "";
        QTest::newRow("stalled") << "suspend" << "no audio from";
    }

    void aMicrophoneThatGoesAway()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QString err = run(QStringLiteral("pactl"),
                                {QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                                 QStringLiteral("source_name=vox_gone"), QStringLiteral("rate=16000"),
                                 QStringLiteral("channels=1")});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        auto unload = qScopeGuard([] {
            run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QStringLiteral("module-null-source")});
        });

        QTemporaryDir dir;
        AudioRecorder recorder(std::make_unique<platform::PulseAudioInputProvider>("vox_gone"), dir.path(), 60s,
                               400ms);
        ConsoleCapture console;
        Interruptions interruptions;
        interruptions.attach(recorder);
        LogCapture log;
        QSignalSpy live(&recorder, &AudioRecorder::captureStarted);
        QCOMPARE(recorder.startRecording(), std::nullopt);
        QVERIFY(live.wait(3000));
        QTest::qWait(600); // longer than the stall timeout while audio flows: no false alarm
        QVERIFY(recorder.isRecording());
        QVERIFY(interruptions.faults.isEmpty());

        const QStringList command =
            fault == QLatin1String("unload")
                ? QStringList{QStringLiteral("unload-module"), QStringLiteral("module-null-source")}
                : QStringList{QStringLiteral("suspend-source"), QStringLiteral("vox_gone"), QStringLiteral("1")};
        const QString failed = run(QStringLiteral("pactl"), command);
        QVERIFY2(failed.isEmpty(), qPrintable(command.join(QLatin1Char(' ')) + QStringLiteral(": ") + failed));

        if (reason.isEmpty()) {
            QTest::qWait(1000); // more than twice the stall timeout
            QVERIFY(recorder.isRecording());
            QVERIFY(interruptions.faults.isEmpty());
            QCOMPARE(console.lines(), QStringList());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(interruptions.faults, QList{RecordingFault::InputLost}, 3000);
            QCOMPARE(console.lines(), QStringList{QStringLiteral("Recording finished unsuccessfully")});
            QVERIFY2(log.contains(reason), qPrintable(log.messages().join(QLatin1Char('\n'))));
            QVERIFY(!recorder.isRecording());
        }
        const Answer answer = stopAndWait(recorder);
        QVERIFY(answer.url);
        const ProbeInfo info = probe(answer.url->toLocalFile());
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QVERIFY2(info.duration > 0.5, qPrintable(QString::number(info.duration)));
        QCOMPARE(interruptions.faults.size(), reason.isEmpty() ? 0 : 1);
    }

    // The sound server dies mid-take (a crash, a restart): no crash here, the take ends as a
    // lost input with the speech captured so far, and the next take works once it is back,
    // with the same recorder.
    void soundServerKilledMidTake()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        Interruptions interruptions;
        interruptions.attach(*recorder);
        ConsoleCapture console;
        QSignalSpy live(recorder.get(), &AudioRecorder::captureStarted);
        QCOMPARE(recorder->startRecording(), std::nullopt);
        QVERIFY(live.wait(3000));
        play(m_phraseWav);
        QTest::qWait(300);
        QVERIFY(pulse(QStringLiteral("stop")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(interruptions.faults, QList{RecordingFault::InputLost}, 5000);
        QVERIFY(!recorder->isRecording());
        const double lostAfter = double(recorder->lastRecordingDuration());

        QTest::qWait(500); // the lost take stays one interruption while nothing happens
        const Answer answer = stopAndWait(*recorder);
        QCOMPARE(answer.calls, 1);
        QVERIFY(answer.url);
        QCOMPARE(interruptions.faults.size(), 1);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Recording finished unsuccessfully")});
        QVERIFY(recorder->lastRecordingDuration() > lostAfter);
        const ProbeInfo info = probe(answer.url->toLocalFile());
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        // The duration is what was captured, not the time until the stop.
        QVERIFY2(std::abs(info.duration - recorder->lastRecordingDuration()) < 0.5,
                 qPrintable(QStringLiteral("file %1 s, measured %2 s").arg(info.duration).arg(recorder->lastRecordingDuration())));
        const double phrase = bestCorrelation(decodeToPcm(answer.url->toLocalFile()), m_phrase);
        QVERIFY2(phrase > 0.9, qPrintable(QString::number(phrase)));

        QVERIFY(pulse(QStringLiteral("start")).isEmpty());
        const Answer next = record(*recorder, [] { QTest::qWait(500); });
        QVERIFY(next.url);
        QCOMPARE(interruptions.faults.size(), 1);
        QCOMPARE(recordingsIn(dir.path()).size(), 2);
    }

    // A restart while idle needs no action: the very next start reconnects.
    void soundServerRestartedWhileIdle()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        QVERIFY(record(*recorder, [] { QTest::qWait(300); }).url);
        QVERIFY(pulse(QStringLiteral("restart")).isEmpty());
        const Answer answer = record(*recorder, [&] {
            play(m_phraseWav);
            QTest::qWait(300);
        });
        QVERIFY(answer.url);
        const double phrase = bestCorrelation(decodeToPcm(answer.url->toLocalFile()), m_phrase);
        QVERIFY2(phrase > 0.9, qPrintable(QString::number(phrase)));
    }

    // No sound server at all: the start says so at once, records nothing and leaves no file;
    // once a server is there, recording works without a new recorder.
    void noSoundServerIsNoInput()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        Interruptions interruptions;
        interruptions.attach(*recorder);
        QVERIFY(pulse(QStringLiteral("stop")).isEmpty());
        for (int attempt = 0; attempt < 2; ++attempt) { // also after the recorder noticed
            ConsoleCapture console;
            QElapsedTimer took;
            took.start();
            QCOMPARE(recorder->startRecording(), std::optional(RecordingFault::NoInput));
            // A refused connection, not the wait for a server that does not answer.
            QVERIFY(took.elapsed() < platform::PulseAudioInputProvider::kAnswerTimeout.count());
            QCOMPARE(console.lines(), QStringList{QStringLiteral("Failed to start recording: No sound server is running")});
            QVERIFY(!recorder->isRecording());
            const Answer answer = stopAndWait(*recorder, 0);
            QVERIFY(answer.beforeReturn && !answer.url);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
            QTest::qWait(300);
        }
        QVERIFY(interruptions.faults.isEmpty());
        QVERIFY(pulse(QStringLiteral("start")).isEmpty());
        QVERIFY(record(*recorder, [] { QTest::qWait(300); }).url);
    }

    // An input that goes away before it delivered anything: nothing to hand over, no file.
    void anInputLostBeforeAnyAudioGivesNoFile()
    {
        QTemporaryDir dir;
        auto fake = std::make_unique<FakeAudioInputProvider>();
        auto *inputs = fake.get();
        AudioRecorder recorder(std::move(fake), dir.path(), 60s);
        Interruptions interruptions;
        interruptions.attach(recorder);
        QCOMPARE(recorder.startRecording(), std::nullopt);
        QVERIFY(inputs->current);
        QCOMPARE(recordingsIn(dir.path()).size(), 1);
        inputs->current->lose();
        inputs->current->lose(); // a second report changes nothing
        QCOMPARE(interruptions.faults, QList{RecordingFault::InputLost});
        QTRY_VERIFY(!inputs->current); // the input is closed
        const Answer answer = stopAndWait(recorder, 0);
        QVERIFY(answer.beforeReturn && !answer.url);
        QCOMPARE(recordingsIn(dir.path()), QStringList());
        QCOMPARE(interruptions.faults.size(), 1);
    }

    // kill -9 while recording leaves a file; the next Voxendo on that directory removes it,
    // but never the file of another instance that is recording there now.
    void leftoversOfACrashAreRemovedAtStart()
    {
        QTemporaryDir dir;
        const QString unrelated = dir.filePath(QStringLiteral("notes.m4a"));
        {
            QFile f(unrelated);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const auto startHelper = [&](QProcess &helper) {
            helper.start(QStringLiteral(RECORDING_HELPER), {dir.path()});
            if (!helper.waitForStarted(10000) || !helper.waitForReadyRead(10000))
                return QString();
            return QString::fromLocal8Bit(helper.readLine()).trimmed();
        };

        QProcess crashed;
        const QString left = startHelper(crashed);
        QVERIFY2(!left.isEmpty(), crashed.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(left));
        crashed.kill(); // SIGKILL: nothing runs in it any more
        QVERIFY(crashed.waitForFinished(10000));
        QCOMPARE(recordingsIn(dir.path()), QStringList{QFileInfo(left).fileName()});

        QProcess running;
        const QString current = startHelper(running);
        QVERIFY2(!current.isEmpty(), running.readAllStandardError().constData());
        // The running helper has taken the directory: the crashed one's file is gone, its own
        // stays, also when this process asks.
        QCOMPARE(recordingsIn(dir.path()), QStringList{QFileInfo(current).fileName()});
        QCOMPARE(AudioRecorder::removeLeftoverRecordings(dir.path()), 0);
        QCOMPARE(recordingsIn(dir.path()), QStringList{QFileInfo(current).fileName()});

        running.kill();
        QVERIFY(running.waitForFinished(10000));
        QCOMPARE(AudioRecorder::removeLeftoverRecordings(dir.path()), 1);
        QCOMPARE(recordingsIn(dir.path()), QStringList());
        QVERIFY(QFileInfo::exists(unrelated));
    }

    void microphoneAccess_data()
    {
        QTest::addColumn<bool>("hasDevice");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a microphone") << true << QStringList();
        QTest::newRow("none") << false << QStringList{QStringLiteral("Microphone permission denied")};
    }

    void microphoneAccess()
    {
        QFETCH(bool, hasDevice);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        AudioRecorder recorder(hasDevice ? platform::createAudioInputProvider()
                                         : std::unique_ptr<platform::AudioInputProvider>(FakeAudioInputProvider::none()),
                               dir.path(), 60s);
        ConsoleCapture console;
        QSignalSpy checked(&recorder, &AudioRecorder::microphoneAccessChecked);
        recorder.requestMicrophoneAccess();
        QVERIFY(checked.wait(20000));
        QCOMPARE(console.lines(), lines);
    }

    void defaultDirectoryIsPrivate_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("used");
        QTest::newRow("runtime directory") << "<dir>" << true;
        QTest::newRow("unset") << "" << false;
        QTest::newRow("missing") << "<dir>/gone" << false;
        QTest::newRow("relative") << "relative/dir" << false;
    }

    void defaultDirectoryIsPrivate()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, used);
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        runtime.replace(QStringLiteral("<dir>"), dir.path());
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const QString chosen = AudioRecorder::defaultDirectory();
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(chosen, used ? runtime + QStringLiteral("/voxendo")
                              : QDir::tempPath() + QStringLiteral("/voxendo-%1").arg(::geteuid()));
    }

    // The directory is made 0700 whatever the umask, and one that others could read or plant
    // files in is refused: the start fails and says why.
    void recordingsDirectoryIsMadeAndCheckedPrivate_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("missing") << "" << "";
        QTest::newRow("ours, 0700") << "mkdir 0700" << "";
        QTest::newRow("group may read") << "mkdir 0750" << "is open to other users";
        QTest::newRow("world-writable") << "mkdir 0777" << "is open to other users";
        QTest::newRow("another user's") << "mkdir 0700 nobody" << "belongs to another user";
        QTest::newRow("a symbolic link") << "symlink" << "is not a directory";
        QTest::newRow("a file") << "file" << "is not a directory";
    }

    void recordingsDirectoryIsMadeAndCheckedPrivate()
    {
        QFETCH(QString, setup);
        QFETCH(QString, refusal);
        QTemporaryDir parent;
        const QString dir = parent.filePath(QStringLiteral("voxendo"));
        const QByteArray path = QFile::encodeName(dir);
        if (setup.startsWith(QLatin1String("mkdir"))) {
            QCOMPARE(::mkdir(path.constData(), 0700), 0);
            QCOMPARE(::chmod(path.constData(), mode_t(setup.section(QLatin1Char(' '), 1, 1).toInt(nullptr, 8))), 0);
            if (setup.endsWith(QLatin1String("nobody")))
                QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        } else if (setup == QLatin1String("symlink")) {
            QVERIFY(QDir(parent.path()).mkdir(QStringLiteral("elsewhere")));
            QVERIFY(QFile::link(parent.filePath(QStringLiteral("elsewhere")), dir));
        } else if (setup == QLatin1String("file")) {
            QFile f(dir);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }

        const mode_t oldMask = ::umask(0); // a careless umask must not open the directory up
        AudioRecorder recorder(micInput(), dir, 60s);
        ConsoleCapture console;
        const std::optional<RecordingFault> fault = recorder.startRecording();
        ::umask(oldMask);
        if (refusal.isEmpty()) {
            QCOMPARE(fault, std::nullopt);
            struct stat st;
            QCOMPARE(::lstat(path.constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QVERIFY(stopAndWait(recorder).url);
        } else {
            QCOMPARE(fault, std::optional(RecordingFault::StartFailed));
            QCOMPARE(console.lines().size(), 1);
            QVERIFY2(console.lines().first().startsWith(QStringLiteral("Failed to start recording: The recordings directory "))
                         && console.lines().first().endsWith(refusal),
                     qPrintable(console.lines().first()));
            QCOMPARE(recordingsIn(dir), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "tst_audiorecorder.moc"
