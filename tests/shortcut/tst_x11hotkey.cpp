// The global shortcut on a real X server (the test session's Xvfb; its openbox binds no keys):
// grabs, presses typed through XTest, lock keys, autorepeat, and a chord another client holds.
#include "common/config.h"
#include "common/settingsfile.h"
#include "platform/x11/x11hotkeybackend.h"
#include "settings_ui/languagesettings.h"
#include "shortcut/hotkeymanager.h"
#include "shortcut/keytables.h"
#include "support/capture.h"
#include "support/testsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

using namespace voxendo;
using namespace voxendo::test;

namespace {

// A second X client: types chords through XTest and holds grabs of its own.
class XClient
{
public:
    XClient()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~XClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display; }

    void down(KeySym key) { fake(key, true); }
    void up(KeySym key) { fake(key, false); }

    // Presses the keys in order and releases them in reverse.
    void type(std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            down(k);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            up(*it);
    }

    void setLocks(unsigned mask, bool on)
    {
        XkbLockModifiers(m_display, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(m_display, False);
    }

    // Grabs on the root window like another application would; the X error code, or 0.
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
    void ungrab(KeySym key, unsigned modifiers)
    {
        XUngrabKey(m_display, XKeysymToKeycode(m_display, key), modifiers, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }
    // Whether another client holds `key` with `modifiers`: our own grab of it is refused.
    bool heldElsewhere(KeySym key, unsigned modifiers)
    {
        const int error = grab(key, modifiers);
        if (!error)
            ungrab(key, modifiers);
        return error == BadAccess;
    }

    Display *display() const { return m_display; }

private:
    void fake(KeySym key, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), press, CurrentTime);
        XSync(m_display, False);
    }
    static int record(Display *, XErrorEvent *event)
    {
        s_error = event->error_code;
        return 0;
    }
    static inline int s_error = 0;
    Display *m_display;
};

constexpr unsigned NumLock = Mod2Mask; // Xvfb's keymap

// The real backend, noting each chord the manager asks it for.
class RecordingX11Backend final : public platform::HotkeyBackend
{
public:
    RecordingX11Backend()
    {
        connect(&m_real, &HotkeyBackend::pressed, this, &HotkeyBackend::pressed);
    }
    voxendo::Status registerHotkey(const platform::HotkeyChord &chord) override
    {
        asked.append(chord);
        return m_real.registerHotkey(chord);
    }
    void unregisterHotkey() override { m_real.unregisterHotkey(); }

    QList<platform::HotkeyChord> asked;

private:
    platform::X11HotkeyBackend m_real;
};

} // namespace

