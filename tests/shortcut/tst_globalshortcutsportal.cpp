// The GlobalShortcuts portal backend against a fake portal on the session bus: what it asks for,
// when it binds, what it reports (the desktop's own key, refusals), presses, and the session or
// the whole portal going away. Also HotkeyManager's lines over it.
#include "common/config.h"
#include "dictation/appstate.h"
#include "platform/linux/globalshortcutsportal.h"
#include "shortcut/hotkeymanager.h"
#include "support/capture.h"
#include "support/fakedictation.h"
#include "support/fakeglobalshortcutsportal.h"

#include <QDBusConnection>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace voxendo;
using namespace voxendo::platform;
using voxendo::test::ConsoleCapture;
using voxendo::test::FakeGlobalShortcutsPortal;
using namespace voxendo::test;

namespace {

constexpr int kWaitMs = 20000;
const QString kId = QStringLiteral("toggle-dictation");
const HotkeyChord kAltSpace{Qt::Key_Space, Qt::AltModifier};
const HotkeyChord kCtrlShiftD{Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier};

GlobalShortcutsPortal::Options fakeOptions()
{
    GlobalShortcutsPortal::Options o;
    o.service = QString::fromLatin1(FakeGlobalShortcutsPortal::kService);
    o.kglobalaccelService.clear();
    return o;
}

QString describe(const QList<PortalShortcut> &shortcuts)
{
    QStringList out;
    for (const PortalShortcut &s : shortcuts) {
        QStringList props;
        for (auto it = s.properties.cbegin(); it != s.properties.cend(); ++it)
            props << it.key() + QLatin1Char('=') + it.value().toString();
        out << s.id + QLatin1String(" {") + props.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return out.join(QLatin1String("; "));
}

// The answers of registrationChanged, one at a time.
struct Answers
{
    explicit Answers(GlobalShortcutsPortal &backend) : spy(&backend, &HotkeyBackend::registrationChanged) {}
    QSignalSpy spy;
    int taken = 0;
    // Waits for the next answer; its status code and trigger.
    std::pair<int, QString> next()
    {
        if (!QTest::qWaitFor([this] { return spy.count() > taken; }, kWaitMs))
            return {INT_MIN, QStringLiteral("(no answer)")};
        const QList<QVariant> args = spy.at(taken++);
        return {args.at(0).value<Status>().code, args.at(1).toString()};
    }
};

} // namespace

class TestGlobalShortcutsPortal : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeGlobalShortcutsPortal> fake;

