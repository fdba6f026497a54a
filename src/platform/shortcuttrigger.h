#pragma once

#include "platform/hotkeybackend.h"

#include <QString>

namespace voxendo::platform {

// The trigger string of the freedesktop shortcuts format, as the GlobalShortcuts portal takes it
// for "preferred_trigger": the modifiers in capitals (CTRL, ALT, SHIFT, LOGO for Super, in that
// order) and the xkb keysym name of the key's unshifted symbol, joined by '+'. Alt+Space gives
// "ALT+space", Ctrl+Shift+D "CTRL+SHIFT+d", keypad 1 "KP_1". Empty when the key has no keysym
// name here (a portal then asks the user for a trigger).
QString portalTrigger(const HotkeyChord &chord);

// The xkb keysym name (xkbcommon-keysyms.h without XKB_KEY_) of a key's unshifted symbol on a
// US layout; empty for a key outside the table.
QString xkbKeysymName(Qt::Key key, bool keypad);

} // namespace voxendo::platform
