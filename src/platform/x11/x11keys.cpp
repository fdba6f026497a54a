#include "platform/nativekeys.h"
#include "platform/x11/x11keys.h"

#include <array>

namespace voxendo::platform::x11keys {

namespace {

// Scan codes are Linux input codes + 8, the keycodes of every evdev/libinput X server and of
// Wayland compositors; keysym values are the X11 protocol's (X11/keysymdef.h), which xkbcommon
// shares.
constexpr quint32 sc(quint32 linuxInputCode) { return linuxInputCode + 8; }

constexpr std::array kEntries = {
    // Letters
    KeyEntry{Qt::Key_A, false, 'a', sc(30)},
    KeyEntry{Qt::Key_B, false, 'b', sc(48)},
    KeyEntry{Qt::Key_C, false, 'c', sc(46)},
    KeyEntry{Qt::Key_D, false, 'd', sc(32)},
    KeyEntry{Qt::Key_E, false, 'e', sc(18)},
    KeyEntry{Qt::Key_F, false, 'f', sc(33)},
    KeyEntry{Qt::Key_G, false, 'g', sc(34)},
    KeyEntry{Qt::Key_H, false, 'h', sc(35)},
    KeyEntry{Qt::Key_I, false, 'i', sc(23)},
    KeyEntry{Qt::Key_J, false, 'j', sc(36)},
    KeyEntry{Qt::Key_K, false, 'k', sc(37)},
    KeyEntry{Qt::Key_L, false, 'l', sc(38)},
    KeyEntry{Qt::Key_M, false, 'm', sc(50)},
    KeyEntry{Qt::Key_N, false, 'n', sc(49)},
    KeyEntry{Qt::Key_O, false, 'o', sc(24)},
    KeyEntry{Qt::Key_P, false, 'p', sc(25)},
    KeyEntry{Qt::Key_Q, false, 'q', sc(16)},
    KeyEntry{Qt::Key_R, false, 'r', sc(19)},
    KeyEntry{Qt::Key_S, false, 's', sc(31)},
    KeyEntry{Qt::Key_T, false, 't', sc(20)},
    KeyEntry{Qt::Key_U, false, 'u', sc(22)},
    KeyEntry{Qt::Key_V, false, 'v', sc(47)},
    KeyEntry{Qt::Key_W, false, 'w', sc(17)},
    KeyEntry{Qt::Key_X, false, 'x', sc(45)},
    KeyEntry{Qt::Key_Y, false, 'y', sc(21)},
    KeyEntry{Qt::Key_Z, false, 'z', sc(44)},
    // Digits
    KeyEntry{Qt::Key_0, false, '0', sc(11)},
    KeyEntry{Qt::Key_1, false, '1', sc(2)},
    KeyEntry{Qt::Key_2, false, '2', sc(3)},
    KeyEntry{Qt::Key_3, false, '3', sc(4)},
    KeyEntry{Qt::Key_4, false, '4', sc(5)},
    KeyEntry{Qt::Key_5, false, '5', sc(6)},
    KeyEntry{Qt::Key_6, false, '6', sc(7)},
    KeyEntry{Qt::Key_7, false, '7', sc(8)},
    KeyEntry{Qt::Key_8, false, '8', sc(9)},
    KeyEntry{Qt::Key_9, false, '9', sc(10)},
    // Named keys
    KeyEntry{Qt::Key_Space, false, 0x0020, sc(57)},
    KeyEntry{Qt::Key_Return, false, 0xff0d, sc(28)},
    KeyEntry{Qt::Key_Tab, false, 0xff09, sc(15)},
    KeyEntry{Qt::Key_Backspace, false, 0xff08, sc(14)},
    KeyEntry{Qt::Key_Delete, false, 0xffff, sc(111)},
    KeyEntry{Qt::Key_Escape, false, 0xff1b, sc(1)},
    KeyEntry{Qt::Key_Enter, true, 0xff8d, sc(96)},
    // Punctuation
    KeyEntry{Qt::Key_Minus, false, '-', sc(12)},
    KeyEntry{Qt::Key_Equal, false, '=', sc(13)},
    KeyEntry{Qt::Key_BracketLeft, false, '[', sc(26)},
    KeyEntry{Qt::Key_BracketRight, false, ']', sc(27)},
    KeyEntry{Qt::Key_Backslash, false, '\\', sc(43)},
    KeyEntry{Qt::Key_Semicolon, false, ';', sc(39)},
    KeyEntry{Qt::Key_Apostrophe, false, '\'', sc(40)},
    KeyEntry{Qt::Key_Comma, false, ',', sc(51)},
    KeyEntry{Qt::Key_Period, false, '.', sc(52)},
    KeyEntry{Qt::Key_Slash, false, '/', sc(53)},
    KeyEntry{Qt::Key_QuoteLeft, false, '`', sc(41)},
    // Arrows
    KeyEntry{Qt::Key_Left, false, 0xff51, sc(105)},
    KeyEntry{Qt::Key_Right, false, 0xff53, sc(106)},
    KeyEntry{Qt::Key_Down, false, 0xff54, sc(108)},
    KeyEntry{Qt::Key_Up, false, 0xff52, sc(103)},
    // Navigation (Page Up/Down are Prior/Next in X11)
    KeyEntry{Qt::Key_Home, false, 0xff50, sc(102)},
    KeyEntry{Qt::Key_End, false, 0xff57, sc(107)},
    KeyEntry{Qt::Key_PageUp, false, 0xff55, sc(104)},
    KeyEntry{Qt::Key_PageDown, false, 0xff56, sc(109)},
    // Function keys
    KeyEntry{Qt::Key_F1, false, 0xffbe, sc(59)},
    KeyEntry{Qt::Key_F2, false, 0xffbf, sc(60)},
    KeyEntry{Qt::Key_F3, false, 0xffc0, sc(61)},
    KeyEntry{Qt::Key_F4, false, 0xffc1, sc(62)},
    KeyEntry{Qt::Key_F5, false, 0xffc2, sc(63)},
    KeyEntry{Qt::Key_F6, false, 0xffc3, sc(64)},
    KeyEntry{Qt::Key_F7, false, 0xffc4, sc(65)},
    KeyEntry{Qt::Key_F8, false, 0xffc5, sc(66)},
    KeyEntry{Qt::Key_F9, false, 0xffc6, sc(67)},
    KeyEntry{Qt::Key_F10, false, 0xffc7, sc(68)},
    KeyEntry{Qt::Key_F11, false, 0xffc8, sc(87)},
    KeyEntry{Qt::Key_F12, false, 0xffc9, sc(88)},
    // F13-F20, Insert and the keypad
    KeyEntry{Qt::Key_F13, false, 0xffca, sc(183)},
    KeyEntry{Qt::Key_F14, false, 0xffcb, sc(184)},
    KeyEntry{Qt::Key_F15, false, 0xffcc, sc(185)},
    KeyEntry{Qt::Key_F16, false, 0xffcd, sc(186)},
    KeyEntry{Qt::Key_F17, false, 0xffce, sc(187)},
    KeyEntry{Qt::Key_F18, false, 0xffcf, sc(188)},
    KeyEntry{Qt::Key_F19, false, 0xffd0, sc(189)},
    KeyEntry{Qt::Key_F20, false, 0xffd1, sc(190)},
    KeyEntry{Qt::Key_Insert, false, 0xff63, sc(110)},
    KeyEntry{Qt::Key_Period, true, 0xffae, sc(83)},
    KeyEntry{Qt::Key_Asterisk, true, 0xffaa, sc(55)},
    KeyEntry{Qt::Key_Plus, true, 0xffab, sc(78)},
    KeyEntry{Qt::Key_Slash, true, 0xffaf, sc(98)},
    KeyEntry{Qt::Key_Minus, true, 0xffad, sc(74)},
    KeyEntry{Qt::Key_Equal, true, 0xffbd, sc(117)},
    KeyEntry{Qt::Key_0, true, 0xffb0, sc(82)},
    KeyEntry{Qt::Key_1, true, 0xffb1, sc(79)},
    KeyEntry{Qt::Key_2, true, 0xffb2, sc(80)},
    KeyEntry{Qt::Key_3, true, 0xffb3, sc(81)},
    KeyEntry{Qt::Key_4, true, 0xffb4, sc(75)},
    KeyEntry{Qt::Key_5, true, 0xffb5, sc(76)},
    KeyEntry{Qt::Key_6, true, 0xffb6, sc(77)},
    KeyEntry{Qt::Key_7, true, 0xffb7, sc(71)},
    KeyEntry{Qt::Key_8, true, 0xffb8, sc(72)},
    KeyEntry{Qt::Key_9, true, 0xffb9, sc(73)},
};

template <typename Pred>
const KeyEntry *find(Pred pred)
{
    for (const KeyEntry &e : kEntries) {
        if (pred(e))
            return &e;
    }
    return nullptr;
}

std::optional<NeutralKey> neutral(const KeyEntry *e)
{
    if (!e)
        return std::nullopt;
    return NeutralKey{Qt::Key(e->qtKey), e->keypad};
}

} // namespace

std::span<const KeyEntry> entries()
{
    return kEntries;
}

const KeyEntry *entryForQtKey(Qt::Key key, bool keypad)
{
    return find([&](const KeyEntry &e) { return e.qtKey == key && e.keypad == keypad; });
}

quint32 stateFromQt(Qt::KeyboardModifiers modifiers)
{
    quint32 state = 0;
    if (modifiers & Qt::MetaModifier)
        state |= Mod4Bit;
    if (modifiers & Qt::AltModifier)
        state |= Mod1Bit;
    if (modifiers & Qt::ShiftModifier)
        state |= ShiftBit;
    if (modifiers & Qt::ControlModifier)
        state |= ControlBit;
    return state;
}

Qt::KeyboardModifiers qtFromState(quint32 state)
{
    Qt::KeyboardModifiers modifiers;
    if (state & Mod4Bit)
        modifiers |= Qt::MetaModifier;
    if (state & Mod1Bit)
        modifiers |= Qt::AltModifier;
    if (state & ShiftBit)
        modifiers |= Qt::ShiftModifier;
    if (state & ControlBit)
        modifiers |= Qt::ControlModifier;
    return modifiers;
}

} // namespace voxendo::platform::x11keys

namespace voxendo::platform {

// X11 and Wayland report the same units: xkb keysyms and evdev keycodes.
std::optional<NeutralKey> keyForNativeSymbol(quint32 nativeSymbol)
{
    if (nativeSymbol >= 'A' && nativeSymbol <= 'Z')
        nativeSymbol += 'a' - 'A';
    if (!nativeSymbol)
        return std::nullopt;
    return x11keys::neutral(x11keys::find([&](const x11keys::KeyEntry &e) { return e.keysym == nativeSymbol; }));
}

std::optional<NeutralKey> keyForNativePosition(quint32 nativeScanCode)
{
    if (!nativeScanCode)
        return std::nullopt;
    return x11keys::neutral(x11keys::find([&](const x11keys::KeyEntry &e) { return e.scanCode == nativeScanCode; }));
}

} // namespace voxendo::platform