    void startFake()
    {
        fake = std::make_unique<FakeGlobalShortcutsPortal>();
        QVERIFY2(fake->isRegistered(), "the fake portal could not take its name on the session bus");
    }

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<voxendo::Status>(); }
    void init()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no D-Bus session bus: run the tests in scripts/test-session.sh");
        startFake();
    }
    void cleanup() { fake.reset(); }

    void registration_data()
    {
        QTest::addColumn<bool>("bindInCreateSession");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("assigned");
        QTest::addColumn<uint>("createResponse");
        QTest::addColumn<uint>("bindResponse");
        QTest::addColumn<bool>("expectBind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("trigger");

        const int refused = HotkeyBackend::HotkeyRefused;
        // Plasma binds in CreateSession; a BindShortcuts would open System Settings.
        QTest::newRow("bound by CreateSession, the desktop's own key")
            << true << true << "Ctrl+Alt+D" << 0u << 0u << false << 0 << "Ctrl+Alt+D";
        QTest::newRow("bound by BindShortcuts") << false << true << "Alt+Space" << 0u << 0u << true << 0 << "Alt+Space";
        QTest::newRow("key held by another program") << true << true << "" << 0u << 0u << false << refused << "";
        QTest::newRow("BindShortcuts lists nothing") << false << false << "" << 0u << 0u << true << refused << "";
        QTest::newRow("BindShortcuts cancelled") << false << true << "Alt+Space" << 0u << 1u << true << refused << "";
        QTest::newRow("CreateSession denied") << true << true << "Alt+Space" << 2u << 0u << false << refused << "";
    }

    void registration()
    {
        QFETCH(bool, bindInCreateSession);
        QFETCH(bool, listed);
        QFETCH(QString, assigned);
        QFETCH(uint, createResponse);
        QFETCH(uint, bindResponse);
        QFETCH(bool, expectBind);
        QFETCH(int, code);
        QFETCH(QString, trigger);
        fake->bindInCreateSession = bindInCreateSession;
        fake->assignedTrigger = listed ? std::optional<QString>(assigned) : std::nullopt;
        fake->createResponse = createResponse;
        fake->bindResponse = bindResponse;

        GlobalShortcutsPortal backend(fakeOptions());
        QCOMPARE(backend.route(), HotkeyBackend::Route::Portal);
        Answers answers(backend);
        QCOMPARE(backend.registerHotkey(kAltSpace).code, HotkeyBackend::HotkeyPending);
        QCOMPARE(answers.next(), std::make_pair(code, trigger));

        const QString asked = QStringLiteral("toggle-dictation {description=Start or stop dictation, "
                                             "preferred_trigger=ALT+space}");
        QCOMPARE(fake->createOptions.size(), 1);
        QCOMPARE(fake->createOptions[0].value(QStringLiteral("session_handle_token")).toString(),
                 QStringLiteral("voxendo"));
        QCOMPARE(describe(fake->createOptions[0].value(QStringLiteral("shortcuts")).value<QList<PortalShortcut>>()),
                 asked);
        QCOMPARE(fake->methods.contains(QStringLiteral("BindShortcuts")), expectBind);
        if (expectBind)
            QCOMPARE(describe(fake->boundShortcuts.value(0)), asked);
        // A refusal leaves no session behind, except an empty key: a key set later in the desktop's
        // settings must still reach us.
        const bool keepsSession = code == 0 || (listed && createResponse == 0 && bindResponse == 0);
        QTRY_COMPARE_WITH_TIMEOUT(fake->sessionHandle.isEmpty(), !keepsSession, kWaitMs);
        QCOMPARE(answers.spy.count(), 1);
    }

    // Presses of our shortcut in our session arrive; other ids, other sessions and presses after
    // letting go (the recorder capturing keys) do not.
    void presses()
    {
        GlobalShortcutsPortal backend(fakeOptions());
        Answers answers(backend);
        QSignalSpy pressed(&backend, &HotkeyBackend::pressed);
        QSignalSpy released(&backend, &GlobalShortcutsPortal::released);
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next().first, 0);
        const QString first = fake->sessionHandle;

        fake->activate(QStringLiteral("another-shortcut"));
        fake->activate(kId, QStringLiteral("/org/freedesktop/portal/desktop/session/1_1/someone_else"));
        fake->activate(kId);
        fake->activate(kId); // the held chord repeating
        fake->activate(kId);
        fake->deactivate(kId);
        QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, kWaitMs);
        QCOMPARE(pressed.count(), 1);
        fake->activate(kId); // pressed again after letting go
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 2, kWaitMs);
        fake->deactivate(kId);
        QTRY_COMPARE_WITH_TIMEOUT(released.count(), 2, kWaitMs);

        backend.unregisterHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(fake->methods.contains(QStringLiteral("Session.Close")), kWaitMs);
        fake->activate(kId, first); // late, from the closed session
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next().first, 0);
        fake->activate(kId);
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 3, kWaitMs);
        QCOMPARE(fake->createOptions.size(), 2);
    }

    // The desktop changes its mind later: a rebinding in its settings, the session closed, the
    // portal leaving the bus and coming back.
    void laterChanges()
    {
        GlobalShortcutsPortal backend(fakeOptions());
        Answers answers(backend);
        QSignalSpy pressed(&backend, &HotkeyBackend::pressed);
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next(), std::make_pair(0, QStringLiteral("Alt+Space")));

        fake->changeTrigger(kId, QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(answers.next(), std::make_pair(0, QStringLiteral("Ctrl+Shift+K")));
        fake->changeTrigger(kId, QString());
        QCOMPARE(answers.next(), std::make_pair(int(HotkeyBackend::HotkeyRefused), QString()));
        fake->changeTrigger(kId, QStringLiteral("Ctrl+Shift+K"));
        QCOMPARE(answers.next().first, 0);

        const QString closed = fake->sessionHandle;
        fake->closeSession();
        QCOMPARE(answers.next().first, int(HotkeyBackend::HotkeyRefused));
        fake->activate(kId, closed);

        // Back through a new registration, then the portal goes away and comes back by itself.
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next().first, 0);
        fake.reset();
        QCOMPARE(answers.next().first, int(HotkeyBackend::HotkeyRefused));
        startFake();
        QCOMPARE(answers.next(), std::make_pair(0, QStringLiteral("Alt+Space")));
        QCOMPARE(fake->createOptions.size(), 1);
        fake->activate(kId);
        QTRY_COMPARE_WITH_TIMEOUT(pressed.count(), 1, kWaitMs);
    }

    // Re-recording asks for the new chord in a new session; a register-unregister-register burst
    // faster than the portal's answers ends with exactly one session and one answer.
    void reRecording()
    {
        GlobalShortcutsPortal backend(fakeOptions());
        Answers answers(backend);
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next().first, 0);
        backend.unregisterHotkey();
        fake->assignedTrigger = QStringLiteral("Ctrl+Shift+D");
        backend.registerHotkey(kCtrlShiftD);
        QCOMPARE(answers.next(), std::make_pair(0, QStringLiteral("Ctrl+Shift+D")));
        QCOMPARE(fake->methods, QStringList({"CreateSession", "Session.Close", "CreateSession"}));
        QCOMPARE(fake->createOptions[1]
                     .value(QStringLiteral("shortcuts"))
                     .value<QList<PortalShortcut>>()
                     .value(0)
                     .properties.value(QStringLiteral("preferred_trigger"))
                     .toString(),
                 QStringLiteral("CTRL+SHIFT+d"));

        fake->methods.clear();
        backend.unregisterHotkey();
        backend.registerHotkey(kAltSpace);
        backend.unregisterHotkey();
        fake->assignedTrigger = QStringLiteral("Alt+Space");
        backend.registerHotkey(kAltSpace);
        QCOMPARE(answers.next(), std::make_pair(0, QStringLiteral("Alt+Space")));
        // Every session created was closed again but the last one.
        QTRY_COMPARE_WITH_TIMEOUT(fake->methods.count(QStringLiteral("Session.Close")),
                                  fake->methods.count(QStringLiteral("CreateSession")), kWaitMs);
        QVERIFY(!fake->sessionHandle.isEmpty());
        QCOMPARE(answers.spy.count(), 3); // one per registration that was still wanted

    }

    void offeredVersion_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<uint>("version");
        QTest::newRow("offered") << true << 1u;
        QTest::newRow("portal without the interface") << true << 0u;
        QTest::newRow("no portal") << false << 0u;
    }

    void offeredVersion()
    {
        QFETCH(bool, portal);
        QFETCH(uint, version);
        fake->version = version;
        if (!portal)
            fake.reset();
        // The probe blocks; the fake answers from this thread's event loop.
        QFuture<uint> offered = QtConcurrent::run([] {
            return GlobalShortcutsPortal::offeredVersion(
                QDBusConnection::sessionBus(), QString::fromLatin1(FakeGlobalShortcutsPortal::kService), kWaitMs);
        });
        QTRY_VERIFY_WITH_TIMEOUT(offered.isFinished(), kWaitMs * 2);
        QCOMPARE(offered.result(), version);
    }

    // The console line comes with the desktop's answer and names the key it really bound.
    // Hold to talk through the portal: the desktop's Activated starts the take and Deactivated
    // after a hold ends it, the key's repeats in between are no presses; a quick pair toggles.
    // Holds are measured with the desktop's timestamps, here far from the real gaps.
    void holdToTalk()
    {
        QTemporaryDir dir;
        Config config(dir.filePath(QStringLiteral("settings.ini")));
        HotkeyManager manager(std::make_unique<GlobalShortcutsPortal>(fakeOptions()), &config);
        manager.setHoldToTalk(true);
        auto recorder = std::make_shared<FakeDictationRecorder>();
        auto transcriber = std::make_shared<FakeDictationTranscriber>();
        AppState app(DictationCollaborators{recorder, transcriber, std::make_shared<FakeDictationAccount>(true),
                                            std::make_shared<FakeDictationKeyStore>(),
                                            std::make_shared<RecordingDictationInjector>()});
        app.followShortcut(manager);
        QSignalSpy releases(&manager, &HotkeyManager::hotKeyReleased);
        // Connected after the controller: runs once the controller has handled the release.
        int releasesHandled = 0;
        connect(&manager, &HotkeyManager::hotKeyReleased, &app, [&] { ++releasesHandled; }, Qt::QueuedConnection);
        manager.registerHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);

        fake->activate(kId, {}, 10000);
        fake->activate(kId, {}, 10030); // the held chord repeating
        fake->activate(kId, {}, 10060);
        QTRY_VERIFY_WITH_TIMEOUT(app.isRecording(), kWaitMs);
        fake->deactivate(kId, 12000);
        QTRY_COMPARE_WITH_TIMEOUT(releasesHandled, 1, kWaitMs);
        QCOMPARE(releases.at(0).at(0).toLongLong(), 2000);
        QCOMPARE(recorder->startCount, 1);
        QCOMPARE(recorder->stopCount, 1);
        QCOMPARE(app.phase(), AppState::Phase::Stopping);
        recorder->finish(std::nullopt); // no file: back to idle at once
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), AppState::Phase::Idle, kWaitMs);

        // A tap starts a take that outlives it; the next tap stops it.
        fake->activate(kId, {}, 20000);
        fake->deactivate(kId, 20100);
        QTRY_COMPARE_WITH_TIMEOUT(releasesHandled, 2, kWaitMs);
        QCOMPARE(releases.at(1).at(0).toLongLong(), 100);
        QVERIFY(app.isRecording());
        QCOMPARE(recorder->startCount, 2);
        QCOMPARE(recorder->stopCount, 1);
        fake->activate(kId, {}, 30000);
        fake->deactivate(kId, 30050);
        QTRY_COMPARE_WITH_TIMEOUT(releasesHandled, 3, kWaitMs);
        QCOMPARE(recorder->startCount, 2);
        QCOMPARE(recorder->stopCount, 2);
        QVERIFY(!app.isRecording());
    }

    void managerLines_data()
    {
        QTest::addColumn<QString>("assigned");
        QTest::addColumn<QString>("line");
        QTest::newRow("as asked") << "Alt+Space" << "Hotkey registered: Alt + Space";
        QTest::newRow("the desktop's own")
            << "Ctrl+Alt+D" << "Hotkey registered: Ctrl+Alt+D (the desktop's choice; asked for Alt + Space)";
    }

    void managerLines()
    {
        QFETCH(QString, assigned);
        QFETCH(QString, line);
        fake->assignedTrigger = assigned;
        QTemporaryDir dir;
        Config config(dir.filePath(QStringLiteral("settings.ini")));
        ConsoleCapture console;
        HotkeyManager manager(std::make_unique<GlobalShortcutsPortal>(fakeOptions()), &config);
        QCOMPARE(manager.route(), QStringLiteral("portal"));
        manager.registerHotKey();
        QVERIFY(manager.isPending());
        QVERIFY(console.lines().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(manager.activeTrigger(), assigned);
        QVERIFY(!manager.isPending());
    }
};

QTEST_GUILESS_MAIN(TestGlobalShortcutsPortal)
#include "tst_globalshortcutsportal.moc"
