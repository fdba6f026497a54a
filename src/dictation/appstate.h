#pragma once

#include "audio/recordingfile.h"
#include "dictation/collaborators.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <chrono>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

class HotkeyManager;

// The dictation pipeline: a toggle becomes sign-in check, recording, transcription and text
// insertion, and the user-visible state of that run is published here.
//
// Everything runs on the thread the controller lives on (the main thread). Completions from the
// recorder and the transcriber may come from any thread; they only post work back here, holding
// the controller weakly, so state is never touched elsewhere.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    // Empty when there is no message. Writable so the Home tab can dismiss it; assigning
    // `undefined` from QML resets it as well.
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError RESET clearLastError NOTIFY lastErrorChanged)
    // A recording kept after a failure that may pass can be sent again now.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
    Q_PROPERTY(bool hasLastTranscript READ hasLastTranscript NOTIFY hasLastTranscriptChanged)

public:
    // Where a dictation stands. Every press and every fault moves the controller from one of
    // these to another; the published flags and texts follow from the move.
    enum class Phase {
        Idle,         // waiting for a press
        Starting,     // a press is being handled: sign-in check, microphone start
        Recording,    // audio is being recorded
        Stopping,     // the recorder is finishing the file
        Transcribing, // the recording is being transcribed
        Inserting,    // the text is being handed to the focused application
    };
    Q_ENUM(Phase)

    static inline const QString StatusReady = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState", "Ready"));
    static inline const QString StatusRecording = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
        "Recording..."));
    static inline const QString StatusProcessing = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
        "Processing..."));
    static inline const QString StatusSignInRequired = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
        "Sign in required"));
    static inline const QString StatusRecordingFailed = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
        "Recording failed"));
    static inline const QString StatusError = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState", "Error"));
    static inline const QString StatusOffline = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState", "Offline"));

    static inline const QString MessageSignInRequired =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "Please sign in to use Voxendo. Go to the Account tab to create a free account."));
    static inline const QString MessageRecordingFailed = QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
        "Failed to save audio recording"));
    static inline const QString MessageNoMicrophone =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "No microphone is available. Connect one, or choose an input in your sound settings."));
    static inline const QString MessageMicrophoneLost =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "The microphone was disconnected. What was recorded until then has been transcribed."));
    static inline const QString MessageMicrophoneLostEarly =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "The microphone was disconnected before anything was recorded."));
    static inline const QString MessageNoSpace =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "Not enough space to record. Free some disk space and try again."));
    static inline const QString MessageWriteFailed =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "The recording could not be written to disk. Please try again."));
    static inline const QString MessageKeyUnreadable =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "Voxendo cannot read your OpenAI key from the keyring. Unlock the keyring, or "
            "store the key again in Settings."));
    static inline const QString MessageSessionEnded =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState", "Your session has ended \u2014 please sign in again"));
    static inline const QString MessageNothingHeard =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "Nothing was heard in the recording. Check the microphone and speak after the "
            "pill appears."));
    static inline const QString MessageStartFailed =
        QStringLiteral(QT_TRANSLATE_NOOP("voxendo::AppState",
            "The recording could not start. Check the microphone in your sound settings."));

    explicit AppState(DictationCollaborators collaborators, QObject *parent = nullptr);
    ~AppState() override;

    // The process-wide controller, wired to the real managers and to the global shortcut's
    // presses. Created on first use, on the main thread, after QGuiApplication, and never
    // destroyed.
    static AppState *shared();
    static AppState *create(QQmlEngine *, QJSEngine *);
    // Takes the presses and releases of `hotkeys`'s shortcut, posted, and follows its hold-to-talk
    // option. The shared controller does this with the shared manager.
    void followShortcut(HotkeyManager &hotkeys);

    Phase phase() const { return m_phase; }
    bool isRecording() const { return m_isRecording; }
    bool isProcessing() const { return m_isProcessing; }
    QString statusText() const { return m_statusText; }
    QString lastError() const { return m_lastError; }
    void setLastError(const QString &message);
    void clearLastError() { setLastError(QString()); }

    // True from a toggle until its start or stop step has been handled: presses are dropped.
    bool isToggling() const { return m_phase == Phase::Starting || m_phase == Phase::Stopping; }

    // The one recording kept for another try (in the recordings directory), or none. Kept when
    // its transcription failed for a reason that may pass (no connection, a busy service); gone
    // after a success, a dismissal, a failure that will not pass, the end of the process, or
    // keptRecordingLifetime after it was recorded.
    bool hasKeptRecording() const { return !m_kept.path.isEmpty(); }
    QString keptRecordingPath() const { return m_kept.path; }
    bool canRetry() const { return hasKeptRecording() && m_phase == Phase::Idle; }
    // A transcript has been inserted during this run; it is held in memory only.
    bool hasLastTranscript() const { return !m_lastTranscript.isEmpty(); }

    // A press of the shortcut held at least this long is a hold; a shorter one is a tap.
    static constexpr qint64 tapLimitMs = 300;
    // Hold to talk: a take started by a press of the shortcut ends when that press is let go,
    // unless it was a tap. Off: every press toggles. Presses from elsewhere always toggle.
    bool holdToTalk() const { return m_holdToTalk; }
    void setHoldToTalk(bool on) { m_holdToTalk = on; }

