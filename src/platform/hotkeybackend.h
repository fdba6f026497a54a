#pragma once

#include "common/status.h"

#include <QObject>
#include <Qt>
#include <memory>

namespace voxendo::platform {

// A system-wide key chord in neutral terms: the key as Qt names it on a US layout, and the
// modifiers to hold with it (Control, Alt, Shift, Meta for Super). A keypad key carries
// Qt::KeypadModifier, as Qt reports it: keypad 1 is Key_1 + KeypadModifier. Each backend turns
// this into its own terms (X11 keysym and modifier mask, a portal trigger string, ...).
struct HotkeyChord
{
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;
    friend bool operator==(const HotkeyChord &, const HotkeyChord &) = default;
};

// Grabs one chord for the whole desktop and reports its presses.
//
// Status codes of registerHotkey():
//   0                       the chord is grabbed
//   > 0                     the window system's error code (X11: 10 BadAccess when another
//                           client already holds the chord, 2 BadValue, ...)
//   HotkeyUnavailable (-1)  no session that supports global hot keys (Wayland, offscreen)
//   HotkeyNoSuchKey (-2)    the backend has no key for the chord's key, or no key of the current
//                           keyboard layout produces it
class HotkeyBackend : public QObject
{
    Q_OBJECT

public:
    static constexpr int HotkeyUnavailable = -1;
    static constexpr int HotkeyNoSuchKey = -2;

    using QObject::QObject;
    ~HotkeyBackend() override = default;

    // Grabs `chord`, replacing any chord this backend holds. A refused grab leaves none held.
    virtual Status registerHotkey(const HotkeyChord &chord) = 0;
    // Releases the held chord, if any.
    virtual void unregisterHotkey() = 0;

Q_SIGNALS:
    // One press of the held chord, on the thread the backend lives on; a held key's autorepeat
    // does not press again.
    void pressed();
};

// The backend for the running session: X11 under the xcb platform, otherwise one whose
// registration fails with HotkeyUnavailable and says why. Call after QGuiApplication exists.
std::unique_ptr<HotkeyBackend> createHotkeyBackend();

} // namespace voxendo::platform
