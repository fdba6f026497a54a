#include "dictation/appstate.h"

#include "common/config.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/trace.h"
#include "shortcut/hotkeymanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJSEngine>
#include <QPointer>

#include <limits>
#include <utility>

namespace voxendo {

namespace {

// Runs `work` on the main thread after the current event. Posted to the application object, not
// to the controller: a completion on another thread must not touch the controller's pointer
// while the main thread could be deleting it. `work` checks its own weak reference there.
template <typename Work>
void postToMainThread(Work &&work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Work>(work),
                              Qt::QueuedConnection);
}

// An access token for the backend route, or none. A throwing account manager must not end the
// run without a result: no token is a state the transcriber already handles.
QCoro::Task<std::optional<QString>> accessTokenOf(DictationAccount *account)
{
    try {
        co_return co_await account->currentAccessToken();
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

AppState::AppState(DictationCollaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
{
    const QPointer<AppState> self(this);

    // The time limit ends a recording like a press would, but only one still running: a press
    // that got there first has already stopped it.
    m_collaborators.recorder->setOnRecordingTimeout([self] {
        postToMainThread([self] {
            if (self && self->m_phase == Phase::Recording)
                self->toggleRecording();
        });
    });
    m_collaborators.recorder->setOnInterrupted([self](RecordingFault fault) {
        postToMainThread([self, fault] {
            if (self)
                self->handleInterruption(fault);
        });
    });
    // Audio flows: the upload's connection is opened now, while the user speaks, rather than
    // after the stop. Not at the press, where its handshake would compete with the stream's
    // set-up. Servers close connections left idle for a minute or so; while a long take runs
    // the connection is looked after, so that the stop seldom finds it closed (and then opens
    // it again itself).
    m_collaborators.recorder->setOnCaptureStarted([self] {
        postToMainThread([self] {
            if (self && self->m_phase == Phase::Recording) {
                self->prepareTranscription();
                self->m_connectionUpkeep.start();
            }
        });
    });
    m_connectionUpkeep.setParent(this); // a named child, for a look from outside
    m_connectionUpkeep.setObjectName(QStringLiteral("connectionUpkeep"));
    m_connectionUpkeep.setInterval(kConnectionUpkeep);
    connect(&m_connectionUpkeep, &QTimer::timeout, this, &AppState::prepareTranscription);

    // Queued, like every later change, and starting with the value current now.
    DictationAccount *account = m_collaborators.account.get();
    connect(account, &DictationAccount::authenticationChanged, this,
            &AppState::handleAuthenticationChanged, Qt::QueuedConnection);
    connect(account, &DictationAccount::authenticationChanged, this, &AppState::updatePressReadiness);
    updatePressReadiness();
    QMetaObject::invokeMethod(
        this, [this, value = account->isAuthenticated()] { handleAuthenticationChanged(value); },
        Qt::QueuedConnection);

    setUpKeptRecording();
}

AppState::~AppState()
{
    if (m_followed)
        m_followed->setPressHook({});
}

AppState *AppState::shared()
{
    static AppState *const instance = [] {
        auto *controller = new AppState(makeSystemCollaborators());
        controller->followShortcut(HotkeyManager::shared());
        return controller;
    }();
    return instance;
}

void AppState::followShortcut(HotkeyManager &hotkeys)
{
    // Posted, so the backend's event dispatch returns before the toggle runs; presses and
    // releases keep their order.
    connect(&hotkeys, &HotkeyManager::hotKeyPressed, this, &AppState::shortcutPressed, Qt::QueuedConnection);
    connect(&hotkeys, &HotkeyManager::hotKeyReleased, this, &AppState::shortcutReleased, Qt::QueuedConnection);
    // At the press itself, on the thread that read it: a press that will start a take has the
    // microphone asked for at once, however long this thread takes to get to the posted steps.
    hotkeys.setPressHook([this] { anticipateStart(); });
    m_followed = &hotkeys;
    setHoldToTalk(hotkeys.holdToTalk());
    connect(&hotkeys, &HotkeyManager::holdToTalkChanged, this, &AppState::setHoldToTalk);
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    AppState *instance = shared();
    // The engine must never delete the process-wide controller.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void AppState::toggleRecording()
{
    switch (m_phase) {
    case Phase::Idle:
        anticipateStart();
        // The start runs as its own main-thread step, so presses in between are dropped.
        setPhase(Phase::Starting);
        QMetaObject::invokeMethod(this, [this] { beginRecording(); }, Qt::QueuedConnection);
        return;
    case Phase::Recording:
        endRecording();
        return;
    case Phase::Starting:
    case Phase::Stopping:
    case Phase::Transcribing:
    case Phase::Inserting:
        // A transition is under way, or a transcription: no second recording, nothing changes.
        return;
    }
}

void AppState::updatePressReadiness()
{
    m_pressStartsTake = m_phase == Phase::Idle && m_collaborators.account->isAuthenticated();
}

void AppState::anticipateStart()
{
    // The same test as the start's own: a press that will be refused opens nothing.
    if (m_pressStartsTake.load(std::memory_order_relaxed))
        m_collaborators.recorder->prepareStart();
}

void AppState::shortcutPressed()
{
    // Only a press that starts a take can end it on release; one that stops a take (or comes
    // while a transcription runs) is a plain toggle.
    m_heldTake = m_holdToTalk && m_phase == Phase::Idle;
    m_stopWhenStarted = false;
    toggleRecording();
}

void AppState::shortcutReleased(qint64 heldMs)
{
    if (!std::exchange(m_heldTake, false) || heldMs < tapLimitMs)
        return; // a tap leaves the take running: the next press stops it
    switch (m_phase) {
    case Phase::Starting:
        // Press and release were both waiting while the start was queued behind them.
        m_stopWhenStarted = true;
        return;
    case Phase::Recording:
        endRecording();
        return;
    default:
        return; // the take has ended already (time limit, a fault, another toggle)
    }
}

bool AppState::checkSignedIn()
{
    if (m_collaborators.account->isAuthenticated())
        return true;
    const QString problem = m_collaborators.account->serviceProblem();
    if (!problem.isEmpty()) {
        // The user may well be signed in once the service answers: say what is wrong, and let
        // the attempt count as a reason to try again now.
        m_collaborators.account->retryService();
        setLastError(problem);
        setStatusText(StatusOffline);
    } else {
        setLastError(MessageSignInRequired);
        setStatusText(StatusSignInRequired);
    }
    return false;
}

void AppState::beginRecording()
{
    // Every route needs an account, the own-key route too, so this comes before any key lookup.
    if (!checkSignedIn()) {
        setPhase(Phase::Idle);
        return;
    }

    // The microphone first: a start that cannot record answers at once, and no pill claims
    // that Voxendo is listening.
    m_interruption.reset();
    if (const std::optional<RecordingFault> fault = m_collaborators.recorder->startRecording()) {
        setStatusText(StatusRecordingFailed);
        setLastError(messageFor(*fault));
        setPhase(Phase::Idle);
        return;
    }
    setPhase(Phase::Recording);
    setIsRecording(true);
    setStatusText(StatusRecording);
    if (std::exchange(m_stopWhenStarted, false))
        endRecording();
}

void AppState::endRecording()
{
    trace("stop-requested");
    // One synchronous step: observers see isRecording drop only together with isProcessing
    // rising, so the overlay passes from listening to inserting without being hidden.
    setPhase(Phase::Stopping);
    setIsRecording(false);
    setStatusText(StatusProcessing);
    setIsProcessing(true);

    const QPointer<AppState> self(this);
    m_collaborators.recorder->stopRecording([self](std::optional<QString> filePath) {
        postToMainThread([self, filePath = std::move(filePath)] {
            if (self)
                self->recordingFinished(filePath);
        });
    });
    // The connection's handshake runs while the file is finished and the pill is redrawn,
    // rather than after. An empty take merely leaves it unused.
    prepareTranscription();
}

void AppState::prepareTranscription()
{
    m_collaborators.transcriber->prepare(m_collaborators.keyStore->hasCustomKey());
}

void AppState::handleInterruption(RecordingFault fault)
{
    if (m_phase == Phase::Stopping) {
        // The stop is already on its way; its answer tells the user what happened.
        m_interruption = fault;
        return;
    }
    if (m_phase != Phase::Recording)
        return;
    m_interruption = fault;
    if (fault == RecordingFault::InputLost) {
        // What was said before the microphone went away is the user's; transcribe it as if
        // the user had pressed stop.
        qCWarning(lcAppState, "The microphone went away; transcribing what was recorded");
        endRecording();
        return;
    }
    // The take is gone (the recorder has removed its file). Back to idle at once, so the next
    // press starts afresh.
    qCCritical(lcAppState, "The recording stopped by itself");
    setPhase(Phase::Idle);
    setIsRecording(false);
    setStatusText(StatusRecordingFailed);
    setLastError(messageFor(fault));
}

void AppState::recordingFinished(const std::optional<QString> &filePath)
{
    if (!filePath) {
        // The recorder owns whatever it may have left behind; there is no file to delete here.
        QString message = MessageRecordingFailed;
        if (m_interruption)
            message = *m_interruption == RecordingFault::InputLost ? MessageMicrophoneLostEarly
                                                                  : messageFor(*m_interruption);
        setPhase(Phase::Idle);
        setStatusText(StatusRecordingFailed);
        setLastError(message);
        setIsProcessing(false);
        return;
    }
    qCInfo(lcAppState, "Audio saved, starting transcription");
    setPhase(Phase::Transcribing);
    transcribeRecording(*filePath);
}

void AppState::transcribeRecording(const QString &filePath, std::optional<double> duration)
{
    TranscriptionAttempt attempt;
    attempt.filePath = filePath;
    attempt.language = Config::shared().get<QString>(Config::Key::SelectedLanguage);

    if (m_collaborators.keyStore->hasCustomKey()) {
        attempt.apiKey = m_collaborators.keyStore->loadKey();
        // The user chose their own key: if it cannot be read, say so. Sending the recording to
        // the account's route instead would change where the voice goes behind their back.
        if (!attempt.apiKey || attempt.apiKey->isEmpty()) {
            const TranscriptionOutcome outcome = TranscriptionOutcome::failure(MessageKeyUnreadable);
            releaseRecording(filePath, 0, outcome);
            handleTranscription(outcome);
            return;
        }
    }

    // The flag reads "true"/"false", as the system log renders a boolean argument.
    qCInfo(lcAppState).noquote().nospace()
        << "Starting transcription, language: " << attempt.language
        << ", BYOK: " << (attempt.apiKey ? "true" : "false");

    attempt.duration = duration ? *duration : m_collaborators.recorder->lastRecordingDuration();
    sendTranscription(QPointer<AppState>(this), m_collaborators, std::move(attempt));
}

QCoro::Task<> AppState::sendTranscription(QPointer<AppState> self, DictationCollaborators collaborators,
                                          TranscriptionAttempt attempt)
{
    std::optional<QString> accessToken;
    if (!attempt.apiKey)
        accessToken = co_await accessTokenOf(collaborators.account.get());
    if (!self) {
        // Nobody is left to ask for a result; the recording is still the user's voice.
        QFile::remove(attempt.filePath);
        co_return;
    }
    auto completion = [self, attempt](TranscriptionOutcome outcome) {
        postToMainThread([self, attempt, outcome = std::move(outcome)] {
            if (self)
                self->transcriptionAnswered(attempt, outcome);
            else
                QFile::remove(attempt.filePath);
        });
    };
    collaborators.transcriber->transcribe(attempt.filePath, attempt.language, attempt.apiKey,
                                          accessToken, attempt.duration, std::move(completion));
}

void AppState::transcriptionAnswered(TranscriptionAttempt attempt, const TranscriptionOutcome &outcome)
{
    // The backend refused the session's token: renew the session once and send the same
    // recording once more, rather than lose what the user said.
    if (outcome.credentialsRefused && !attempt.apiKey && !attempt.afterRenewal) {
        attempt.afterRenewal = true;
        renewAndResend(QPointer<AppState>(this), m_collaborators, std::move(attempt), outcome);
        return;
    }
    releaseRecording(attempt.filePath, attempt.duration, outcome);
    handleTranscription(outcome);
}

QCoro::Task<> AppState::renewAndResend(QPointer<AppState> self, DictationCollaborators collaborators,
                                       TranscriptionAttempt attempt, TranscriptionOutcome refusal)
{
    qCInfo(lcAppState, "The service refused the session; renewing it");
    DictationAccount::Renewal renewal = DictationAccount::Renewal::Failed;
    try {
        renewal = co_await collaborators.account->renewSession();
    } catch (...) {
        renewal = DictationAccount::Renewal::Failed;
    }
    if (self && renewal == DictationAccount::Renewal::Renewed) {
        co_await sendTranscription(self, std::move(collaborators), std::move(attempt));
        co_return;
    }
    if (!self) {
        QFile::remove(attempt.filePath);
        co_return;
    }
    if (renewal == DictationAccount::Renewal::Ended) {
        self->releaseRecording(attempt.filePath, attempt.duration, refusal);
        qCCritical(lcAppState, "Transcription error: the session has ended");
        self->setPhase(Phase::Idle);
        self->setIsProcessing(false);
        self->setStatusText(StatusSignInRequired);
        self->setLastError(MessageSessionEnded);
        co_return;
    }
    // Not renewed for now: the network or the account service stood in the way, and the same
    // recording may well get through once it is back.
    TranscriptionOutcome notRenewed = TranscriptionOutcome::passing(
        tr("Voxendo could not renew your session with the service."), TranscriptionOutcome::Retry::whenOnline);
    self->releaseRecording(attempt.filePath, attempt.duration, notRenewed);
    self->handleTranscription(notRenewed);
}

void AppState::handleTranscription(const TranscriptionOutcome &outcome)
{
    const bool microphoneLost = m_interruption == RecordingFault::InputLost;
    m_interruption.reset();
    if (!outcome.ok()) {
        qCCritical(lcAppState).noquote().nospace() << "Transcription error: " << outcome.errorDescription;
        setPhase(Phase::Idle);
        setIsProcessing(false);
        setStatusText(StatusError);
        setLastError(failureMessage(outcome));
        return;
    }

    // Only the length: a transcript is never written to the log.
    const QString &text = *outcome.text;
    qCInfo(lcAppState).nospace() << "Transcription success, length: " << Text::characterCount(text);
    setStatusText(StatusReady);
    // A take cut short by a lost microphone still says so, next to the text it produced.
    setLastError(microphoneLost ? MessageMicrophoneLost : QString());

    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        const bool first = m_lastTranscript.isEmpty();
        m_lastTranscript = trimmed;
        if (first)
            Q_EMIT hasLastTranscriptChanged(true);
        setPhase(Phase::Inserting);
        m_collaborators.injector->injectText(trimmed);
    } else if (!microphoneLost) {
        // Without a word the user would wonder whether anything happened at all.
        setLastError(MessageNothingHeard);
    }
    setPhase(Phase::Idle);
    // Last, so the overlay keeps its inserting look until the clipboard holds the text.
    setIsProcessing(false);
}

void AppState::handleAuthenticationChanged(bool isAuthenticated)
{
    // Signing in lifts only the refusal it resolves; other outcomes stay until dismissed.
    if (isAuthenticated && (m_statusText == StatusSignInRequired || m_statusText == StatusOffline)) {
        setStatusText(StatusReady);
        // A recording kept for another try is still there to be sent: say so again.
        setLastError(hasKeptRecording() ? m_keptMessage : QString());
    }
}

QString AppState::messageFor(RecordingFault fault)
{
    switch (fault) {
    case RecordingFault::NoInput:
        return MessageNoMicrophone;
    case RecordingFault::InputLost:
        return MessageMicrophoneLost;
    case RecordingFault::NoSpace:
        return MessageNoSpace;
    case RecordingFault::WriteFailed:
        return MessageWriteFailed;
    case RecordingFault::StartFailed:
        return MessageStartFailed;
    }
    return MessageRecordingFailed;
}

// ---- The kept recording and the last transcript ----

void AppState::setUpKeptRecording()
{
    m_keptExpiry.setSingleShot(true);
    m_keptExpiry.setTimerType(Qt::CoarseTimer);
    connect(&m_keptExpiry, &QTimer::timeout, this, [this] {
        qCInfo(lcAppState, "The kept recording has expired");
        const bool offered = m_lastError == m_keptMessage;
        discardKeptRecording();
        if (offered)
            clearLastError();
    });
    connect(this, &AppState::phaseChanged, this, &AppState::syncKeptRecording);
    // The end of the process is the end of the recording too; only a crash leaves it behind.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppState::discardKeptRecording);

    if (m_collaborators.recordingsDirectory.isEmpty())
        return;
    const std::optional<KeptRecording> leftover = KeptRecording::find(m_collaborators.recordingsDirectory);
    if (!leftover)
        return;
    const qint64 age = leftover->recordedAt.msecsTo(QDateTime::currentDateTimeUtc());
    if (age >= qint64(m_collaborators.keptRecordingLifetime.count())) {
        qCInfo(lcAppState, "Deleting a kept recording from an earlier run: it has expired");
        QFile::remove(leftover->path);
        return;
    }
    qCInfo(lcAppState, "A recording kept by an earlier run can be sent again");
    m_kept = *leftover;
    m_keptDuration = 0;
    m_keptMessage = tr("A recording from your last session could not be transcribed. Your recording is kept: "
                       "try again, or dismiss it.");
    setLastError(m_keptMessage);
    syncKeptRecording();
}

void AppState::releaseRecording(const QString &filePath, double duration, const TranscriptionOutcome &outcome)
{
    // Only the latest take's outcome is shown, and "Try Again" must mean what the message says:
    // whatever happens to this recording, one kept before it is replaced or deleted.
    if (outcome.mayPass()) {
        const QString previous = m_kept.path;
        const Result<KeptRecording> kept = KeptRecording::keep(filePath);
        if (kept.ok()) {
            if (!previous.isEmpty() && previous != kept.value->path)
                QFile::remove(previous);
            qCInfo(lcAppState, "Recording kept for another try");
            m_kept = *kept.value;
            m_keptDuration = duration;
            m_keptMessage = failureMessage(outcome);
            syncKeptRecording();
            return;
        }
        qCWarning(lcAppState).noquote() << "The recording could not be kept:" << kept.status.message;
    }
    QFile::remove(filePath);
    discardKeptRecording();
}

void AppState::discardKeptRecording()
{
    if (!hasKeptRecording())
        return;
    QFile::remove(m_kept.path);
    m_kept = {};
    m_keptDuration = 0;
    m_keptMessage.clear();
    syncKeptRecording();
}

// Keeps the expiry and the published flag in step with the kept recording and the phase.
void AppState::syncKeptRecording()
{
    if (hasKeptRecording()) {
        const qint64 left = qint64(m_collaborators.keptRecordingLifetime.count())
                            - qMax<qint64>(0, m_kept.recordedAt.msecsTo(QDateTime::currentDateTimeUtc()));
        m_keptExpiry.start(int(qBound<qint64>(0, left, qint64(std::numeric_limits<int>::max()))));
    } else {
        m_keptExpiry.stop();
    }
    if (m_canRetry != canRetry()) {
        m_canRetry = canRetry();
        Q_EMIT canRetryChanged(m_canRetry);
    }
}

QString AppState::failureMessage(const TranscriptionOutcome &outcome) const
{
    if (!outcome.mayPass() || !hasKeptRecording())
        return outcome.errorDescription;
    QString message = outcome.errorDescription.trimmed();
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')) && !message.endsWith(QLatin1Char('!'))
        && !message.endsWith(QLatin1Char('?')))
        message += QLatin1Char('.');
    if (!message.isEmpty())
        message += QLatin1Char(' ');
    return message
           + (outcome.retry == TranscriptionOutcome::Retry::whenOnline
                  ? tr("Your recording is kept: try again when you are back online.")
                  : tr("Your recording is kept: try again in a moment."));
}

void AppState::retryTranscription()
{
    if (!canRetry())
        return;
    // The same gate as a press: every route needs an account. The recording stays kept.
    if (!checkSignedIn())
        return;
    qCInfo(lcAppState, "Sending the kept recording again");
    m_interruption.reset();
    // As a take's stop does: the overlay and the tray see a transcription under way.
    setPhase(Phase::Transcribing);
    setStatusText(StatusProcessing);
    setIsProcessing(true);
    transcribeRecording(m_kept.path, m_keptDuration);
}

void AppState::dismissKeptRecording()
{
    // A retry under way owns the file until its answer.
    if (m_phase == Phase::Idle)
        discardKeptRecording();
    clearLastError();
}

void AppState::pasteLastTranscript()
{
    if (m_lastTranscript.isEmpty())
        return;
    m_collaborators.injector->injectText(m_lastTranscript);
}

void AppState::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    updatePressReadiness();
    if (phase != Phase::Recording)
        m_connectionUpkeep.stop();
    if (phase == Phase::Idle || phase == Phase::Stopping) {
        // The take is over however it ended: a late release must not touch the next one.
        m_heldTake = false;
        m_stopWhenStarted = false;
    }
    Q_EMIT phaseChanged(phase);
}

void AppState::setIsRecording(bool value)
{
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    Q_EMIT isRecordingChanged(value);
}

void AppState::setIsProcessing(bool value)
{
    if (m_isProcessing == value)
        return;
    m_isProcessing = value;
    Q_EMIT isProcessingChanged(value);
}

void AppState::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged(text);
}

void AppState::setLastError(const QString &message)
{
    if (m_lastError == message)
        return;
    m_lastError = message;
    Q_EMIT lastErrorChanged(message);
}

} // namespace voxendo
