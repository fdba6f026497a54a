#pragma once

#include "audio/recordingfault.h"

#include <QObject>
#include <QString>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The narrow views the dictation controller has of the managers it drives. Each interface holds
// only what AppState calls, with the contract AppState relies on; the real managers are adapted
// to them in makeSystemCollaborators(), tests pass fakes.

namespace voxendo {

// The microphone recorder. All calls come from the main thread.
class DictationRecorder
{
public:
    using StopCompletion = std::function<void(std::optional<QString> filePath)>;

    virtual ~DictationRecorder() = default;
    // Starts recording into a new file: none when audio is being recorded, else why nothing is
    // (no file is left behind then). Answers promptly.
    virtual std::optional<RecordingFault> startRecording() = 0;
    // The completion is called exactly once, on any thread (possibly before this returns), with
    // the finished audio file's path or with none.
    virtual void stopRecording(StopCompletion completion) = 0;
    // Seconds of the recording most recently stopped; read after the completion gave a file.
    virtual double lastRecordingDuration() const = 0;
    // Installed once; called (on any thread) when a recording reaches its time limit.
    virtual void setOnRecordingTimeout(std::function<void()> hook) = 0;
    // Installed once; called (on any thread) at most once per take when the take ends by itself.
    // InputLost: what was captured is kept and the next stop delivers it (or none if nothing
    // was). NoSpace, WriteFailed: the take is discarded and the next stop answers none at once.
    virtual void setOnInterrupted(std::function<void(RecordingFault)> hook) = 0;
    // Installed once; called on the main thread when a take's first audio has been captured.
    virtual void setOnCaptureStarted(std::function<void()> hook) { Q_UNUSED(hook); }
    // A startRecording is moments away (the shortcut was pressed): the microphone may be asked
    // for now. Nothing is recorded, and no file made, until that start. Any thread: the
    // shortcut's press hook calls it where the press is read.
    virtual void prepareStart() {}
};

// What a transcription attempt produced: the text exactly as received, or the user-facing
// description of the error.
struct TranscriptionOutcome
{
    std::optional<QString> text;
    QString errorDescription;
    // The service refused the credentials it was given (HTTP 401).
    bool credentialsRefused = false;
    // Whether the same recording may get through when sent again later, and why it did not now.
    enum class Retry { never, whenOnline, later };
    Retry retry = Retry::never;

    static TranscriptionOutcome success(QString text) { return {std::move(text), {}}; }
    static TranscriptionOutcome failure(QString description) { return {std::nullopt, std::move(description)}; }
    static TranscriptionOutcome refused(QString description)
    {
        return {std::nullopt, std::move(description), true};
    }
    static TranscriptionOutcome passing(QString description, Retry retry)
    {
        TranscriptionOutcome outcome = failure(std::move(description));
        outcome.retry = retry;
        return outcome;
    }
    bool ok() const { return text.has_value(); }
    bool mayPass() const { return !ok() && retry != Retry::never; }
};

// The speech-to-text client. Called on the main thread.
class DictationTranscriber
{
public:
    using Completion = std::function<void(TranscriptionOutcome outcome)>;

    virtual ~DictationTranscriber() = default;
    // Returns at once. `apiKey` present selects the own-key route; otherwise `accessToken` (or
    // none) goes to the backend. The completion is called exactly once, on any thread, possibly
    // before this returns.
    virtual void transcribe(const QString &filePath, const QString &language,
                            const std::optional<QString> &apiKey,
                            const std::optional<QString> &accessToken, double duration,
                            Completion completion) = 0;
    // A recording for the route (`ownKey`: the own-key one) is under way or about to be handed
    // over: open what its transcribe will need. Returns at once; may do nothing.
    virtual void prepare(bool ownKey) { Q_UNUSED(ownKey); }
};

// The signed-in account. Lives on the main thread.
class DictationAccount : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~DictationAccount() override = default;

    // True while a user is signed in.
    virtual bool isAuthenticated() const = 0;
    // The current session's access token, or none (no session, or the query failed). Runs on
    // the main thread and never throws.
    virtual QCoro::Task<std::optional<QString>> currentAccessToken() = 0;
    // Why nobody can be signed in right now although the user may have an account (the account
    // service cannot be reached), in words; empty when there is no such problem.
    virtual QString serviceProblem() const { return {}; }
    // Asks the account service again now instead of at its next scheduled attempt.
    virtual void retryService() {}

    enum class Renewal {
        Renewed, // a new access token is in place
        Ended,   // the service will not renew the session: the user is signed out
        Failed,  // it could not be renewed now (network, service trouble); the session stays
    };
    // Renews the session at once, because a service has just refused its access token.
    virtual QCoro::Task<Renewal> renewSession() = 0;

Q_SIGNALS:
    // Emitted on the main thread after every change of isAuthenticated().
    void authenticationChanged(bool isAuthenticated);
};

// The user's own OpenAI key. Called on the main thread; both calls return promptly.
class DictationKeyStore
{
public:
    virtual ~DictationKeyStore() = default;
    // True when the user has stored an own key.
    virtual bool hasCustomKey() const = 0;
    // The stored key, or none when it cannot be read.
    virtual std::optional<QString> loadKey() = 0;
};

// Puts text at the cursor of the focused application. Called on the main thread; returns once
// the clipboard holds the text (the paste itself follows later). Reports nothing back.
class DictationInjector
{
public:
    virtual ~DictationInjector() = default;
    virtual void injectText(const QString &text) = 0;
};

// Shared ownership: the controller keeps its collaborators alive, and tests keep handles to the
// fakes they passed in.
struct DictationCollaborators
{
    std::shared_ptr<DictationRecorder> recorder;
    std::shared_ptr<DictationTranscriber> transcriber;
    std::shared_ptr<DictationAccount> account;
    std::shared_ptr<DictationKeyStore> keyStore;
    std::shared_ptr<DictationInjector> injector;

    // Where a recording whose transcription may pass later is kept for another try (the
    // recorder's private directory); looked at once, at construction, for one an earlier run
    // left behind. Empty: nothing is looked for.
    QString recordingsDirectory = {};
    // How long after it was recorded a kept recording is deleted unsent.
    std::chrono::milliseconds keptRecordingLifetime = std::chrono::hours(24);
};

class AudioRecorder;

// The process's real managers behind the interfaces above; used once, by AppState::shared().
DictationCollaborators makeSystemCollaborators();
// A recorder of one's own behind the recorder interface, for a controller built by hand.
std::shared_ptr<DictationRecorder> makeMicrophoneRecorder(AudioRecorder &recorder);
// The speech-to-text client behind the transcriber interface.
std::shared_ptr<DictationTranscriber> makeSpeechTranscriber();
// The process's text injector behind the injector interface.
std::shared_ptr<DictationInjector> makeClipboardInjector();

} // namespace voxendo
