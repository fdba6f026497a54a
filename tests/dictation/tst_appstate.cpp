// The dictation controller against fakes of its collaborators: the state table, the order of
// the published changes, the route and language choice, the log lines, the fate of the audio
// file, and the thread every change happens on.
#include "common/config.h"
#include "dictation/appstate.h"
#include "shortcut/hotkeymanager.h"
#include "support/capture.h"
#include "support/fakedictation.h"
#include "support/fakehotkeybackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace voxendo;
using namespace voxendo::test;

namespace {

const QString Category = QStringLiteral("com.voxendo.app.AppState");

// Runs everything that has been posted to the main thread, including what that posts in turn.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A controller wired to fakes, with every published change written down in order.
struct Rig
{
    std::shared_ptr<FakeDictationRecorder> recorder = std::make_shared<FakeDictationRecorder>();
    std::shared_ptr<FakeDictationTranscriber> transcriber = std::make_shared<FakeDictationTranscriber>();
    std::shared_ptr<FakeDictationAccount> account;
    std::shared_ptr<FakeDictationKeyStore> keyStore = std::make_shared<FakeDictationKeyStore>();
    std::shared_ptr<RecordingDictationInjector> injector = std::make_shared<RecordingDictationInjector>();
    std::unique_ptr<AppState> app;

    QStringList changes;              // "isRecording=true", "statusText=Ready", "inject:…"
    QList<QThread *> changeThreads;   // the thread of each change

    Rig(const QString &directory, bool signedIn)
        : account(std::make_shared<FakeDictationAccount>(signedIn))
    {
        recorder->recordingDirectory = directory;
        app = std::make_unique<AppState>(
            DictationCollaborators{recorder, transcriber, account, keyStore, injector});
        auto note = [this](const QString &change) {
            changes.append(change);
            changeThreads.append(QThread::currentThread());
        };
        QObject::connect(app.get(), &AppState::isRecordingChanged, app.get(), [note](bool v) {
            note(QStringLiteral("isRecording=%1").arg(v ? "true" : "false"));
        }, Qt::DirectConnection);
        QObject::connect(app.get(), &AppState::isProcessingChanged, app.get(), [note](bool v) {
            note(QStringLiteral("isProcessing=%1").arg(v ? "true" : "false"));
        }, Qt::DirectConnection);
        QObject::connect(app.get(), &AppState::statusTextChanged, app.get(), [note](const QString &v) {
            note(QStringLiteral("statusText=") + v);
        }, Qt::DirectConnection);
        QObject::connect(app.get(), &AppState::lastErrorChanged, app.get(), [note](const QString &v) {
            note(QStringLiteral("lastError=") + v);
        }, Qt::DirectConnection);
        injector->onInject = [note](const QString &text) { note(QStringLiteral("inject:") + text); };
        settle(); // the account's current value arrives queued
    }

    // Idle → Recording.
    bool startRecording()
    {
        app->toggleRecording();
        settle();
        return app->isRecording() && !app->isToggling();
    }

    // Idle → Recording → Stopping → Transcribing, with a real file from the recorder.
    bool reachTranscribing()
    {
        if (!startRecording())
            return false;
        app->toggleRecording();
        recorder->finish(recorder->lastFile);
        settle();
        return app->isProcessing() && !app->isToggling();
    }
};

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<QTemporaryDir> m_dir;

