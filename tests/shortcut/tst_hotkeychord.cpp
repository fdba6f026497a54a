// The seam between the stored shortcut and the hot-key backends: the neutral chord a shortcut
// becomes, the portal trigger string of a chord, and the X11 tables that turn a chord into
// keysyms and modifier bits. One walk over every key checks that each unit leads to the others.
#include "platform/hotkeybackend.h"
#include "platform/nativekeys.h"
#include "platform/shortcuttrigger.h"
#include "platform/x11/x11keys.h"
#include "shortcut/hotkeyshortcut.h"
#include "shortcut/keytables.h"

#include <QSet>
#include <QTest>

#include <X11/Xlib.h>
#undef Status

using namespace voxendo;
using platform::HotkeyChord;

namespace {
constexpr quint32 Cmd = HotkeyShortcut::cmdKey;
constexpr quint32 Shift = HotkeyShortcut::shiftKey;
constexpr quint32 Option = HotkeyShortcut::optionKey;
constexpr quint32 Control = HotkeyShortcut::controlKey;
} // namespace

namespace voxendo::platform {
char *toString(const HotkeyChord &chord)
{
    return QTest::toString(QStringLiteral("key 0x%1, modifiers 0x%2")
                               .arg(int(chord.key), 0, 16)
                               .arg(chord.modifiers.toInt(), 0, 16));
}
} // namespace voxendo::platform

