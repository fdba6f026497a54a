// The global shortcut through Plasma's GlobalShortcuts portal, in the headless KWin session:
// the binding lands in the shortcut daemon's configuration, a chord pressed on the keyboard
// reaches the manager, re-recording moves it to the new chord, and letting go (the recorder
// capturing keys) stops the presses. A key the desktop does not hold reaches the focused window
// instead, which is how the test sees that a chord is free.
#include "common/config.h"
#include "shortcut/hotkeymanager.h"
#include "support/testsession.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace voxendo;

namespace {

constexpr int kWaitMs = 30000;
// evdev key codes
constexpr int kLeftCtrl = 29, kLeftShift = 42, kLeftAlt = 56, kSpace = 57, kD = 32;
const HotkeyShortcut kCtrlShiftD{2, HotkeyShortcut::controlKey | HotkeyShortcut::shiftKey};

// The active key of our shortcut in the daemon's file, as "Alt+Space"; empty when not there.
QString storedKey()
{
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/kglobalshortcutsrc"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inSection = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inSection = line == QLatin1String("[voxendo]");
        else if (inSection && line.startsWith(QLatin1String("toggle-dictation=")))
            return line.mid(int(qstrlen("toggle-dictation="))).section(QLatin1Char(','), 0, 0);
    }
    return {};
}

bool press(const QList<int> &codes)
{
    QStringList args{QStringLiteral("--chord")};
    for (int code : codes)
        args << QString::number(code);
    QProcess tool;
    tool.start(QStringLiteral(VOXENDO_WLKEYS), args);
    if (!tool.waitForFinished(kWaitMs) || tool.exitCode() != 0) {
        qWarning().noquote() << "voxendo_wlkeys:" << tool.readAllStandardError();
        return false;
    }
    return true;
}

// A focused window that records the chords it gets (modifier keys alone left out).
class KeyWindow : public QRasterWindow
{
public:
    QStringList chords; // as QKeySequence names them: "Alt+Space"

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white); }
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
            return;
        default:
            chords.append(QKeySequence(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())))
                              .toString());
        }
    }
};

} // namespace

class TestGlobalShortcutsKWin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("VOXENDO_TEST_WAYLAND") != QLatin1String("kwin")) {
            const char *missing = "needs the headless KWin session (VOXENDO_TEST_SESSION=kwin scripts/test-session.sh)";
            if (test::runningInCi())
                QFAIL(missing);
            QSKIP(missing);
        }
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    }

    void bindPressRebindRelease()
    {
        KeyWindow window;
        window.resize(300, 200);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.isActive(), kWaitMs);
        const QString altSpace = QStringLiteral("Alt+Space");
        const QString ctrlShiftD = QStringLiteral("Ctrl+Shift+D");

        Config config(m_dir.filePath(QStringLiteral("settings.ini")));
        HotkeyManager manager(platform::createHotkeyBackend(), &config);
        QCOMPARE(manager.route(), QStringLiteral("portal"));
        QSignalSpy presses(&manager, &HotkeyManager::hotKeyPressed);

        manager.registerHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);
        QCOMPARE(manager.activeTrigger(), QStringLiteral("Alt+Space"));
        QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("Alt+Space"), kWaitMs);
        QVERIFY(press({kLeftAlt, kSpace}));
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), 1, kWaitMs);

        // Plasma keeps a key it stored for the component; re-recording must still move it.
        manager.updateShortcut(kCtrlShiftD);
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);
        QCOMPARE(manager.activeTrigger(), QStringLiteral("Ctrl+Shift+D"));
        QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("Ctrl+Shift+D"), kWaitMs);
        QVERIFY(press({kLeftAlt, kSpace})); // the old chord is free again: the window gets it
        QTRY_COMPARE_WITH_TIMEOUT(window.chords, QStringList{altSpace}, kWaitMs);
        QVERIFY(press({kLeftCtrl, kLeftShift, kD}));
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), 2, kWaitMs);

        // While the recorder captures, the chord reaches the focused window and toggles nothing.
        // The desktop lets go of the key once it has closed the session, which it does not
        // announce: press until the window gets the chord; presses before that must not count.
        manager.unregisterHotKey();
        for (int attempt = 0; attempt < 60 && window.chords.size() < 2; ++attempt) {
            QVERIFY(press({kLeftCtrl, kLeftShift, kD}));
            (void)QTest::qWaitFor([&] { return window.chords.size() >= 2; }, 500);
        }
        QCOMPARE(window.chords, QStringList({altSpace, ctrlShiftD}));
        QCOMPARE(presses.count(), 2);
        manager.registerHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);
        QCOMPARE(manager.activeTrigger(), QStringLiteral("Ctrl+Shift+D"));
        QVERIFY(press({kLeftCtrl, kLeftShift, kD}));
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), 3, kWaitMs);

        // Back to the default (also what the next test in this session expects).
        manager.updateShortcut(HotkeyShortcut::defaultShortcut());
        QTRY_VERIFY_WITH_TIMEOUT(manager.isRegistered(), kWaitMs);
        QCOMPARE(manager.activeTrigger(), QStringLiteral("Alt+Space"));
        QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("Alt+Space"), kWaitMs);
        QVERIFY(press({kLeftAlt, kSpace}));
        QTRY_COMPARE_WITH_TIMEOUT(presses.count(), 4, kWaitMs);
        QCOMPARE(window.chords.size(), 2);
    }
};

QTEST_MAIN(TestGlobalShortcutsKWin)
#include "tst_globalshortcuts_kwin.moc"
