// The tray item's menu on the headless X11 desktop: "Try Again" for a recording kept after a
// failure that may pass, and "Paste Last Transcript", which pastes the previous text into
// another application's focused field through the real text injector.
#include "app/application.h"
#include "dictation/appstate.h"
#include "insertion/helperprocess.h"
#include "support/fakedictation.h"
#include "support/httpsfakeserver.h"
#include "support/testsession.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using namespace voxendo;
using namespace voxendo::test;

namespace {
const QByteArray TranscriptionPath = "/v1/audio/transcriptions";
}

class TestTrayMenu : public QObject
{
    Q_OBJECT

    HttpsFakeServer m_server;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::X11);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.listen());
        qputenv("VOXENDO_BACKEND_URL", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());
    }

    void tryAgainAndPasteLastTranscript()
    {
        auto recorder = std::make_shared<FakeDictationRecorder>();
        recorder->recordingDirectory = m_dir.path();
        DictationCollaborators collaborators{recorder, makeSpeechTranscriber(),
                                             std::make_shared<FakeDictationAccount>(true),
                                             std::make_shared<FakeDictationKeyStore>(), makeClipboardInjector()};
        collaborators.recordingsDirectory = m_dir.path();
        AppState appState(std::move(collaborators));
        Application shell(&appState, Application::Steps{});
        shell.start();

        QMenu *menu = shell.trayMenu();
        QVERIFY(menu);
        QCOMPARE(shell.statusItem()->contextMenu(), menu);
        auto *retry = menu->findChild<QAction *>(QStringLiteral("retryAction"));
        auto *paste = menu->findChild<QAction *>(QStringLiteral("pasteLastTranscriptAction"));
        QVERIFY(retry && paste);
        QCOMPARE(retry->text(), QStringLiteral("Try Again"));
        QCOMPARE(paste->text(), QStringLiteral("Paste Last Transcript"));
        QVERIFY(!retry->isVisible());
        QVERIFY(!paste->isEnabled()); // nothing transcribed yet
        paste->trigger();             // and nothing happens if it is triggered anyway

        PasteTarget target;
        QVERIFY(target.waitForLine(QStringLiteral("READY")));

        // A take the service is too busy for: kept, and offered in the menu.
        m_server.enqueue("POST", TranscriptionPath,
                         FakeResponse::json(503, QJsonObject{{"error", QJsonObject{{"message", "Busy"}}}}));
        appState.toggleRecording();
        QTRY_VERIFY_WITH_TIMEOUT(appState.isRecording(), 20000);
        appState.toggleRecording();
        recorder->finish(recorder->lastFile);
        QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible() && retry->isEnabled(), 60000);
        QVERIFY(!paste->isEnabled());

        m_server.enqueue("POST", TranscriptionPath, FakeResponse::json(200, QJsonObject{{"text", "Hello again"}}));
        retry->trigger();
        QVERIFY(!retry->isVisible()); // a retry is under way
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello again"), 60000);
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 2);
        QVERIFY(!retry->isVisible());
        QVERIFY(paste->isEnabled());
        QVERIFY(!QFile::exists(appState.keptRecordingPath()));

        paste->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hello againHello again"), 60000);
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 2); // pasted, not transcribed again
    }
};

QTEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
