#pragma once

#include <QtGlobal>
#include <Qt>
#include <optional>
#include <span>

class QKeyEvent;

namespace voxendo::keytables {

// One key in the application's own unit, the macOS virtual key code that the shortcut stores, and
// in the neutral one that the hot-key backends take (Qt's key; keypad keys with the keypad flag).
struct KeyEntry
{
    quint32 keyCode; // macOS virtual key code (kVK_*)
    int qtKey;       // Qt::Key that Qt reports for it
    bool keypad;     // Qt reports it with Qt::KeypadModifier
};

// Every key the shortcut can use: the 74 named keys plus F13-F20, Insert and the keypad.
std::span<const KeyEntry> entries();
const KeyEntry *entryForKeyCode(quint32 keyCode);

std::optional<Qt::Key> qtKeyForKeyCode(quint32 keyCode);
std::optional<quint32> keyCodeForQtKey(Qt::Key key, bool keypad);

// Which key a key event is, as a macOS key code; none for a modifier key on its own or a key
// outside the table. Uses what the event offers, most specific first: the symbol Qt reports
// (so the key the user sees on their layout is the one recorded), the native symbol, and
// finally the key's position from the native scan code (Shift+1 reports "!", which has no
// key code of its own). QML's KeyEvent carries key, modifiers and nativeScanCode.
std::optional<quint32> keyCodeForKeyEvent(int qtKey, Qt::KeyboardModifiers modifiers,
                                          quint32 nativeScanCode = 0, quint32 nativeKeysym = 0);
std::optional<quint32> keyCodeForKeyEvent(const QKeyEvent &event);

// Carbon modifier mask <-> Qt: Command <-> Meta (Qt's name for Super on Linux), Option <-> Alt,
// Shift, Control. Bits without a counterpart (keypad, group switch, Caps Lock) are dropped.
quint32 carbonFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtFromCarbon(quint32 carbon);

} // namespace voxendo::keytables