class TestHotkeyChord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toChord_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("qtModifiers");

        QTest::newRow("default Alt+Space") << 49u << Option << int(Qt::Key_Space)
                                           << Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("Ctrl+Shift+D") << 2u << (Control | Shift) << int(Qt::Key_D)
                                      << (Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("all four + A") << 0u << (Cmd | Shift | Option | Control) << int(Qt::Key_A)
                                      << (Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
        // Bits the Carbon mask has beyond the four (Caps Lock, ...) are not held keys.
        QTest::newRow("foreign bits dropped") << 40u << (Control | Shift | 1u | 0x10000u) << int(Qt::Key_K)
                                              << (Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("F6 alone") << 97u << 0u << int(Qt::Key_F6) << Qt::KeyboardModifiers();
        QTest::newRow("F13, no name of its own") << 105u << 0u << int(Qt::Key_F13) << Qt::KeyboardModifiers();
        // The Mac "Delete" is the PC Backspace, "Forward Delete" the PC Delete.
        QTest::newRow("Delete is Backspace") << 51u << Control << int(Qt::Key_Backspace)
                                             << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Forward Delete is Delete") << 117u << Control << int(Qt::Key_Delete)
                                                  << Qt::KeyboardModifiers(Qt::ControlModifier);
        // The keypad shares Qt's keys with the main block and is told apart by the keypad flag.
        QTest::newRow("keypad 1") << 83u << Cmd << int(Qt::Key_1) << (Qt::MetaModifier | Qt::KeypadModifier);
        QTest::newRow("main 1") << 18u << Cmd << int(Qt::Key_1) << Qt::KeyboardModifiers(Qt::MetaModifier);
        QTest::newRow("keypad Enter") << 76u << Control << int(Qt::Key_Enter)
                                      << (Qt::ControlModifier | Qt::KeypadModifier);
        QTest::newRow("unknown key code") << 200u << Option << int(Qt::Key_unknown)
                                          << Qt::KeyboardModifiers(Qt::AltModifier);
    }

    void toChord()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, modifiers);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, qtModifiers);
        QCOMPARE((HotkeyShortcut{keyCode, modifiers}.toChord()), (HotkeyChord{Qt::Key(key), qtModifiers}));
    }

    void portalTrigger_data()
    {
        QTest::addColumn<HotkeyShortcut>("shortcut");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("default") << HotkeyShortcut{49, Option} << "ALT+space";
        QTest::newRow("Ctrl+Shift+D, unshifted symbol") << HotkeyShortcut{2, Control | Shift} << "CTRL+SHIFT+d";
        QTest::newRow("modifier order") << HotkeyShortcut{0, Cmd | Shift | Option | Control} << "CTRL+ALT+SHIFT+LOGO+a";
        QTest::newRow("Super+7") << HotkeyShortcut{26, Cmd} << "LOGO+7";
        QTest::newRow("F6 alone") << HotkeyShortcut{97, 0} << "F6";
        QTest::newRow("F20") << HotkeyShortcut{90, Control} << "CTRL+F20";
        QTest::newRow("Backspace") << HotkeyShortcut{51, Control} << "CTRL+BackSpace";
        QTest::newRow("Return") << HotkeyShortcut{36, Option} << "ALT+Return";
        QTest::newRow("grave") << HotkeyShortcut{50, Control} << "CTRL+grave";
        QTest::newRow("minus") << HotkeyShortcut{27, Control} << "CTRL+minus";
        QTest::newRow("Page Up") << HotkeyShortcut{116, Shift} << "SHIFT+Page_Up";
        QTest::newRow("keypad 1") << HotkeyShortcut{83, Control} << "CTRL+KP_1";
        QTest::newRow("keypad Enter") << HotkeyShortcut{76, Option} << "ALT+KP_Enter";
        QTest::newRow("keypad minus") << HotkeyShortcut{78, Option} << "ALT+KP_Subtract";
        QTest::newRow("no key") << HotkeyShortcut{200, Option} << QString();
    }

    void portalTrigger()
    {
        QFETCH(HotkeyShortcut, shortcut);
        QFETCH(QString, trigger);
        QCOMPARE(platform::portalTrigger(shortcut.toChord()), trigger);
    }

    // Every key the shortcut can hold, through every unit: its chord has an X11 key whose keysym
    // is the one the trigger names, and the native symbol and position a key event reports for
    // it lead back to the same key code. A typo in any of the three tables breaks a round trip.
    void everyKeyThroughEveryUnit()
    {
        QSet<quint32> keyCodes;
        QSet<const platform::x11keys::KeyEntry *> x11Used;
        for (const keytables::KeyEntry &e : keytables::entries()) {
            const QString what = QStringLiteral("key code %1").arg(e.keyCode);
            QVERIFY2(!keyCodes.contains(e.keyCode), qPrintable(what));
            keyCodes.insert(e.keyCode);

            const HotkeyChord chord = HotkeyShortcut{e.keyCode, Control}.toChord();
            const bool keypad = chord.modifiers.testFlag(Qt::KeypadModifier);
            QCOMPARE(keypad, e.keypad);
            const platform::x11keys::KeyEntry *x11 = platform::x11keys::entryForQtKey(chord.key, keypad);
            QVERIFY2(x11, qPrintable(what));
            x11Used.insert(x11);

            const QString name = platform::xkbKeysymName(chord.key, keypad);
            QVERIFY2(!name.isEmpty(), qPrintable(what));
            QCOMPARE(quint32(XStringToKeysym(qPrintable(name))), x11->keysym);

            const platform::NeutralKey neutral{chord.key, keypad};
            QCOMPARE(platform::keyForNativeSymbol(x11->keysym), neutral);
            QCOMPARE(platform::keyForNativePosition(x11->scanCode), neutral);
            const Qt::KeyboardModifiers flags = keypad ? Qt::KeypadModifier : Qt::NoModifier;
            QCOMPARE(keytables::keyCodeForKeyEvent(chord.key, flags), e.keyCode);
            QCOMPARE(keytables::keyCodeForKeyEvent(Qt::Key_unknown, flags, x11->scanCode), e.keyCode);
        }
        // No X11 key that the shortcut cannot reach.
        QCOMPARE(x11Used.size(), qsizetype(platform::x11keys::entries().size()));
    }

    void x11ModifierState_data()
    {
        using namespace platform::x11keys;
        QTest::addColumn<quint32>("state");
        QTest::addColumn<Qt::KeyboardModifiers>("qt");
        QTest::newRow("Super + Caps Lock") << quint32(Mod4Bit | LockBit) << Qt::KeyboardModifiers(Qt::MetaModifier);
        QTest::newRow("Alt + NumLock") << quint32(Mod1Bit | Mod2Bit) << Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("Ctrl + Shift") << quint32(ControlBit | ShiftBit) << (Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("all four") << quint32(Mod4Bit | Mod1Bit | ControlBit | ShiftBit)
                                  << (Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
    }

    void x11ModifierState()
    {
        using namespace platform::x11keys;
        QFETCH(quint32, state);
        QFETCH(Qt::KeyboardModifiers, qt);
        QCOMPARE(qtFromState(state), qt);
        // Lock bits are never part of a grab's own state; the keypad flag is the key, not a bit.
        QCOMPARE(stateFromQt(qt | Qt::KeypadModifier), state & ~quint32(LockBit | Mod2Bit));
    }
};

QTEST_MAIN(TestHotkeyChord)
#include "tst_hotkeychord.moc"
