#pragma once

#include "audio/recordingfault.h"
#include "common/status.h"

#include <QElapsedTimer>
#include <QObject>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace voxendo {

namespace platform {
class AudioCapture;
class AudioInputProvider;
}
class RecordingEncoder;

// Records the microphone into "voxendo_<UUID>.m4a" (AAC-LC, 16 kHz, mono), one file per
// dictation, and enforces the time limit of a recording. Audio is encoded on a worker thread
// while it is captured, so a stop only waits for the last frame and the file's index.
//
// Main thread only: every method, the completion of stopRecording and the hooks run there.
// Failures are printed as standard-output lines and answered as a RecordingFault: by
// startRecording, or through the interruption hook when a take ends by itself.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(std::optional<QUrl>)>;

    static constexpr std::chrono::milliseconds kTimeLimit{120'000};

    // The production instance: the microphone chosen in Settings (else the desktop's default),
    // recordings in
    // defaultDirectory(), the 120-second limit. Created on first use (on the main thread);
    // never destroyed. Its creation removes the recordings an earlier run left behind.
    static AudioRecorder &shared();

    // Where recordings are created: a directory of their own, readable only by the user, since
    // they are the user's voice: $XDG_RUNTIME_DIR/voxendo when XDG_RUNTIME_DIR is usable, else
    // <temp>/voxendo-<uid>. Created at the first start.
    static QString defaultDirectory();

    // Creates `dir` (mode 0700) if it is missing; fails for a directory that is not the user's
    // own, is a symbolic link, or lets the group or others in.
    static voxendo::Status preparePrivateDirectory(const QString &dir);

    // Deletes the voxendo_*.m4a files in `dir`, which an earlier run left there when it ended
    // abnormally (recordings are otherwise deleted after their transcription). Takes a lock in
    // `dir` that this process keeps for its life and cleans only if it got the lock, so the
    // files of another running instance are left alone. Call once, before the first
    // recording. Answers how many files were deleted.
    static int removeLeftoverRecordings(const QString &dir);

    // A live input delivers audio every few milliseconds, even silence. A capture stream that
    // the sound server stops feeding without a word (a suspended or hung device) is noticed
    // when no audio came for this long, and ends the take as a lost input.
    static constexpr std::chrono::milliseconds kStallTimeout{2000};

    AudioRecorder(std::unique_ptr<platform::AudioInputProvider> inputs, QString directory,
                  std::chrono::milliseconds timeLimit,
                  std::chrono::milliseconds stallTimeout = kStallTimeout, QObject *parent = nullptr);
    ~AudioRecorder() override;

    // Prints "Microphone permission denied" when no usable input device exists. Linux has no
    // permission prompt; a later start is attempted anyway.
    void requestMicrophoneAccess();

    // Starts a new recording into a new file and arms the time limit. Answers none when it is
    // recording, else the fault; then nothing records, no file is left, "Failed to start
    // recording: <reason>" is printed and the next stopRecording answers none at once.
    // Answers promptly; a missing sound server is a fault at once.
    std::optional<RecordingFault> startRecording();
    // A startRecording is moments away: the input may open the microphone's stream now (see
    // AudioInputProvider::startCaptureEarly). Nothing is recorded until that start. Any thread;
    // the caller knows no take is under way.
    void prepareStart();

    // Calls `completion` exactly once, on the main thread: with the file after a recording
    // that finished well, otherwise with none. With no recording under way it is called before
    // this returns; otherwise later, from the event loop, once the file is complete (a few
    // milliseconds). Not called at all if the recorder is destroyed first.
    void stopRecording(Completion completion);

    // Seconds between the start and the stop of the recording most recently stopped.
    double lastRecordingDuration() const { return m_lastRecordingDuration; }

    // Called on the main thread when a recording reaches the time limit. The recorder keeps
    // recording: the owner is expected to call stopRecording.
    void setOnRecordingTimeout(std::function<void()> hook) { m_onRecordingTimeout = std::move(hook); }

    // Called on the main thread, at most once per take, when a take under way ends by itself:
    // InputLost: capture has ended and what was captured is kept; the next stopRecording
    //   delivers the file as usual (none if nothing was captured).
    // NoSpace / WriteFailed: the take is over and its partial file removed; the next
    //   stopRecording answers none at once.
    void setOnInterrupted(std::function<void(RecordingFault)> hook) { m_onInterrupted = std::move(hook); }

    // True while the microphone is being recorded (not after the take ended by itself).
    bool isRecording() const;
    // The file of the current or last recording started; empty before the first start.
    QUrl recordingUrl() const { return m_recordingUrl; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }
    // The provider takes record from: the Settings tab lists its inputs and sets the one the
    // user chose on it.
    platform::AudioInputProvider *inputProvider() const { return m_inputs.get(); }

Q_SIGNALS:
    // The first audio of the current recording has been captured (the microphone is live).
    void captureStarted();
    // The check that requestMicrophoneAccess started has answered (and printed, if it must).
    void microphoneAccessChecked();

private:
    struct Capture;

    std::optional<RecordingFault> failStart(RecordingFault fault, const QString &reason);
    void onAudioReady();
    bool pullAudio();
    void checkForStall();
    void loseInput(const QString &reason);
    void onEncoderFailed(quint64 session, const voxendo::Status &status);
    void onEncoderFinished(quint64 session, const voxendo::Status &status);
    void armTimeLimit();
    void endCapture(Capture &capture, bool keepTail);
    quint64 encoderSession(Capture &capture); // starts the encoder on first use
    void abandon(std::unique_ptr<Capture> capture);
    void interrupt(Capture &capture, RecordingFault fault);

    std::unique_ptr<platform::AudioInputProvider> m_inputs;
    QString m_directory;
    std::chrono::milliseconds m_timeLimit;
    std::chrono::milliseconds m_stallTimeout;
    RecordingEncoder *m_encoder = nullptr;

    std::unique_ptr<Capture> m_active; // the take under way, or ended by itself and not stopped
    struct Stopping
    {
        QString path;
        Completion completion;
    };
    std::map<quint64, Stopping> m_stopping; // stopped recordings waiting for their file
    // Inputs that ended inside one of their own signals, deleted from the event loop; declared
    // after m_inputs, so they go before their provider.
    std::vector<std::unique_ptr<platform::AudioCapture>> m_retired;

    QUrl m_recordingUrl;
    QPointer<QTimer> m_recordingTimer;
    QElapsedTimer m_recordingStartTime;
    double m_lastRecordingDuration = 0;
    std::function<void()> m_onRecordingTimeout;
    std::function<void(RecordingFault)> m_onInterrupted;
    QFuture<void> m_accessCheck; // the launch check, on a worker thread
};

} // namespace voxendo