public Q_SLOTS:
    // The one entry point of the pipeline: starts a recording, or stops the one running.
    // Presses that arrive while a previous toggle is still being handled are dropped.
    Q_INVOKABLE void toggleRecording();

    // The global shortcut went down: a toggle, that with hold to talk on may be ended by the
    // release of the same press.
    void shortcutPressed();
    // Before a start's posted step: when the toggle will start a take, the recorder is told, so
    // the microphone opens while the step waits its turn. Any thread: a shortcut followed calls
    // it from the thread that reads its presses.
    void anticipateStart();
    // The global shortcut went up after `heldMs` (by the events' own clock): with hold to talk
    // on, a hold ends the take its press started; a tap leaves the take running.
    void shortcutReleased(qint64 heldMs);

    // Sends the kept recording once more, on the route and in the language a new take would
    // use; the run then goes on as a take's transcription does. Only while canRetry.
    Q_INVOKABLE void retryTranscription();
    // Deletes the kept recording (when no retry of it is under way) and clears the message.
    Q_INVOKABLE void dismissKeptRecording();
    // Inserts the last transcript again at the cursor of the focused application.
    Q_INVOKABLE void pasteLastTranscript();

Q_SIGNALS:
    void phaseChanged(voxendo::AppState::Phase phase);
    void isRecordingChanged(bool isRecording);
    void isProcessingChanged(bool isProcessing);
    void statusTextChanged(const QString &statusText);
    void lastErrorChanged(const QString &lastError);
    void canRetryChanged(bool canRetry);
    void hasLastTranscriptChanged(bool hasLastTranscript);

private:
    // False, with the reason shown, when no route can be used without signing in first.
    bool checkSignedIn();
    void beginRecording();
    void endRecording();
    // Opens the connection the transcription of the current take will go out on.
    void prepareTranscription();
    void recordingFinished(const std::optional<QString> &filePath);
    // One recording on its way to the transcriber, with what is needed to send it again.
    struct TranscriptionAttempt
    {
        QString filePath;
        QString language;
        std::optional<QString> apiKey;
        double duration = 0;
        bool afterRenewal = false; // sent again with a renewed session
    };
    // `duration`: of a kept recording; a new take's is read from the recorder.
    void transcribeRecording(const QString &filePath, std::optional<double> duration = std::nullopt);
    static QCoro::Task<> sendTranscription(QPointer<AppState> self, DictationCollaborators collaborators,
                                           TranscriptionAttempt attempt);
    void transcriptionAnswered(TranscriptionAttempt attempt, const TranscriptionOutcome &outcome);
    static QCoro::Task<> renewAndResend(QPointer<AppState> self, DictationCollaborators collaborators,
                                        TranscriptionAttempt attempt, TranscriptionOutcome refusal);
    void handleTranscription(const TranscriptionOutcome &outcome);
    void handleAuthenticationChanged(bool isAuthenticated);
    void handleInterruption(RecordingFault fault);
    static QString messageFor(RecordingFault fault);

    // The kept recording: the outcome of a take decides its fate, and that of one kept before.
    void setUpKeptRecording();
    void releaseRecording(const QString &filePath, double duration, const TranscriptionOutcome &outcome);
    void discardKeptRecording();
    void syncKeptRecording();
    QString failureMessage(const TranscriptionOutcome &outcome) const;

    void setPhase(Phase phase);
    // Whether a press now starts a take (idle, signed in), for the shortcut's press hook.
    void updatePressReadiness();

    void setIsRecording(bool value);
    void setIsProcessing(bool value);
    void setStatusText(const QString &text);

    DictationCollaborators m_collaborators;

    bool m_isRecording = false;
    bool m_isProcessing = false;
    QString m_statusText = StatusReady;
    QString m_lastError;
    Phase m_phase = Phase::Idle;
    std::atomic<bool> m_pressStartsTake = false; // read on the shortcut's thread
    QPointer<HotkeyManager> m_followed;
    bool m_holdToTalk = false;
    // The take under way (or starting) was started by a shortcut press in hold-to-talk mode, whose
    // release has not come yet.
    bool m_heldTake = false;
    // A hold was let go before its take had started: stop it as soon as it has.
    bool m_stopWhenStarted = false;
    // A fault that ended the take under way by itself; shown once that take is over.
    std::optional<RecordingFault> m_interruption;

    KeptRecording m_kept;   // empty path: none
    double m_keptDuration = 0; // unknown (0) for one an earlier run left
    QString m_keptMessage;  // what the user was told when it was kept
    QTimer m_keptExpiry;
    // While a take runs: the upload's connection is opened again if the server has closed it.
    QTimer m_connectionUpkeep;
    static constexpr std::chrono::seconds kConnectionUpkeep{5};
    bool m_canRetry = false;
    QString m_lastTranscript; // never written anywhere
};

} // namespace voxendo
