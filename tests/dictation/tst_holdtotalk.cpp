// Hold to talk on the headless desktop, with the X server's autorepeat on: the real key grab, the
// real recorder on the virtual microphone, the real transcription client against an HTTPS
// stand-in of the backend, and the text pasted into another application's field.
#include "account/authmanager.h"
#include "audio/audiorecorder.h"
#include "dictation/appstate.h"
#include "insertion/helperprocess.h"
#include "insertion/textinjector.h"
#include "shortcut/hotkeymanager.h"
#include "support/capture.h"
#include "support/fakeauthservice.h"
#include "support/httpsfakeserver.h"
#include "support/testsession.h"

#include <QClipboard>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMetaEnum>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <optional>

using namespace voxendo;
using namespace voxendo::test;

namespace {

const QString Email = QStringLiteral("ada@example.com");
const QString Password = QStringLiteral("correct horse");
const QByteArray TranscriptionPath = "/v1/audio/transcriptions";
constexpr int kWaitMs = 20000;

// A keyboard of its own on the X server: keys go down and up through XTest, as a person's would.
class Keyboard
{
public:
    Keyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display; }
    Display *display() const { return m_display; }

    void down(KeySym key) { fake(key, true); }
    void up(KeySym key) { fake(key, false); }

private:
    void fake(KeySym key, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), press, CurrentTime);
        XSync(m_display, False);
    }
    Display *m_display;
};

// The durationSeconds field of a multipart upload, or -1.
double durationOf(const RecordedRequest &upload)
{
    const QByteArray marker = "name=\"durationSeconds\"\r\n\r\n";
    const qsizetype at = upload.body.indexOf(marker);
    if (at < 0)
        return -1;
    const qsizetype start = at + marker.size();
    return upload.body.mid(start, upload.body.indexOf("\r\n", start) - start).toDouble();
}

} // namespace

