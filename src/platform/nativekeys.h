#pragma once

#include <QtGlobal>
#include <Qt>
#include <optional>

namespace voxendo::platform {

// A key of the US layout in neutral terms; `keypad` tells the keypad's keys from the main ones
// (Qt reports them with Qt::KeypadModifier).
struct NeutralKey
{
    Qt::Key key = Qt::Key_unknown;
    bool keypad = false;
    friend bool operator==(const NeutralKey &, const NeutralKey &) = default;
};

// What a key event's native codes say when Qt's key alone does not name a usable key (Shift+1
// reports "!", a Cyrillic layout reports Cyrillic letters). Both cover the keys a global shortcut
// can use; anything else is none.
//
// The key whose unshifted symbol the native symbol is (QKeyEvent::nativeVirtualKey); an
// uppercase Latin letter is taken as its key.
std::optional<NeutralKey> keyForNativeSymbol(quint32 nativeSymbol);
// The key at the native position (QKeyEvent::nativeScanCode), whatever the layout puts there.
std::optional<NeutralKey> keyForNativePosition(quint32 nativeScanCode);

} // namespace voxendo::platform
