#pragma once

#include <QtGlobal>
#include <Qt>
#include <span>

// Kept free of Xlib: its macros (ShiftMask, Status, None) clash with ordinary names.
namespace voxendo::platform::x11keys {

// One key of the US layout: how Qt names it and where X11 finds it.
struct KeyEntry
{
    int qtKey;        // Qt::Key
    bool keypad;      // Qt reports it with Qt::KeypadModifier
    quint32 keysym;   // X11 keysym of its unshifted symbol
    quint32 scanCode; // X11 / Wayland keycode of its position: Linux input code + 8
};

// Every key a global shortcut can use: letters, digits, named keys, punctuation, arrows,
// navigation, F1-F20, Insert and the keypad.
std::span<const KeyEntry> entries();
const KeyEntry *entryForQtKey(Qt::Key key, bool keypad);

// X11 core modifier bits: Shift, Lock (Caps Lock), Control, Mod1 (Alt), Mod2 (usually NumLock),
// Mod4 (Super).
enum ModifierBit : quint32 {
    ShiftBit = 1 << 0,
    LockBit = 1 << 1,
    ControlBit = 1 << 2,
    Mod1Bit = 1 << 3,
    Mod2Bit = 1 << 4,
    Mod4Bit = 1 << 6,
};

// Meta (Qt's name for Super) <-> Mod4, Alt <-> Mod1. Bits without a counterpart (keypad, group
// switch; Caps Lock, NumLock) are dropped.
quint32 stateFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtFromState(quint32 state);

} // namespace voxendo::platform::x11keys
