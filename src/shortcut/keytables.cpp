#include "shortcut/keytables.h"

#include "platform/nativekeys.h"
#include "shortcut/hotkeyshortcut.h"

#include <QKeyEvent>
#include <array>

namespace voxendo::keytables {

namespace {

constexpr std::array kEntries = {
    // Letters
    KeyEntry{0, Qt::Key_A, false},
    KeyEntry{11, Qt::Key_B, false},
    KeyEntry{8, Qt::Key_C, false},
    KeyEntry{2, Qt::Key_D, false},
    KeyEntry{14, Qt::Key_E, false},
    KeyEntry{3, Qt::Key_F, false},
    KeyEntry{5, Qt::Key_G, false},
    KeyEntry{4, Qt::Key_H, false},
    KeyEntry{34, Qt::Key_I, false},
    KeyEntry{38, Qt::Key_J, false},
    KeyEntry{40, Qt::Key_K, false},
    KeyEntry{37, Qt::Key_L, false},
    KeyEntry{46, Qt::Key_M, false},
    KeyEntry{45, Qt::Key_N, false},
    KeyEntry{31, Qt::Key_O, false},
    KeyEntry{35, Qt::Key_P, false},
    KeyEntry{12, Qt::Key_Q, false},
    KeyEntry{15, Qt::Key_R, false},
    KeyEntry{1, Qt::Key_S, false},
    KeyEntry{17, Qt::Key_T, false},
    KeyEntry{32, Qt::Key_U, false},
    KeyEntry{9, Qt::Key_V, false},
    KeyEntry{13, Qt::Key_W, false},
    KeyEntry{7, Qt::Key_X, false},
    KeyEntry{16, Qt::Key_Y, false},
    KeyEntry{6, Qt::Key_Z, false},
    // Digits
    KeyEntry{29, Qt::Key_0, false},
    KeyEntry{18, Qt::Key_1, false},
    KeyEntry{19, Qt::Key_2, false},
    KeyEntry{20, Qt::Key_3, false},
    KeyEntry{21, Qt::Key_4, false},
    KeyEntry{23, Qt::Key_5, false},
    KeyEntry{22, Qt::Key_6, false},
    KeyEntry{26, Qt::Key_7, false},
    KeyEntry{28, Qt::Key_8, false},
    KeyEntry{25, Qt::Key_9, false},
    // Named keys. The Mac "Delete" key is Backspace, "Forward Delete" is Delete.
    KeyEntry{49, Qt::Key_Space, false},
    KeyEntry{36, Qt::Key_Return, false},
    KeyEntry{48, Qt::Key_Tab, false},
    KeyEntry{51, Qt::Key_Backspace, false},
    KeyEntry{117, Qt::Key_Delete, false},
    KeyEntry{53, Qt::Key_Escape, false},
    KeyEntry{76, Qt::Key_Enter, true},
    // Punctuation
    KeyEntry{27, Qt::Key_Minus, false},
    KeyEntry{24, Qt::Key_Equal, false},
    KeyEntry{33, Qt::Key_BracketLeft, false},
    KeyEntry{30, Qt::Key_BracketRight, false},
    KeyEntry{42, Qt::Key_Backslash, false},
    KeyEntry{41, Qt::Key_Semicolon, false},
    KeyEntry{39, Qt::Key_Apostrophe, false},
    KeyEntry{43, Qt::Key_Comma, false},
    KeyEntry{47, Qt::Key_Period, false},
    KeyEntry{44, Qt::Key_Slash, false},
    KeyEntry{50, Qt::Key_QuoteLeft, false},
    // Arrows
    KeyEntry{123, Qt::Key_Left, false},
    KeyEntry{124, Qt::Key_Right, false},
    KeyEntry{125, Qt::Key_Down, false},
    KeyEntry{126, Qt::Key_Up, false},
    // Navigation
    KeyEntry{115, Qt::Key_Home, false},
    KeyEntry{119, Qt::Key_End, false},
    KeyEntry{116, Qt::Key_PageUp, false},
    KeyEntry{121, Qt::Key_PageDown, false},
    // Function keys
    KeyEntry{122, Qt::Key_F1, false},
    KeyEntry{120, Qt::Key_F2, false},
    KeyEntry{99, Qt::Key_F3, false},
    KeyEntry{118, Qt::Key_F4, false},
    KeyEntry{96, Qt::Key_F5, false},
    KeyEntry{97, Qt::Key_F6, false},
    KeyEntry{98, Qt::Key_F7, false},
    KeyEntry{100, Qt::Key_F8, false},
    KeyEntry{101, Qt::Key_F9, false},
    KeyEntry{109, Qt::Key_F10, false},
    KeyEntry{103, Qt::Key_F11, false},
    KeyEntry{111, Qt::Key_F12, false},
    // Keys without a display name: usable, shown as "Key<code>".
    KeyEntry{105, Qt::Key_F13, false},
    KeyEntry{107, Qt::Key_F14, false},
    KeyEntry{113, Qt::Key_F15, false},
    KeyEntry{106, Qt::Key_F16, false},
    KeyEntry{64, Qt::Key_F17, false},
    KeyEntry{79, Qt::Key_F18, false},
    KeyEntry{80, Qt::Key_F19, false},
    KeyEntry{90, Qt::Key_F20, false},
    KeyEntry{114, Qt::Key_Insert, false}, // the Mac "Help" position
    KeyEntry{65, Qt::Key_Period, true},
    KeyEntry{67, Qt::Key_Asterisk, true},
    KeyEntry{69, Qt::Key_Plus, true},
    KeyEntry{75, Qt::Key_Slash, true},
    KeyEntry{78, Qt::Key_Minus, true},
    KeyEntry{81, Qt::Key_Equal, true},
    KeyEntry{82, Qt::Key_0, true},
    KeyEntry{83, Qt::Key_1, true},
    KeyEntry{84, Qt::Key_2, true},
    KeyEntry{85, Qt::Key_3, true},
    KeyEntry{86, Qt::Key_4, true},
    KeyEntry{87, Qt::Key_5, true},
    KeyEntry{88, Qt::Key_6, true},
    KeyEntry{89, Qt::Key_7, true},
    KeyEntry{91, Qt::Key_8, true},
    KeyEntry{92, Qt::Key_9, true},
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

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

std::optional<quint32> byQtKey(int key, bool keypad)
{
    if (const KeyEntry *e = find([&](const KeyEntry &e) { return e.qtKey == key && e.keypad == keypad; }))
        return e->keyCode;
    return std::nullopt;
}

} // namespace

std::span<const KeyEntry> entries()
{
    return kEntries;
}

const KeyEntry *entryForKeyCode(quint32 keyCode)
{
    return find([&](const KeyEntry &e) { return e.keyCode == keyCode; });
}

std::optional<Qt::Key> qtKeyForKeyCode(quint32 keyCode)
{
    if (const KeyEntry *e = entryForKeyCode(keyCode))
        return Qt::Key(e->qtKey);
    return std::nullopt;
}

std::optional<quint32> keyCodeForQtKey(Qt::Key key, bool keypad)
{
    return byQtKey(key, keypad);
}

std::optional<quint32> keyCodeForKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers,
                                          quint32 nativeScanCode, quint32 nativeKeysym)
{
    if (isModifierKey(qtKey))
        return std::nullopt;

    auto byNative = [](std::optional<platform::NeutralKey> key) -> std::optional<quint32> {
        return key ? byQtKey(key->key, key->keypad) : std::nullopt;
    };
    auto byKeysym = [&]() { return byNative(platform::keyForNativeSymbol(nativeKeysym)); };
    auto byScanCode = [&]() { return byNative(platform::keyForNativePosition(nativeScanCode)); };

    if (modifiers & Qt::KeypadModifier) {
        // With NumLock off the keypad reports Home, End, arrows...: its position is what was meant.
        if (auto code = byQtKey(qtKey, true))
            return code;
        if (auto code = byScanCode())
            return code;
        if (auto code = byKeysym())
            return code;
        return byQtKey(qtKey, false);
    }
    if (auto code = byQtKey(qtKey, false))
        return code;
    if (auto code = byKeysym())
        return code;
    if (auto code = byScanCode())
        return code;
    // Key_Enter without the keypad flag, or Shift+Tab, which Qt reports as Backtab.
    if (qtKey == Qt::Key_Backtab)
        return 48;
    return byQtKey(qtKey, true);
}

std::optional<quint32> keyCodeForKeyEvent(const QKeyEvent &event)
{
    return keyCodeForKeyEvent(event.key(), event.modifiers(), event.nativeScanCode(),
                              event.nativeVirtualKey());
}

quint32 carbonFromQt(Qt::KeyboardModifiers modifiers)
{
    quint32 carbon = 0;
    if (modifiers & Qt::MetaModifier)
        carbon |= HotkeyShortcut::cmdKey;
    if (modifiers & Qt::AltModifier)
        carbon |= HotkeyShortcut::optionKey;
    if (modifiers & Qt::ShiftModifier)
        carbon |= HotkeyShortcut::shiftKey;
    if (modifiers & Qt::ControlModifier)
        carbon |= HotkeyShortcut::controlKey;
    return carbon;
}

Qt::KeyboardModifiers qtFromCarbon(quint32 carbon)
{
    Qt::KeyboardModifiers modifiers;
    if (carbon & HotkeyShortcut::cmdKey)
        modifiers |= Qt::MetaModifier;
    if (carbon & HotkeyShortcut::optionKey)
        modifiers |= Qt::AltModifier;
    if (carbon & HotkeyShortcut::shiftKey)
        modifiers |= Qt::ShiftModifier;
    if (carbon & HotkeyShortcut::controlKey)
        modifiers |= Qt::ControlModifier;
    return modifiers;
}

} // namespace voxendo::keytables
