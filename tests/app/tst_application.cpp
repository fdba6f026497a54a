// The shell's start-up order and its mirroring of the dictation state, with recorded steps
// and a controller driven by fakes.
#include "app/application.h"
#include "dictation/appstate.h"
#include "support/fakedictation.h"

#include <QAction>
#include <QCoroSignal>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

// A configure step the test ends when it likes (or never): start-up must not wait for it.
class ConfigureGate : public QObject
{
    Q_OBJECT
public:
    void finish() { Q_EMIT finished(); }
Q_SIGNALS:
    void finished();
};

class TestApplication : public QObject
{
    Q_OBJECT

public:
    enum class Configure { atOnce, later, never };
    Q_ENUM(Configure)

private:

    struct Rig
    {
        QStringList log;
        std::shared_ptr<FakeDictationRecorder> recorder = std::make_shared<FakeDictationRecorder>();
        std::shared_ptr<FakeDictationTranscriber> transcriber = std::make_shared<FakeDictationTranscriber>();
        std::shared_ptr<FakeDictationAccount> account = std::make_shared<FakeDictationAccount>();
        std::unique_ptr<AppState> appState;
        std::unique_ptr<Application> app;
        ConfigureGate gate;

        explicit Rig(Configure configure = Configure::atOnce)
        {
            account->setAuthenticated(true);
            appState = std::make_unique<AppState>(DictationCollaborators{
                recorder, transcriber, account, std::make_shared<FakeDictationKeyStore>(),
                std::make_shared<RecordingDictationInjector>()});
            Application::Steps steps;
            steps.configure = [this, configure]() -> QCoro::Task<> {
                // Copied into the frame: the step may outlive nothing but these.
                QStringList *out = &log;
                QPointer<ConfigureGate> until = &gate;
                *out << "configure begins";
                if (configure == Configure::atOnce)
                    co_return;
                co_await qCoro(until.data(), &ConfigureGate::finished);
                if (until)
                    *out << "configure ends";
            };
            steps.registerHotKey = [this] { log << "hotkey"; };
            steps.requestMicrophoneAccess = [this] { log << "microphone"; };
            steps.showSettingsWindow = [this] { log << "window"; };
            steps.showListening = [this] { log << "pill listening"; };
            steps.showInserting = [this] {
                log << QStringLiteral("pill inserting, %1 sent").arg(transcriber->calls.size());
            };
            steps.hideOverlay = [this] { log << "pill hidden"; };
            steps.windowDelay = 200ms;
            app = std::make_unique<Application>(appState.get(), steps);
            QObject::connect(app.get(), &Application::statusItemCreated, app.get(), [this] { log << "tray"; });
        }
        // A configure step still waiting would stay suspended for ever; end it while all is alive
        // (the awaiter hears the signal through a queued call).
        ~Rig()
        {
            gate.finish();
            QCoreApplication::sendPostedEvents(&gate, QEvent::MetaCall);
        }
    };

private Q_SLOTS:
    // Configuration is started first but never waited for: a backend that is down, slow or
    // hanging must not keep the tray item, the hot key or the window away.
    void startupNeverWaitsForConfiguration_data()
    {
        QTest::addColumn<Configure>("configure");
        QTest::newRow("configured at once") << Configure::atOnce;
        QTest::newRow("configured while the window comes up") << Configure::later;
        QTest::newRow("backend never answers") << Configure::never;
    }
    void startupNeverWaitsForConfiguration()
    {
        QFETCH(Configure, configure);
        Rig rig{configure};
        QSignalSpy finished(rig.app.get(), &Application::startupFinished);
        rig.app->start();
        QCOMPARE(rig.log, (QStringList{"configure begins", "tray", "hotkey", "microphone"}));
        QVERIFY(rig.app->statusItem());
        // The menu is a right click's; a click still opens the window (trayClickOpensTheWindow).
        QVERIFY(rig.app->trayMenu());
        QCOMPARE(rig.app->statusItem()->contextMenu(), rig.app->trayMenu());

        if (configure == Configure::later)
            rig.gate.finish();
        QVERIFY(finished.wait(10000));
        QStringList expected{"configure begins", "tray", "hotkey", "microphone", "window"};
        if (configure == Configure::later)
            expected.insert(4, "configure ends");
        QCOMPARE(rig.log, expected);
    }

    // At the stop the pill and the tray wait until the recording has gone to the transcriber, so
    // that their redraw does not delay the upload; for a moment only if the recorder never answers.
    void pillAndTrayFollowTheDictation_data()
    {
        QTest::addColumn<bool>("recorderAnswers");
        QTest::newRow("the recording is handed over") << true;
        QTest::newRow("the recorder does not answer") << false;
    }
    void pillAndTrayFollowTheDictation()
    {
        QFETCH(bool, recorderAnswers);
        Rig rig;
        QSignalSpy finished(rig.app.get(), &Application::startupFinished);
        rig.app->start();
        QVERIFY(finished.wait(5000));
        rig.log.clear();
        QSystemTrayIcon *tray = rig.app->statusItem();

        rig.appState->toggleRecording();
        QTRY_VERIFY(rig.appState->isRecording());
        QTRY_COMPARE(rig.log, QStringList{"pill listening"});
        QCOMPARE(tray->toolTip(), QString("Recording"));

        rig.appState->toggleRecording(); // stop: the pill goes straight to inserting
        QVERIFY(rig.recorder->hasPendingStop());
        QCoreApplication::processEvents(); // the changes reach the shell, which holds them
        QCOMPARE(rig.log, QStringList{"pill listening"});
        QCOMPARE(tray->toolTip(), QString("Recording"));

        const QString sent = recorderAnswers ? "pill inserting, 1 sent" : "pill inserting, 0 sent";
        if (recorderAnswers)
            rig.recorder->finish(QStringLiteral("/nonexistent/voxendo_test.m4a"));
        QTRY_COMPARE(rig.log, (QStringList{"pill listening", sent}));
        QCOMPARE(tray->toolTip(), QString("Voxendo"));
        if (!recorderAnswers)
            rig.recorder->finish(QStringLiteral("/nonexistent/voxendo_test.m4a"));
        QTRY_COMPARE(rig.transcriber->calls.size(), 1);

        rig.transcriber->complete(TranscriptionOutcome::success("hi"));
        QTRY_COMPARE(rig.log, (QStringList{"pill listening", sent, "pill hidden"}));
    }

    void trayClickOpensTheWindow()
    {
        Rig rig;
        QSignalSpy finished(rig.app.get(), &Application::startupFinished);
        rig.app->start();
        QVERIFY(finished.wait(5000));
        rig.log.clear();
        Q_EMIT rig.app->statusItem()->activated(QSystemTrayIcon::Trigger);
        Q_EMIT rig.app->statusItem()->activated(QSystemTrayIcon::Context);
        QCOMPARE(rig.log, QStringList{"window"});
        // Some tray hosts open the menu on any click: the window is in it.
        rig.app->trayMenu()->findChild<QAction *>(QStringLiteral("openAction"))->trigger();
        QCOMPARE(rig.log, (QStringList{"window", "window"}));
    }
};

QTEST_MAIN(TestApplication)
#include "tst_application.moc"