    std::unique_ptr<Rig> rig(bool signedIn = true) { return std::make_unique<Rig>(m_dir->path(), signedIn); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Voxendo"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxendo"));
        m_settingsDir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir->path());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QSettings().remove(QStringLiteral("selectedLanguage"));
    }

    // The whole run on the backend route, change by change: the state table's path from Idle
    // through Starting, Recording, Stopping and Transcribing back to Idle.
    void dictationRunPublishesChangesInOrder()
    {
        LogCapture log;
        auto r = rig();
        r->app->setLastError(QStringLiteral("earlier message"));
        r->changes.clear();

        r->app->toggleRecording(); // Idle → Starting: nothing visible yet
        QVERIFY(r->app->isToggling());
        QCOMPARE(r->recorder->startCount, 0);
        QCOMPARE(r->recorder->prepareStarts, 1); // the microphone is asked for ahead of the start
        QVERIFY(r->changes.isEmpty());
        settle();
        QCOMPARE(r->recorder->startCount, 1);
        QVERIFY(!r->app->isToggling());
        QCOMPARE(r->changes, QStringList({"isRecording=true", "statusText=Recording..."}));

        r->changes.clear();
        r->app->toggleRecording(); // Recording → Stopping, in one synchronous step
        QCOMPARE(r->changes, QStringList({"isRecording=false", "statusText=Processing...", "isProcessing=true"}));
        QCOMPARE(r->recorder->stopCount, 1);
        QCOMPARE(r->recorder->prepareStarts, 1);
        QVERIFY(r->app->isToggling());

        const QString file = r->recorder->lastFile;
        r->recorder->finish(file);
        QVERIFY(r->app->isToggling()); // the answer is handled as a step of its own
        settle();
        QVERIFY(!r->app->isToggling()); // Transcribing
        QVERIFY(r->app->isProcessing());
        QCOMPARE(r->transcriber->calls.size(), 1);
        const auto &call = r->transcriber->calls.first();
        QCOMPARE(call.filePath, file);
        QCOMPARE(call.language, QString("auto"));
        QVERIFY(!call.apiKey);
        QCOMPARE(call.accessToken.value_or("<none>"), QString("session-token"));
        QCOMPARE(call.duration, 2.5);
        QVERIFY(QFile::exists(file));

        r->changes.clear();
        r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("Grüße aus Berlin")));
        QVERIFY(r->changes.isEmpty()); // handled as a main-thread step of its own
        settle();
        QVERIFY(!QFile::exists(file)); // removed once the answer is final
        // The overlay keeps its inserting look until the clipboard holds the text.
        QCOMPARE(r->changes, QStringList({"statusText=Ready", "lastError=", "inject:Grüße aus Berlin",
                                          "isProcessing=false"}));
        QCOMPARE(r->app->lastError(), QString());

        QCOMPARE(log.messages(Category),
                 QStringList({"Audio saved, starting transcription",
                              "Starting transcription, language: auto, BYOK: false",
                              "Transcription success, length: 16"}));
        for (const auto &entry : log.entries()) {
            if (entry.category == Category)
                QCOMPARE(entry.type, QtInfoMsg);
        }
        QVERIFY(!log.contains(QStringLiteral("Berlin")));
        QVERIFY(!log.contains(QStringLiteral("session-token")));
    }

    // Every route needs an account, even with an own key stored; the key is never looked at.
    void startWithoutAccountIsRefused_data()
    {
        QTest::addColumn<bool>("keyStored");
        QTest::newRow("no own key") << false;
        QTest::newRow("own key stored") << true;
    }
    void startWithoutAccountIsRefused()
    {
        QFETCH(bool, keyStored);
        auto r = rig(false);
        r->keyStore->hasKey = keyStored;
        r->keyStore->key = QStringLiteral("sk-own-key-000000000000");

        r->app->toggleRecording();
        settle();
        QCOMPARE(r->recorder->prepareStarts, 0); // a refused press opens nothing
        QCOMPARE(r->changes, QStringList({"lastError=" + AppState::MessageSignInRequired,
                                          "statusText=Sign in required"}));
        QCOMPARE(r->app->lastError(),
                 QString("Please sign in to use Voxendo. Go to the Account tab to create a free account."));
        QCOMPARE(r->recorder->startCount, 0);
        QCOMPARE(r->keyStore->hasKeyCalls + r->keyStore->loadCalls, 0);
        QVERIFY(!r->app->isToggling()); // a later press is handled again
    }

    // Signing in lifts only the refusal; other outcomes stay, and nothing starts by itself.
    void signingInClearsOnlyTheRefusal_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("statusAfterSignIn");
        QTest::addColumn<QString>("messageAfterSignIn");
        QTest::newRow("sign in required") << "refused" << "Ready" << "";
        QTest::newRow("error") << "error" << "Error" << "Connection lost";
        QTest::newRow("recording failed") << "no file" << "Recording failed" << "Failed to save audio recording";
    }
    void signingInClearsOnlyTheRefusal()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, statusAfterSignIn);
        QFETCH(QString, messageAfterSignIn);

        auto r = rig(outcome != "refused");
        if (outcome == "refused") {
            r->app->toggleRecording();
            settle();
        } else {
            QVERIFY(r->startRecording());
            r->app->toggleRecording();
            if (outcome == "no file") {
                r->recorder->finish(std::nullopt);
            } else {
                r->recorder->finish(r->recorder->lastFile);
                settle();
                r->transcriber->complete(TranscriptionOutcome::failure(QStringLiteral("Connection lost")));
            }
            settle();
            r->account->setAuthenticated(false);
            settle();
        }
        const int starts = r->recorder->startCount;
        r->changes.clear();

        r->account->setAuthenticated(true);
        QVERIFY(r->changes.isEmpty()); // delivered as a main-thread step of its own
        settle();
        QCOMPARE(r->app->statusText(), statusAfterSignIn);
        QCOMPARE(r->app->lastError(), messageAfterSignIn);
        QCOMPARE(r->recorder->startCount, starts);
        if (outcome == "refused")
            QCOMPARE(r->changes, QStringList({"statusText=Ready", "lastError="}));
        else
            QVERIFY(r->changes.isEmpty());
    }

    // Each step of a whole run is a phase of its own, and the run ends where it began.
    void phasesOfAWholeRun()
    {
        auto r = rig();
        QList<AppState::Phase> phases;
        QObject::connect(r->app.get(), &AppState::phaseChanged, r->app.get(),
                         [&phases](AppState::Phase p) { phases.append(p); });
        QVERIFY(r->reachTranscribing());
        r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("text")));
        settle();
        using P = AppState::Phase;
        QCOMPARE(phases, QList<P>({P::Starting, P::Recording, P::Stopping, P::Transcribing,
                                   P::Inserting, P::Idle}));
    }

    // A start that cannot record answers at once: no listening state at all, the reason in
    // words, and the next press starts afresh once the cause is gone.
    void startFaultsAnswerAtOnce_data()
    {
        QTest::addColumn<RecordingFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no microphone") << RecordingFault::NoInput << AppState::MessageNoMicrophone;
        QTest::newRow("disk full") << RecordingFault::NoSpace << AppState::MessageNoSpace;
        QTest::newRow("other") << RecordingFault::StartFailed << AppState::MessageStartFailed;
    }
    void startFaultsAnswerAtOnce()
    {
        QFETCH(RecordingFault, fault);
        QFETCH(QString, message);
        auto r = rig();
        r->recorder->startFault = fault;
        r->app->toggleRecording();
        settle();
        QCOMPARE(r->changes, QStringList({"statusText=Recording failed", "lastError=" + message}));
        QCOMPARE(r->app->phase(), AppState::Phase::Idle);
        QCOMPARE(r->recorder->stopCount, 0);

        r->recorder->startFault.reset();
        QVERIFY(r->startRecording());
        QCOMPARE(r->app->statusText(), AppState::StatusRecording);
    }

    // A take that ends by itself: a lost microphone is handled like a press of stop (what was
    // said is transcribed, and the user is told why it ended); a write fault ends the take at
    // once. Either way the next press works.
    void takesEndedByAFault_data()
    {
        QTest::addColumn<RecordingFault>("fault");
        QTest::addColumn<bool>("fileDelivered"); // the recorder's answer to the stop
        QTest::addColumn<int>("thread");         // DeliveryThread of the hook
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("inserted");
        const int main = int(DeliveryThread::Main), other = int(DeliveryThread::Other);
        QTest::newRow("microphone lost, audio kept") << RecordingFault::InputLost << true << other
                                                     << "Ready" << AppState::MessageMicrophoneLost << true;
        QTest::newRow("microphone lost before any audio") << RecordingFault::InputLost << false << main
                                                          << "Recording failed"
                                                          << AppState::MessageMicrophoneLostEarly << false;
        QTest::newRow("disk full") << RecordingFault::NoSpace << false << other << "Recording failed"
                                   << AppState::MessageNoSpace << false;
        QTest::newRow("write error") << RecordingFault::WriteFailed << false << main << "Recording failed"
                                     << AppState::MessageWriteFailed << false;
    }
    void takesEndedByAFault()
    {
        QFETCH(RecordingFault, fault);
        QFETCH(bool, fileDelivered);
        QFETCH(int, thread);
        QFETCH(QString, status);
        QFETCH(QString, message);
        QFETCH(bool, inserted);

        auto r = rig();
        QVERIFY(r->startRecording());
        r->changes.clear();
        r->recorder->fireInterruption(fault, DeliveryThread(thread));
        settle();
        QVERIFY(!r->app->isRecording());
        if (fault == RecordingFault::InputLost) {
            // Stopped as a press would, with the inserting look while the rest runs.
            QCOMPARE(r->recorder->stopCount, 1);
            QCOMPARE(r->changes.mid(0, 3),
                     QStringList({"isRecording=false", "statusText=Processing...", "isProcessing=true"}));
            r->recorder->finish(fileDelivered ? std::optional(r->recorder->lastFile) : std::nullopt);
            settle();
            if (fileDelivered) {
                QCOMPARE(r->transcriber->calls.size(), 1);
                r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("half a sentence")));
                settle();
            }
        } else {
            QCOMPARE(r->recorder->stopCount, 0);
            QCOMPARE(r->changes, QStringList({"isRecording=false", "statusText=Recording failed",
                                              "lastError=" + message}));
        }
        QCOMPARE(r->app->statusText(), status);
        QCOMPARE(r->app->lastError(), message);
        QVERIFY(!r->app->isProcessing());
        QCOMPARE(r->app->phase(), AppState::Phase::Idle);
        QCOMPARE(r->injector->texts, inserted ? QStringList({"half a sentence"}) : QStringList());

        // A second report of the same take, or one that comes late, changes nothing.
        r->changes.clear();
        r->recorder->fireInterruption(fault);
        settle();
        QVERIFY(r->changes.isEmpty());

        QVERIFY(r->startRecording());
        QCOMPARE(r->recorder->startCount, 2);
    }

    // A stored session cannot be honoured while the account service is out of reach: the press
    // says so in words (never "sign in"), asks the service again, and the account's return
    // clears it.
    void pressWhileTheServiceIsUnreachable()
    {
        auto r = rig(false);
        r->account->problem = QStringLiteral("Voxendo cannot reach its service.");
        r->app->toggleRecording();
        settle();
        QCOMPARE(r->app->statusText(), AppState::StatusOffline);
        QCOMPARE(r->app->lastError(), r->account->problem);
        QCOMPARE(r->account->retries, 1);
        QCOMPARE(r->recorder->startCount, 0);

        r->account->problem.clear();
        r->account->setAuthenticated(true);
        settle();
        QCOMPARE(r->app->statusText(), AppState::StatusReady);
        QCOMPARE(r->app->lastError(), QString());
        QVERIFY(r->startRecording());
    }

    // Presses while a toggle is being handled are dropped; a press while transcribing changes
    // nothing and starts no second recording.
    void pressesDuringATransitionAreDropped()
    {
        auto r = rig();
        r->app->toggleRecording();
        r->app->toggleRecording(); // still Starting
        settle();
        QCOMPARE(r->recorder->startCount, 1);
        QVERIFY(r->app->isRecording());

        r->app->toggleRecording();
        r->app->toggleRecording(); // still Stopping
        settle();
        QCOMPARE(r->recorder->stopCount, 1);
        QVERIFY(r->app->isToggling());
        QCOMPARE(r->app->statusText(), QString("Processing..."));

        r->recorder->finish(r->recorder->lastFile);
        settle();
        r->changes.clear();
        r->app->toggleRecording(); // Transcribing: dropped at once
        QCOMPARE(r->app->phase(), AppState::Phase::Transcribing);
        settle();
        QVERIFY(!r->app->isToggling());
        QCOMPARE(r->recorder->startCount, 1);
        QVERIFY(r->changes.isEmpty());
        QCOMPARE(r->transcriber->calls.size(), 1);
    }

    // The language setting and the route, as passed to the transcriber and as logged.
    void routeAndLanguage_data()
    {
        QTest::addColumn<QVariant>("languageSetting"); // invalid: never set
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<QString>("storedKey");        // null: the key cannot be read
        QTest::addColumn<QString>("sessionToken");     // null: no session
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<bool>("asksForToken");

        const QString key = QStringLiteral("sk-own-key-000000000000");
        const QString token = QStringLiteral("session-token");
        QTest::newRow("nothing chosen: auto, backend") << QVariant() << false << QString() << token
                                                       << "auto" << QString() << token << true;
        QTest::newRow("chosen language passed unchanged") << QVariant("pt") << false << QString() << token
                                                          << "pt" << QString() << token << true;
        QTest::newRow("own key") << QVariant("de") << true << key << token
                                 << "de" << key << QString() << false;
        QTest::newRow("no session token") << QVariant() << false << QString() << QString()
                                          << "auto" << QString() << QString() << true;
    }
    void routeAndLanguage()
    {
        QFETCH(QVariant, languageSetting);
        QFETCH(bool, hasKey);
        QFETCH(QString, storedKey);
        QFETCH(QString, sessionToken);
        QFETCH(QString, language);
        QFETCH(QString, apiKey);
        QFETCH(QString, accessToken);
        QFETCH(bool, asksForToken);

        if (languageSetting.isValid())
            QSettings().setValue(QStringLiteral("selectedLanguage"), languageSetting);
        LogCapture log;
        auto r = rig();
        r->keyStore->hasKey = hasKey;
        r->keyStore->key = storedKey.isNull() ? std::nullopt : std::optional(storedKey);
        r->account->token = sessionToken.isNull() ? std::nullopt : std::optional(sessionToken);
        r->recorder->duration = 7.25;

        QVERIFY(r->reachTranscribing());
        QCOMPARE(r->transcriber->calls.size(), 1);
        const auto &call = r->transcriber->calls.first();
        QCOMPARE(call.language, language);
        QCOMPARE(call.apiKey.value_or(QString()), apiKey);
        QCOMPARE(call.apiKey.has_value(), !apiKey.isEmpty());
        QCOMPARE(call.accessToken.value_or(QString()), accessToken);
        QCOMPARE(call.accessToken.has_value(), !accessToken.isNull());
        QCOMPARE(call.duration, 7.25);
        QCOMPARE(r->account->tokenRequests, asksForToken ? 1 : 0);
        QVERIFY(log.messages(Category).contains(
            QStringLiteral("Starting transcription, language: %1, BYOK: %2")
                .arg(language, apiKey.isEmpty() ? "false" : "true")));
        QVERIFY(!log.contains(QStringLiteral("sk-own-key")));
    }

    // A stored own key that cannot be read is an error in words: the recording never goes to
    // the account's route instead, and it is deleted.
    void unreadableOwnKeyIsAnError_data()
    {
        QTest::addColumn<QString>("storedKey"); // null: the read failed
        QTest::newRow("keyring cannot be read") << QString();
        QTest::newRow("empty key") << QString("");
    }
    void unreadableOwnKeyIsAnError()
    {
        QFETCH(QString, storedKey);
        auto r = rig();
        r->keyStore->hasKey = true;
        r->keyStore->key = storedKey.isNull() ? std::nullopt : std::optional(storedKey);
        QVERIFY(r->startRecording());
        r->app->toggleRecording();
        const QString file = r->recorder->lastFile;
        r->recorder->finish(file);
        settle();
        QVERIFY(r->transcriber->calls.isEmpty());
        QCOMPARE(r->account->tokenRequests, 0);
        QCOMPARE(r->app->statusText(), AppState::StatusError);
        QCOMPARE(r->app->lastError(), AppState::MessageKeyUnreadable);
        QCOMPARE(r->app->phase(), AppState::Phase::Idle);
        QVERIFY(!QFile::exists(file));
    }

    // A 401 from the backend renews the session once and sends the same recording once more;
    // a session the service will not renew signs the user out with a message; a 401 on the own
    // key's route is no session matter. A session that could not be renewed just then is a
    // failure that may pass: that recording is kept for another try instead of deleted.
    void refusedSessionIsRenewedOnce_data()
    {
        QTest::addColumn<int>("renewal");       // DictationAccount::Renewal
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<bool>("secondRefusal"); // the resend is refused too
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("message");
        using R = DictationAccount::Renewal;
        QTest::newRow("renewed, resent, text") << int(R::Renewed) << false << false << 2 << "Ready" << "";
        QTest::newRow("renewed, refused again") << int(R::Renewed) << false << true << 2 << "Error" << "refused";
        QTest::newRow("session ended") << int(R::Ended) << false << false << 1 << "Sign in required"
                                       << AppState::MessageSessionEnded;
        QTest::newRow("renewal failed for now")
            << int(R::Failed) << false << false << 1 << "Error"
            << "Voxendo could not renew your session with the service. Your recording is kept: try again when "
               "you are back online.";
        QTest::newRow("own key refused") << int(R::Renewed) << true << false << 1 << "Error" << "refused";
    }
    void refusedSessionIsRenewedOnce()
    {
        QFETCH(int, renewal);
        QFETCH(bool, ownKey);
        QFETCH(bool, secondRefusal);
        QFETCH(int, calls);
        QFETCH(QString, status);
        QFETCH(QString, message);

        auto r = rig();
        r->account->renewal = DictationAccount::Renewal(renewal);
        r->keyStore->hasKey = ownKey;
        r->keyStore->key = QStringLiteral("sk-own-key-000000000000");
        QVERIFY(r->reachTranscribing());
        const QString file = r->recorder->lastFile;
        r->transcriber->complete(TranscriptionOutcome::refused(QStringLiteral("refused")));
        settle();
        QCOMPARE(r->account->renewals, ownKey ? 0 : 1);
        QCOMPARE(r->transcriber->calls.size(), calls);
        if (calls == 2) {
            // The same recording, with the renewed session.
            QCOMPARE(r->transcriber->calls.at(1).filePath, file);
            QCOMPARE(r->transcriber->calls.at(1).accessToken.value_or(QString()), QString("renewed-token"));
            QVERIFY(QFile::exists(file));
            r->transcriber->complete(secondRefusal ? TranscriptionOutcome::refused(QStringLiteral("refused"))
                                                   : TranscriptionOutcome::success(QStringLiteral("kept")));
            settle();
            QCOMPARE(r->account->renewals, 1); // never a second renewal for one recording
        }
        QCOMPARE(r->transcriber->calls.size(), calls);
        QCOMPARE(r->app->statusText(), status);
        QCOMPARE(r->app->lastError(), message);
        QCOMPARE(r->injector->texts, status == "Ready" ? QStringList{"kept"} : QStringList{});
        QVERIFY(!r->app->isProcessing());
        QVERIFY(!QFile::exists(file));
        const bool kept = renewal == int(DictationAccount::Renewal::Failed) && !ownKey;
        QCOMPARE(r->app->canRetry(), kept);
        QCOMPARE(QFile::exists(KeptRecording::pathIn(m_dir->path())), kept);
    }

    // The backend request waits for the account's token; the run is already Transcribing.
    void backendRouteAwaitsTheToken()
    {
        auto r = rig();
        r->account->holdToken = true;
        QVERIFY(r->reachTranscribing());
        QCOMPARE(r->account->tokenRequests, 1);
        QVERIFY(r->transcriber->calls.isEmpty());

        r->account->token = QStringLiteral("refreshed-token");
        r->account->releaseToken();
        settle();
        QCOMPARE(r->transcriber->calls.size(), 1);
        QCOMPARE(r->transcriber->calls.first().accessToken.value_or("<none>"), QString("refreshed-token"));
    }

    // Trimmed text is inserted, blank text is not; the logged length is that of the text as
    // received, in characters, and the text itself never reaches the log.
    void transcriptHandling_data()
    {
        QTest::addColumn<QString>("received");
        QTest::addColumn<QStringList>("inserted");
        QTest::addColumn<int>("loggedLength");
        QTest::addColumn<QString>("message");
        const QString none;
        const QString nothing = AppState::MessageNothingHeard;
        QTest::newRow("plain") << "Mitternachtszug" << QStringList{"Mitternachtszug"} << 15 << none;
        QTest::newRow("padded") << " \n\tMitternachts zug \r\n" << QStringList{"Mitternachts zug"} << 21 << none;
        QTest::newRow("empty") << "" << QStringList{} << 0 << nothing;
        QTest::newRow("whitespace only") << " \n\t \u00a0" << QStringList{} << 5 << nothing;
        QTest::newRow("combining accent counts once") << "Cafe\u0301 noir" << QStringList{"Cafe\u0301 noir"} << 9
                                                      << none;
    }
    void transcriptHandling()
    {
        QFETCH(QString, received);
        QFETCH(QStringList, inserted);
        QFETCH(int, loggedLength);
        QFETCH(QString, message);

        LogCapture log;
        auto r = rig();
        QVERIFY(r->reachTranscribing());
        r->transcriber->complete(TranscriptionOutcome::success(received));
        settle();
        QCOMPARE(r->injector->texts, inserted);
        QCOMPARE(r->app->statusText(), QString("Ready"));
        QCOMPARE(r->app->lastError(), message); // blank: the user is told that nothing was heard
        QVERIFY(!r->app->isProcessing());
        QCOMPARE(log.messages(Category).last(), QStringLiteral("Transcription success, length: %1").arg(loggedLength));
        QVERIFY(!log.contains(QStringLiteral("Mitternachts")));
        QVERIFY(!log.contains(QStringLiteral("noir")));
    }

    // A failed transcription ends in "Error" with the client's message, and its audio is gone
    // all the same. The message survives the next recording.
    void failedTranscription()
    {
        LogCapture log;
        auto r = rig();
        QVERIFY(r->reachTranscribing());
        const QString file = r->recorder->lastFile;
        r->changes.clear();

        const QString description = QStringLiteral("Server error (500): upstream unavailable");
        r->transcriber->complete(TranscriptionOutcome::failure(description));
        settle();
        QVERIFY(!QFile::exists(file));
        QCOMPARE(r->changes, QStringList({"isProcessing=false", "statusText=Error", "lastError=" + description}));
        QVERIFY(r->injector->texts.isEmpty());
        const auto entries = log.entries();
        const auto last = std::find_if(entries.rbegin(), entries.rend(),
                                       [](const auto &e) { return e.category == Category; });
        QVERIFY(last != entries.rend());
        QCOMPARE(last->type, QtCriticalMsg);
        QCOMPARE(last->message, "Transcription error: " + description);

        QVERIFY(r->startRecording());
        QCOMPARE(r->app->lastError(), description);
    }

    // No file from the recorder: "Recording failed", nothing sent, nothing deleted.
    void recordingFailed()
    {
        LogCapture log;
        auto r = rig();
        QVERIFY(r->startRecording());
        const QString leftBehind = r->recorder->lastFile;
        r->changes.clear();

        r->app->toggleRecording();
        r->recorder->finish(std::nullopt);
        settle();
        QCOMPARE(r->changes, QStringList({"isRecording=false", "statusText=Processing...", "isProcessing=true",
                                          "statusText=Recording failed",
                                          "lastError=Failed to save audio recording", "isProcessing=false"}));
        QVERIFY(!r->app->isToggling());
        QVERIFY(r->transcriber->calls.isEmpty());
        QVERIFY(QFile::exists(leftBehind));
        QVERIFY(log.messages(Category).isEmpty());

        QVERIFY(r->startRecording()); // the next press starts afresh
    }

    // The recorder's time limit stops a running recording like a press; it does nothing when
    // nothing records, and a press that got there first is not followed by a second stop.
    void timeLimit()
    {
        auto r = rig();
        r->recorder->fireTimeout();
        settle();
        QCOMPARE(r->recorder->startCount, 0);
        QVERIFY(r->changes.isEmpty());

        QVERIFY(r->startRecording());
        r->recorder->fireTimeout(DeliveryThread::Other);
        QVERIFY(r->app->isRecording()); // only posted so far
        settle();
        QCOMPARE(r->recorder->stopCount, 1);
        QCOMPARE(r->app->statusText(), QString("Processing..."));
        r->recorder->finish(r->recorder->lastFile);
        settle();
        QCOMPARE(r->transcriber->calls.size(), 1);
        r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("ok")));
        settle();

        QVERIFY(r->startRecording());
        r->recorder->fireTimeout();
        r->app->toggleRecording(); // the press arrives before the hook's step runs
        settle();
        QCOMPARE(r->recorder->stopCount, 2);
        QVERIFY(r->app->isToggling()); // still waiting for the recorder, not toggled again
        QVERIFY(!r->app->isRecording());
    }

    // The upload's connection is prepared once the take's audio flows (not at the press), looked
    // after while the take runs, and once more at the stop; never between takes.
    void connectionIsLookedAfterOnlyWhileATakeRuns_data()
    {
        QTest::addColumn<bool>("stopPressed");
        QTest::newRow("stopped by a press") << true;
        QTest::newRow("the take fails by itself") << false;
    }
    void connectionIsLookedAfterOnlyWhileATakeRuns()
    {
        QFETCH(bool, stopPressed);
        auto r = rig();
        QVERIFY(r->startRecording());
        auto *upkeep = r->app->findChild<QTimer *>(QStringLiteral("connectionUpkeep"));
        QVERIFY(upkeep);
        QVERIFY(!upkeep->isActive());
        QCOMPARE(r->transcriber->prepares, 0);

        r->recorder->fireCaptureStarted();
        settle();
        QCOMPARE(r->transcriber->prepares, 1);
        QVERIFY(upkeep->isActive());

        if (stopPressed) {
            r->app->toggleRecording();
            QCOMPARE(r->transcriber->prepares, 2);
        } else {
            r->recorder->fireInterruption(RecordingFault::WriteFailed);
            settle();
            QCOMPARE(r->transcriber->prepares, 1);
        }
        QVERIFY(!upkeep->isActive());
    }

    // Completions from other threads, or made before the call returns, only post work: every
    // published change happens on the main thread, in a step of its own.
    void completionsAreHandledOnTheMainThread_data()
    {
        QTest::addColumn<QString>("delivery");
        QTest::newRow("later, main thread") << "main";
        QTest::newRow("later, other thread") << "other";
        QTest::newRow("before the call returns") << "immediate";
    }
    void completionsAreHandledOnTheMainThread()
    {
        QFETCH(QString, delivery);
        auto r = rig();
        QVERIFY(r->startRecording());
        const QString file = r->recorder->lastFile;
        const DeliveryThread thread = delivery == "other" ? DeliveryThread::Other : DeliveryThread::Main;
        if (delivery == "immediate") {
            r->recorder->immediateAnswer = std::optional<QString>(file);
            r->transcriber->immediateOutcome = TranscriptionOutcome::success(QStringLiteral("done"));
        }

        r->app->toggleRecording();
        if (delivery != "immediate")
            r->recorder->finish(file, thread);
        QVERIFY(r->app->isToggling());
        QVERIFY(r->transcriber->calls.isEmpty());
        settle();
        QCOMPARE(r->transcriber->calls.size(), 1);
        if (delivery != "immediate")
            r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("done")), thread);
        settle();
        QVERIFY(!QFile::exists(file));

        QCOMPARE(r->injector->texts, QStringList{"done"});
        QCOMPARE(r->app->statusText(), QString("Ready"));
        QVERIFY(!r->app->isProcessing());
        QVERIFY(!r->app->isToggling());
        QVERIFY(!r->changeThreads.isEmpty());
        for (QThread *t : std::as_const(r->changeThreads))
            QCOMPARE(t, QThread::currentThread());
    }

    // Deferred work holds the controller weakly: answers after it is gone do nothing, except
    // that a recording is still removed.
    void answersAfterTheControllerIsGone_data()
    {
        QTest::addColumn<QString>("pending");
        QTest::newRow("recorder answer") << "recorder";
        QTest::newRow("access token") << "token";
        QTest::newRow("transcription") << "transcription";
        QTest::newRow("time limit") << "timeout";
    }
    void answersAfterTheControllerIsGone()
    {
        QFETCH(QString, pending);
        auto r = rig();
        r->account->holdToken = pending == "token";
        QVERIFY(r->startRecording());
        const QString file = r->recorder->lastFile;
        if (pending != "timeout")
            r->app->toggleRecording();
        if (pending == "token" || pending == "transcription") {
            r->recorder->finish(file);
            settle();
        }

        r->app.reset();
        if (pending == "recorder")
            r->recorder->finish(file, DeliveryThread::Other);
        else if (pending == "token")
            r->account->releaseToken();
        else if (pending == "transcription")
            r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("late")), DeliveryThread::Other);
        else
            r->recorder->fireTimeout(DeliveryThread::Other);
        settle();

        QVERIFY(r->injector->texts.isEmpty());
        QCOMPARE(r->recorder->stopCount, pending == "timeout" ? 0 : 1);
        if (pending == "token") {
            QVERIFY(r->transcriber->calls.isEmpty());
            QVERIFY(!QFile::exists(file));
        }
        if (pending == "transcription")
            QVERIFY(!QFile::exists(file));
    }

    // QML reaches the process-wide controller as a singleton the engine does not own, and the
    // Home tab can dismiss the message.
    void qmlSingletonIsTheSharedController()
    {
        AppState *shared = AppState::shared();
        shared->setLastError(QStringLiteral("Failed to save audio recording"));
        {
            QQmlEngine engine;
            engine.addImportPath(QStringLiteral("qrc:/"));
            QQmlComponent component(&engine);
            component.setData("import QtQml\nimport Voxendo\n"
                              "QtObject { property QtObject controller: AppState\n"
                              "           property string status: AppState.statusText\n"
                              "           property string message: AppState.lastError\n"
                              "           function dismiss() { AppState.lastError = undefined } }",
                              QUrl());
            std::unique_ptr<QObject> object(component.create());
            QVERIFY2(object, qPrintable(component.errorString()));
            QCOMPARE(object->property("controller").value<QObject *>(), shared);
            QCOMPARE(object->property("status").toString(), QString("Ready"));
            QCOMPARE(object->property("message").toString(), QString("Failed to save audio recording"));
            QVERIFY(QMetaObject::invokeMethod(object.get(), "dismiss"));
            QCOMPARE(shared->lastError(), QString());
            QCOMPARE(object->property("message").toString(), QString());
        }
        QCOMPARE(shared->statusText(), QString("Ready")); // survived the engine
    }

    // Hold to talk, step by step: the shortcut's presses and releases (with the hold they
    // report), the command line's toggle, the time limit and the recorder's answer, each row a
    // script of them. Every row ends with what was started and stopped, and where the take is.
    void holdToTalkDecisions_data()
    {
        QTest::addColumn<bool>("holdToTalk");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("stops");
        QTest::addColumn<AppState::Phase>("phase");
        using P = AppState::Phase;

        // Off: presses toggle, releases change nothing, however long the hold.
        QTest::newRow("off, a hold keeps recording") << false << true << "press settle release:2000 settle" << 1 << 0 << P::Recording;
        QTest::newRow("off, the next press stops") << false << true
            << "press settle release:2000 settle press settle release:2000 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("off, queued pair") << false << true << "press release:2000 settle" << 1 << 0 << P::Recording;

        // On: a hold ends its take on release; a tap leaves it running for the next press.
        QTest::newRow("on, a hold stops on release") << true << true << "press settle release:2000 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("on, a tap keeps recording") << true << true << "press settle release:100 settle" << 1 << 0 << P::Recording;
        QTest::newRow("on, tap then tap") << true << true
            << "press settle release:100 settle press settle release:100 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("on, tap then hold") << true << true
            << "press settle release:100 settle press settle release:2000 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("on, just under the limit is a tap") << true << true << "press settle release:299 settle" << 1 << 0 << P::Recording;
        QTest::newRow("on, the limit is a hold") << true << true << "press settle release:300 settle" << 1 << 1 << P::Stopping;

        // A press while a take runs stops it, as a toggle; its release is no second stop.
        QTest::newRow("on, press during a command-line take") << true << true
            << "toggle settle press settle release:2000 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("on, hold during a transcription") << true << true
            << "toggle settle toggle finish settle press settle release:2000 settle" << 1 << 1 << P::Transcribing;
        // A busy loop delivers press and release before the start has run.
        QTest::newRow("on, queued hold stops once started") << true << true << "press release:2000 settle" << 1 << 1 << P::Stopping;
        QTest::newRow("on, queued tap keeps recording") << true << true << "press release:100 settle" << 1 << 0 << P::Recording;
        // The take ended by itself while the key was held: the release has nothing to end.
        QTest::newRow("on, time limit before the release") << true << true
            << "press settle timeout settle finish settle release:2000 settle" << 1 << 1 << P::Transcribing;
        QTest::newRow("on, time limit, release, next take") << true << true
            << "press settle timeout settle finish settle complete settle toggle settle release:2000 settle"
            << 2 << 1 << P::Recording;
        QTest::newRow("on, no account") << true << false << "press settle release:2000 settle" << 0 << 0 << P::Idle;
        QTest::newRow("on, no account, queued hold") << true << false << "press release:2000 settle" << 0 << 0 << P::Idle;
    }

    void holdToTalkDecisions()
    {
        QFETCH(bool, holdToTalk);
        QFETCH(bool, signedIn);
        QFETCH(QString, script);
        QFETCH(int, starts);
        QFETCH(int, stops);
        QFETCH(AppState::Phase, phase);

        auto r = rig(signedIn);
        r->app->setHoldToTalk(holdToTalk);
        for (const QString &step : script.split(QLatin1Char(' '))) {
            if (step == QLatin1String("press"))
                r->app->shortcutPressed();
            else if (step.startsWith(QLatin1String("release:")))
                r->app->shortcutReleased(step.mid(8).toLongLong());
            else if (step == QLatin1String("toggle"))
                r->app->toggleRecording();
            else if (step == QLatin1String("timeout"))
                r->recorder->fireTimeout();
            else if (step == QLatin1String("finish"))
                r->recorder->finish(r->recorder->lastFile);
            else if (step == QLatin1String("complete"))
                r->transcriber->complete(TranscriptionOutcome::success(QStringLiteral("ok")));
            else if (step == QLatin1String("settle"))
                settle();
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QCOMPARE(r->recorder->startCount, starts);
        QCOMPARE(r->recorder->stopCount, stops);
        QCOMPARE(r->app->phase(), phase);
        QCOMPARE(r->app->isRecording(), phase == AppState::Phase::Recording);
    }

    // The process's controller takes the global shortcut's presses, posted: the toggle runs
    // after the press has been delivered, not inside it. Nobody is signed in here, so the press
    // ends at the sign-in message.
    void sharedControllerTakesShortcutPresses()
    {
        AppState *shared = AppState::shared();
        shared->clearLastError();
        QSignalSpy phases(shared, &AppState::phaseChanged);
        Q_EMIT HotkeyManager::shared().hotKeyPressed();
        QCOMPARE(phases.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(shared->lastError(), AppState::MessageSignInRequired, 20000);
        QCOMPARE(phases.first().first().value<AppState::Phase>(), AppState::Phase::Starting);
        QCOMPARE(shared->phase(), AppState::Phase::Idle);
    }

    // A followed shortcut's press hook, which runs where the press is read (a thread of its own
    // on X11), asks for the microphone at the press, and only when the press will start a take.
    void pressHookAsksForTheMicrophoneOnlyToStart()
    {
        auto r = rig(false);
        Config config(m_dir->filePath(QStringLiteral("hook.ini")));
        auto owned = std::make_unique<FakeHotkeyBackend>();
        FakeHotkeyBackend *backend = owned.get();
        HotkeyManager hotkeys(std::move(owned), &config);
        r->app->followShortcut(hotkeys);
        hotkeys.registerHotKey();

        QVERIFY(backend->trigger()); // signed out: refused
        QCOMPARE(r->recorder->prepareStarts, 0);
        settle();
        r->account->setAuthenticated(true);
        QVERIFY(backend->trigger()); // at the press itself, ahead of the posted toggle
        QCOMPARE(r->recorder->prepareStarts, 1);
        QCOMPARE(r->recorder->startCount, 0);
        settle();
        QVERIFY(r->app->isRecording());
        const int asked = r->recorder->prepareStarts;
        QVERIFY(backend->trigger()); // the press that stops asks for nothing
        settle();
        QCOMPARE(r->recorder->prepareStarts, asked);
        QVERIFY(r->app->isProcessing());
        QVERIFY(backend->trigger()); // nor one while the take is transcribed
        QCOMPARE(r->recorder->prepareStarts, asked);
    }

    // The process's controller follows the option as the Settings tab sets it on the manager.
    void sharedControllerFollowsHoldToTalk()
    {
        HotkeyManager &hotkeys = HotkeyManager::shared();
        AppState *shared = AppState::shared();
        hotkeys.setHoldToTalk(true);
        QVERIFY(shared->holdToTalk());
        hotkeys.setHoldToTalk(false);
        QVERIFY(!shared->holdToTalk());
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