class TestHoldToTalk : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    HttpsFakeServer m_server;
    std::optional<FakeAuthService> m_auth;
    std::unique_ptr<Keyboard> m_keys;
    unsigned m_repeatDelay = 0;
    unsigned m_repeatInterval = 0;

    AppState *appState() { return AppState::shared(); }

    // How often the controller entered `phase` since the test began.
    QList<AppState::Phase> m_phases;
    int count(AppState::Phase phase) const { return int(m_phases.count(phase)); }

    bool idle() { return !appState()->isRecording() && !appState()->isProcessing(); }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::X11);
        VOXENDO_REQUIRE_SESSION(SessionPart::Pulse);
        VOXENDO_REQUIRE_SESSION(SessionPart::Keyring);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_files.isValid());
        // The option is stored: keep this run's settings file apart from anyone else's.
        qputenv("XDG_CONFIG_HOME", m_files.filePath(QStringLiteral("config")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Voxendo"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxendo"));

        QVERIFY(m_server.listen());
        m_auth.emplace(m_server);
        m_auth->serveConfig();
        m_auth->addUser(Email, Password);
        qputenv("VOXENDO_BACKEND_URL", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_OPENAI_API_BASE", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());

        // The server repeats a held key, as a desktop does by default.
        m_keys = std::make_unique<Keyboard>();
        QVERIFY(m_keys->isOpen());
        Display *display = m_keys->display();
        XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &m_repeatDelay, &m_repeatInterval);
        XAutoRepeatOn(display);
        XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 250, 30);
        XSync(display, False);
        XKeyboardState state;
        XGetKeyboardControl(display, &state);
        QCOMPARE(state.global_auto_repeat, AutoRepeatModeOn);

        QVERIFY(appState());
        connect(appState(), &AppState::phaseChanged, this, [this](AppState::Phase phase) { m_phases.append(phase); });
        QCoro::waitFor(AuthManager::shared()->configure());
        QVERIFY(QCoro::waitFor(AuthManager::shared()->signIn(Email, Password)));
        QTRY_VERIFY(AuthManager::shared()->isAuthenticated());
        HotkeyManager::shared().setHoldToTalk(true);
        QVERIFY(appState()->holdToTalk());
        HotkeyManager::shared().registerHotKey();
        QVERIFY2(HotkeyManager::shared().isRegistered(), "Alt+Space could not be grabbed");
    }

    void cleanupTestCase()
    {
        if (m_keys) {
            XkbSetAutoRepeatRate(m_keys->display(), XkbUseCoreKbd, m_repeatDelay, m_repeatInterval);
            XSync(m_keys->display(), False);
        }
        QLoggingCategory::setFilterRules({});
        if (AuthManager::shared()->isAuthenticated())
            QCoro::waitFor(AuthManager::shared()->signOut());
    }

    void init()
    {
        m_phases.clear();
        m_server.clearRequests();
    }

    void cleanup()
    {
        if (m_keys) {
            m_keys->up(XK_space);
            m_keys->up(XK_Alt_L);
        }
        if (appState()->isRecording())
            appState()->toggleRecording();
        if (!QTest::qWaitFor([this] { return idle(); }, kWaitMs))
            qWarning("the controller is still busy after the test");
    }

    // Two seconds of holding, with the server repeating the key all the while, are one take as
    // long as the hold; letting go transcribes it and the text lands in the focused field once
    // the shortcut's modifier is up too.
    void holdRecordsOneTakeAsLongAsTheHold()
    {
        m_server.enqueue("POST", TranscriptionPath, FakeResponse::json(200, QJsonObject{{"text", "Held and spoken."}}));
        PasteTarget target;
        QVERIFY(target.waitForLine(QStringLiteral("READY")));
        QSignalSpy clipboardChanged(QGuiApplication::clipboard(), &QClipboard::dataChanged);

        // The backend notes every repeat it drops: proof that the repeats reach the grab.
        QLoggingCategory::setFilterRules(QStringLiteral("com.voxendo.app.Platform.debug=true"));
        LogCapture log;
        m_keys->down(XK_Alt_L);
        m_keys->down(XK_space);
        QTRY_VERIFY_WITH_TIMEOUT(appState()->isRecording(), kWaitMs);
        QElapsedTimer held;
        held.start();
        QTest::qWait(2000); // the hold itself
        const qint64 heldMs = held.elapsed();
        m_keys->up(XK_space);
        QTRY_VERIFY_WITH_TIMEOUT(!appState()->isRecording(), kWaitMs);
        QLoggingCategory::setFilterRules({});
        QCOMPARE(count(AppState::Phase::Recording), 1);
        const qsizetype repeats = log.messages(QStringLiteral("com.voxendo.app.Platform")).count("hot key autorepeat ignored");
        QVERIFY2(repeats > 5, qPrintable(QString::number(repeats)));

        // Alt is still down while the text is on its way: the paste waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!clipboardChanged.isEmpty() || idle(), kWaitMs);
        m_keys->up(XK_Alt_L);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWaitMs);
        QCOMPARE(appState()->lastError(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Held and spoken."), kWaitMs);

        QCOMPARE(count(AppState::Phase::Recording), 1);
        const QList<RecordedRequest> uploads = m_server.requestsTo(TranscriptionPath);
        QCOMPARE(uploads.size(), 1);
        const double duration = durationOf(uploads.first());
        QCOMPARE(duration, AudioRecorder::shared().lastRecordingDuration());
        // The take began before the test's measure and ended when the release was handled.
        QVERIFY2(duration > heldMs / 1000.0 - 0.5 && duration < heldMs / 1000.0 + 1.5,
                 qPrintable(QStringLiteral("recorded %1 s, held %2 ms").arg(duration).arg(heldMs)));
    }

    // A tap still toggles: the take goes on after the key is up, and the next tap ends it.
    void tapStillToggles()
    {
        m_server.enqueue("POST", TranscriptionPath, FakeResponse::json(200, QJsonObject{{"text", ""}}));
        // Connected after the controller: runs once the controller has handled each release.
        QList<AppState::Phase> phaseAfterRelease;
        const QMetaObject::Connection noted =
            connect(&HotkeyManager::shared(), &HotkeyManager::hotKeyReleased, this,
                    [&] { phaseAfterRelease.append(appState()->phase()); }, Qt::QueuedConnection);
        const auto unhook = qScopeGuard([&] { QObject::disconnect(noted); });

        m_keys->down(XK_Alt_L);
        m_keys->down(XK_space);
        m_keys->up(XK_space);
        QTRY_COMPARE_WITH_TIMEOUT(phaseAfterRelease.size(), 1, kWaitMs);
        // The release may come before the start has run; either way the take starts and stays.
        QVERIFY2(phaseAfterRelease.at(0) == AppState::Phase::Starting || phaseAfterRelease.at(0) == AppState::Phase::Recording,
                 QMetaEnum::fromType<AppState::Phase>().valueToKey(int(phaseAfterRelease.at(0))));
        QTRY_VERIFY_WITH_TIMEOUT(appState()->isRecording(), kWaitMs);
        QCOMPARE(count(AppState::Phase::Stopping), 0);

        m_keys->down(XK_space);
        m_keys->up(XK_space);
        m_keys->up(XK_Alt_L);
        QTRY_COMPARE_WITH_TIMEOUT(phaseAfterRelease.size(), 2, kWaitMs);
        QCOMPARE(phaseAfterRelease.at(1), AppState::Phase::Stopping);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kWaitMs);
        QCOMPARE(count(AppState::Phase::Recording), 1);
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 1);
    }
};

QTEST_MAIN(TestHoldToTalk)
#include "tst_holdtotalk.moc"
