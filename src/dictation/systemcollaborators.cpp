#include "dictation/collaborators.h"

#include "account/authmanager.h"
#include "audio/audiorecorder.h"
#include "insertion/textinjector.h"
#include "transcription/apikeymanager.h"
#include "transcription/whisperservice.h"

#include <QUrl>

// The process's real managers, each behind a thin adapter to the interfaces in collaborators.h.

namespace voxendo {

namespace {

class MicrophoneRecorder final : public DictationRecorder
{
public:
    explicit MicrophoneRecorder(AudioRecorder &recorder) : m_recorder(recorder) {}

    std::optional<RecordingFault> startRecording() override { return m_recorder.startRecording(); }
    void prepareStart() override { m_recorder.prepareStart(); }
    void stopRecording(StopCompletion completion) override
    {
        m_recorder.stopRecording([completion](std::optional<QUrl> url) {
            completion(url ? std::optional<QString>(url->toLocalFile()) : std::nullopt);
        });
    }
    double lastRecordingDuration() const override { return m_recorder.lastRecordingDuration(); }
    void setOnRecordingTimeout(std::function<void()> hook) override
    {
        m_recorder.setOnRecordingTimeout(std::move(hook));
    }
    void setOnInterrupted(std::function<void(RecordingFault)> hook) override
    {
        m_recorder.setOnInterrupted(std::move(hook));
    }
    void setOnCaptureStarted(std::function<void()> hook) override
    {
        QObject::connect(&m_recorder, &AudioRecorder::captureStarted, std::move(hook));
    }

private:
    AudioRecorder &m_recorder;
};

TranscriptionOutcome::Retry retryOf(const WhisperError &error)
{
    switch (error.retry()) {
    case WhisperError::Retry::whenOnline:
        return TranscriptionOutcome::Retry::whenOnline;
    case WhisperError::Retry::later:
        return TranscriptionOutcome::Retry::later;
    case WhisperError::Retry::never:
        break;
    }
    return TranscriptionOutcome::Retry::never;
}

class WhisperTranscriber final : public DictationTranscriber
{
public:
    void transcribe(const QString &filePath, const QString &language,
                    const std::optional<QString> &apiKey, const std::optional<QString> &accessToken,
                    double duration, Completion completion) override
    {
        WhisperService::transcribe(QUrl::fromLocalFile(filePath), language, apiKey, accessToken,
                                   duration, [completion](const WhisperResult &result) {
                                       if (result.isSuccess())
                                           return completion(TranscriptionOutcome::success(result.text()));
                                       if (result.error()->httpStatus() == 401)
                                           return completion(TranscriptionOutcome::refused(result.errorDescription()));
                                       completion(TranscriptionOutcome::passing(result.errorDescription(),
                                                                                retryOf(*result.error())));
                                   });
    }

    void prepare(bool ownKey) override { WhisperService::prepareConnection(ownKey); }
};

class SignedInAccount final : public DictationAccount
{
public:
    SignedInAccount()
    {
        AuthManager *auth = AuthManager::shared();
        connect(auth, &AuthManager::isAuthenticatedChanged, this,
                [this, auth] { Q_EMIT authenticationChanged(auth->isAuthenticated()); });
    }
    bool isAuthenticated() const override { return AuthManager::shared()->isAuthenticated(); }
    QCoro::Task<std::optional<QString>> currentAccessToken() override
    {
        co_return co_await AuthManager::shared()->currentAccessToken();
    }
    QString serviceProblem() const override { return AuthManager::shared()->serviceProblem(); }
    void retryService() override { AuthManager::shared()->retryConfigurationNow(); }
    QCoro::Task<Renewal> renewSession() override
    {
        switch (co_await AuthManager::shared()->renewSession()) {
        case AuthManager::Renewal::renewed:
            co_return Renewal::Renewed;
        case AuthManager::Renewal::ended:
            co_return Renewal::Ended;
        case AuthManager::Renewal::failed:
            break;
        }
        co_return Renewal::Failed;
    }
};

class PersonalKeyStore final : public DictationKeyStore
{
public:
    bool hasCustomKey() const override { return APIKeyManager::shared()->hasCustomKey(); }
    std::optional<QString> loadKey() override { return APIKeyManager::shared()->loadKey(); }
};

class ClipboardInjector final : public DictationInjector
{
public:
    void injectText(const QString &text) override { TextInjector::shared().injectText(text); }
};

} // namespace

std::shared_ptr<DictationRecorder> makeMicrophoneRecorder(AudioRecorder &recorder)
{
    return std::make_shared<MicrophoneRecorder>(recorder);
}

std::shared_ptr<DictationTranscriber> makeSpeechTranscriber()
{
    return std::make_shared<WhisperTranscriber>();
}

std::shared_ptr<DictationInjector> makeClipboardInjector()
{
    return std::make_shared<ClipboardInjector>();
}

DictationCollaborators makeSystemCollaborators()
{
    DictationCollaborators collaborators{makeMicrophoneRecorder(AudioRecorder::shared()), makeSpeechTranscriber(),
                                         std::make_shared<SignedInAccount>(), std::make_shared<PersonalKeyStore>(),
                                         makeClipboardInjector()};
    // The recorder's own directory has been checked (and cleaned) by now.
    collaborators.recordingsDirectory = AudioRecorder::defaultDirectory();
    return collaborators;
}

} // namespace voxendo
