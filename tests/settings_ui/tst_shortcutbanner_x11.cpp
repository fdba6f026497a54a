// A shortcut that another X client holds, on the real X server with the real key grab: the Home
// banner and the tray tooltip say so, the banner offers a chord a trial grab found free, and its
// button makes that chord the shortcut, grabbed and stored.
#include "app/application.h"
#include "common/config.h"
#include "dictation/appstate.h"
#include "platform/hotkeybackend.h"
#include "shortcut/hotkeymanager.h"
#include "support/testsession.h"
#include "uiharness.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

// Another application on the same X server, holding Alt+Space for itself.
class OtherXClient
{
public:
    OtherXClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherXClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display; }

    // The X error code of the grab, or 0.
    int grab(KeySym key, unsigned modifiers)
    {
        s_error = 0;
        XErrorHandler previous = XSetErrorHandler(&record);
        XGrabKey(m_display, XKeysymToKeycode(m_display, key), modifiers, DefaultRootWindow(m_display),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return s_error;
    }

private:
    static int record(Display *, XErrorEvent *event)
    {
        s_error = event->error_code;
        return 0;
    }
    static inline int s_error = 0;
    Display *m_display;
};

} // namespace

class TestShortcutBannerX11 : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::X11);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        prepareUiTest();
        m = &UiManagers::install(platform::createHotkeyBackend());
    }

    void takenShortcutIsReplacedByTheSuggestion()
    {
        OtherXClient other;
        QVERIFY(other.isOpen());
        QCOMPARE(other.grab(XK_space, Mod1Mask), 0);

        m->reset(); // registers Alt+Space, which the other client holds
        QCOMPARE(m->hotkeys->route(), QStringLiteral("x11"));
        QVERIFY(!m->hotkeys->isRegistered());
        QCOMPARE(m->hotkeys->failureReason(), QStringLiteral("Alt + Space is taken by another program"));
        const HotkeyShortcut ctrlAltSpace{49, HotkeyShortcut::controlKey | HotkeyShortcut::optionKey};
        QVERIFY(m->hotkeys->hasSuggestion());
        QCOMPARE(m->hotkeys->suggestedShortcut(), ctrlAltSpace);

        Application::Steps steps;
        steps.routes = m->routes;
        steps.windowDelay = std::chrono::hours(1);
        Application shell(m->appState, steps);
        shell.start();
        QCOMPARE(shell.statusItem()->toolTip(),
                 QStringLiteral("Voxendo \u2014 shortcut not active: Alt + Space is taken by another program"));

        ViewHarness home;
        QVERIFY(home.load(QStringLiteral("HomeView.qml"), QSize(800, 900)));
        QQuickItem *banner = home.findVisible("shortcutBanner");
        QVERIFY(banner);
        QCOMPARE(banner->property("title").toString(), QStringLiteral("Shortcut Not Active"));
        QCOMPARE(banner->property("message").toString(), QStringLiteral("Alt + Space is taken by another program."));
        QCOMPARE(text(home.findVisible("shortcutBannerButton")), QStringLiteral("Use Ctrl + Alt + Space"));

        QVERIFY(home.click("shortcutBannerButton"));
        QVERIFY(m->hotkeys->isRegistered());
        QCOMPARE(m->hotkeys->currentShortcut(), ctrlAltSpace);
        QCOMPARE(HotkeyShortcut::load(*m->hotkeyConfig), std::optional(ctrlAltSpace));
        QTRY_VERIFY(!home.findVisible("shortcutBanner"));
        QCOMPARE(shell.statusItem()->toolTip(), QStringLiteral("Voxendo"));
        // Grabbed for real: the chord typed on the keyboard reaches us.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+space")}), 0);
        QTRY_COMPARE(m->hotKeyPresses, 1);

        m->hotkeys->updateShortcut(HotkeyShortcut::defaultShortcut());
    }
};

QTEST_MAIN(TestShortcutBannerX11)
#include "tst_shortcutbanner_x11.moc"