class TestX11Hotkey : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<XClient> m_client;
    std::unique_ptr<Config> m_config;

    std::unique_ptr<HotkeyManager> makeManager()
    {
        return std::make_unique<HotkeyManager>(platform::createHotkeyBackend(), m_config.get());
    }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::X11);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_client = std::make_unique<XClient>();
        QVERIFY(m_client->isOpen());
    }

    void init()
    {
        static int n = 0;
        m_config = std::make_unique<Config>(m_dir.filePath(QStringLiteral("s%1.ini").arg(++n)));
    }

    void cleanup()
    {
        if (m_client)
            m_client->setLocks(LockMask | NumLock, false);
    }

    void defaultShortcutPressesWhateverTheLocks()
    {
        ConsoleCapture console;
        auto manager = makeManager();
        QSignalSpy presses(manager.get(), &HotkeyManager::hotKeyPressed);
        manager->registerHotKey();
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Alt + Space"});

        m_client->type({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses.size(), 1);
        m_client->setLocks(NumLock, true);
        m_client->type({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses.size(), 2);
        m_client->setLocks(LockMask, true);
        m_client->type({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses.size(), 3);
        m_client->setLocks(NumLock, false);
        m_client->type({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses.size(), 4);
        // Space alone, or with another modifier, is not the chord.
        m_client->type({XK_space});
        m_client->type({XK_Control_L, XK_space});
        m_client->type({XK_Alt_L, XK_space}); // in order after the two above
        QTRY_COMPARE(presses.size(), 5);
        QTest::qWait(50);
        QCOMPARE(presses.size(), 5);
    }

    // Holding the chord must not toggle dictation on and off at the autorepeat rate.
    void heldChordPressesOnce()
    {
        auto manager = makeManager();
        QSignalSpy presses(manager.get(), &HotkeyManager::hotKeyPressed);
        manager->registerHotKey();

        unsigned delay = 0, interval = 0;
        XkbGetAutoRepeatRate(m_client->display(), XkbUseCoreKbd, &delay, &interval);
        XkbSetAutoRepeatRate(m_client->display(), XkbUseCoreKbd, 50, 20);
        XSync(m_client->display(), False);

        // The backend notes each repeat it drops: proof that the server did repeat.
        QLoggingCategory::setFilterRules(QStringLiteral("com.voxendo.app.Platform.debug=true"));
        LogCapture log;
        m_client->down(XK_Alt_L);
        m_client->down(XK_space);
        QTest::qWait(400); // ~17 repeats at this rate
        m_client->up(XK_space);
        m_client->up(XK_Alt_L);
        m_client->type({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses.size(), 2);
        QTest::qWait(50);
        QCOMPARE(presses.size(), 2);
        QLoggingCategory::setFilterRules({});
        QVERIFY(log.messages("com.voxendo.app.Platform").count("hot key autorepeat ignored") > 5);

        XkbSetAutoRepeatRate(m_client->display(), XkbUseCoreKbd, delay, interval);
        XSync(m_client->display(), False);
    }

    // A release is measured with the server's timestamps: a process too busy to read the press
    // before the release has come still learns how long the key was down.
    void releaseCarriesTheServerTime()
    {
        platform::X11HotkeyBackend backend;
        QSignalSpy pressed(&backend, &platform::HotkeyBackend::pressed);
        QSignalSpy released(&backend, &platform::HotkeyBackend::released);
        QVERIFY(backend.registerHotkey({Qt::Key_Space, Qt::AltModifier}).ok());

        Display *display = m_client->display();
        const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        const KeyCode space = XKeysymToKeycode(display, XK_space);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XTestFakeKeyEvent(display, space, True, CurrentTime);
        // The server holds this client back for the delay, and XSync waits for it: this thread
        // reads nothing meanwhile, and then finds press and release together.
        XTestFakeKeyEvent(display, space, False, 700);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);

        QTRY_COMPARE(released.size(), 1);
        QCOMPARE(pressed.size(), 1);
        const qint64 heldMs = released.at(0).at(0).toLongLong();
        QVERIFY2(heldMs >= 700 && heldMs < 60000, qPrintable(QString::number(heldMs)));
    }

    // The press is read on a thread of its own, and the press hook runs there at once: the
    // microphone is asked for while the main thread is busy. pressed() follows on the main thread.
    void pressHookRunsWhileTheMainThreadIsBusy()
    {
        platform::X11HotkeyBackend backend;
        const std::thread::id mainThread = std::this_thread::get_id();
        QSemaphore hooked;
        std::atomic<bool> hookOnMainThread = true;
        backend.setPressHook([&] {
            hookOnMainThread = std::this_thread::get_id() == mainThread;
            hooked.release();
        });
        std::atomic<bool> pressOnMainThread = false;
        connect(&backend, &platform::HotkeyBackend::pressed, this,
                [&] { pressOnMainThread = std::this_thread::get_id() == mainThread; }, Qt::DirectConnection);
        QSignalSpy pressed(&backend, &platform::HotkeyBackend::pressed);
        QVERIFY(backend.registerHotkey({Qt::Key_Space, Qt::AltModifier}).ok());

        m_client->type({XK_Alt_L, XK_space});
        // This thread runs no events while it waits: the press must come without it.
        QVERIFY(hooked.tryAcquire(1, 60000));
        QVERIFY(!hookOnMainThread);
        QCOMPARE(pressed.size(), 0);
        QTRY_COMPARE(pressed.size(), 1);
        QVERIFY(pressOnMainThread);
    }

    void updateMovesTheGrab()
    {
        auto manager = makeManager();
        QSignalSpy presses(manager.get(), &HotkeyManager::hotKeyPressed);
        manager->registerHotKey();

        ConsoleCapture console;
        manager->updateShortcut({2, 4608}); // Control + Shift + D
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Ctrl + Shift + D"});
        const QSettings stored(m_config->fileName(), QSettings::IniFormat);
        QCOMPARE(stored.value("hotkeyKeyCode").toUInt(), 2u);
        QCOMPARE(stored.value("hotkeyModifiers").toUInt(), 4608u);

        m_client->type({XK_Control_L, XK_Shift_L, XK_d});
        QTRY_COMPARE(presses.size(), 1);
        // The old chord typed between two new ones: events arrive in order, so a press of the
        // old one would be counted before the second new one.
        m_client->type({XK_Alt_L, XK_space});
        m_client->type({XK_Control_L, XK_Shift_L, XK_d});
        QTRY_COMPARE(presses.size(), 2);
        QTest::qWait(50);
        QCOMPARE(presses.size(), 2);
        QVERIFY(!m_client->heldElsewhere(XK_space, Mod1Mask));
        QVERIFY(m_client->heldElsewhere(XK_d, ControlMask | ShiftMask | NumLock));

        manager->unregisterHotKey();
        QVERIFY(!m_client->heldElsewhere(XK_d, ControlMask | ShiftMask));
    }

    void chordHeldByAnotherClient()
    {
        QCOMPARE(m_client->grab(XK_d, ControlMask | ShiftMask), 0);
        auto manager = makeManager();
        QSignalSpy presses(manager.get(), &HotkeyManager::hotKeyPressed);
        manager->registerHotKey();

        ConsoleCapture console;
        manager->updateShortcut({2, 4608});
        QCOMPARE(console.lines(), QStringList{"Failed to register hotkey: 10"});
        QVERIFY(!manager->isRegistered());
        QCOMPARE(manager->currentShortcut(), (HotkeyShortcut{2, 4608}));
        // The lock variants that were free are not left behind, nor is the old chord.
        QVERIFY(!m_client->heldElsewhere(XK_d, ControlMask | ShiftMask | NumLock));
        QVERIFY(!m_client->heldElsewhere(XK_space, Mod1Mask));

        // Once the other application lets go, registering again works.
        m_client->ungrab(XK_d, ControlMask | ShiftMask);
        console.clear();
        manager->registerHotKey();
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Ctrl + Shift + D"});
        m_client->type({XK_Control_L, XK_Shift_L, XK_d});
        QTRY_COMPARE(presses.size(), 1);
    }

    // A new keyboard layout moves keys: the chord follows its symbol (Z sits elsewhere on German
    // keyboards) instead of staying on the old key.
    void followsAKeyboardLayoutChange()
    {
        struct RestoreLayout
        {
            ~RestoreLayout() { QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")}); }
        } restore;

        auto manager = makeManager();
        QSignalSpy presses(manager.get(), &HotkeyManager::hotKeyPressed);
        manager->updateShortcut({6, 4608}); // Control + Shift + Z
        QVERIFY(manager->isRegistered());
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("de")}), 0);

        XClient german; // a new connection reads the new keymap
        QTRY_VERIFY(german.heldElsewhere(XK_z, ControlMask | ShiftMask));
        QVERIFY(!german.heldElsewhere(XK_y, ControlMask | ShiftMask)); // the key Z was on
        german.type({XK_Control_L, XK_Shift_L, XK_z});
        QTRY_COMPARE(presses.size(), 1);
    }

    // The settings file exactly as the previous version left it after the user chose Ctrl+Shift+D
    // and German. It still loads that shortcut, which reaches X11 as D with Ctrl+Shift and
    // fires; the language still reads; and storing shortcuts again writes the same text.
    void settingsFileOfThePreviousVersion()
    {
        const QByteArray written = "[General]\n"
                                   "hotkeyKeyCode=2\n"
                                   "hotkeyModifiers=4608\n"
                                   "selectedLanguage=de\n";
        QTemporaryDir config;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QCoreApplication::setOrganizationName(QStringLiteral("Voxendo"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxendo"));
        const QString path = config.filePath(QStringLiteral("Voxendo/Voxendo.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(written);
        file.close();

        QVERIFY(SettingsFile::dropForeignValues(path).isEmpty());
        QCOMPARE(Config::shared().fileName(), path);
        QCOMPARE(LanguageSettings::storedLanguage(), QStringLiteral("de"));

        auto owned = std::make_unique<RecordingX11Backend>();
        RecordingX11Backend *backend = owned.get();
        HotkeyManager manager(std::move(owned), &Config::shared());
        QCOMPARE(manager.currentShortcut(), (HotkeyShortcut{2, 4608}));
        QSignalSpy presses(&manager, &HotkeyManager::hotKeyPressed);
        ConsoleCapture console;
        manager.registerHotKey();
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Ctrl + Shift + D"});
        QCOMPARE(backend->asked,
                 (QList<platform::HotkeyChord>{{Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier}}));
        m_client->type({XK_Control_L, XK_Shift_L, XK_d});
        QTRY_COMPARE(presses.size(), 1);

        manager.updateShortcut(HotkeyShortcut::defaultShortcut());
        manager.updateShortcut({2, 4608});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), written);
    }

    // Every key the tables know reaches a key of the server's keymap: by symbol, or by position
    // where the layout gives it another symbol (F13-F20). Registering again replaces the chord,
    // and destroying the backend lets go of it.
    void everyKnownKeyCanBeGrabbed()
    {
        const quint32 all = HotkeyShortcut::cmdKey | HotkeyShortcut::shiftKey
            | HotkeyShortcut::optionKey | HotkeyShortcut::controlKey;
        {
            platform::X11HotkeyBackend backend;
            for (const keytables::KeyEntry &key : keytables::entries()) {
                const voxendo::Status status = backend.registerHotkey(HotkeyShortcut{key.keyCode, all}.toChord());
                QVERIFY2(status.ok(), qPrintable(QStringLiteral("key code %1: %2").arg(key.keyCode).arg(status.message)));
            }
            QVERIFY(!m_client->heldElsewhere(XK_a, Mod4Mask | Mod1Mask | ShiftMask | ControlMask));
            QCOMPARE(backend.registerHotkey(HotkeyShortcut{0, all}.toChord()).code, 0);
            QVERIFY(m_client->heldElsewhere(XK_a, Mod4Mask | Mod1Mask | ShiftMask | ControlMask));
            // A key code outside the tables (a hand-edited settings file) names no key: refused,
            // and the chord held before is released all the same.
            QCOMPARE(backend.registerHotkey(HotkeyShortcut{200, all}.toChord()).code,
                     platform::HotkeyBackend::HotkeyNoSuchKey);
            QVERIFY(!m_client->heldElsewhere(XK_a, Mod4Mask | Mod1Mask | ShiftMask | ControlMask));
            QCOMPARE(backend.registerHotkey(HotkeyShortcut{0, all}.toChord()).code, 0);
        }
        QVERIFY(!m_client->heldElsewhere(XK_a, Mod4Mask | Mod1Mask | ShiftMask | ControlMask));
    }
};

QTEST_MAIN(TestX11Hotkey)
#include "tst_x11hotkey.moc"
