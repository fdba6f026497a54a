#pragma once

#include "common/status.h"

#include <QObject>
#include <Qt>
#include <functional>
#include <memory>
#include <mutex>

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
//   HotkeyPending (-3)      the desktop was asked; its answer comes as registrationChanged()
//   HotkeyRefused (-4)      the desktop answered, and did not bind the chord (the user declined,
//                           or it gave the key to another program)
class HotkeyBackend : public QObject
{
    Q_OBJECT

public:
    static constexpr int HotkeyUnavailable = -1;
    static constexpr int HotkeyNoSuchKey = -2;
    static constexpr int HotkeyPending = -3;
    static constexpr int HotkeyRefused = -4;

    // Where the presses come from, for the views that explain it.
    enum class Route {
        None,    // nothing: the user binds "voxendo toggle" in the desktop's own settings
        X11Grab, // a key grab on the X server's root window
        Portal,  // the desktop's GlobalShortcuts portal
    };

    using QObject::QObject;
    ~HotkeyBackend() override = default;

    // Grabs `chord`, replacing any chord this backend holds. A refused grab leaves none held.
    virtual Status registerHotkey(const HotkeyChord &chord) = 0;
    // Releases the held chord, if any.
    virtual void unregisterHotkey() = 0;

    virtual Route route() const { return Route::None; }

    // Whether `chord` could be registered right now, found by trying it and letting it go at
    // once; the chord held (if any) stays held. Backends that cannot try answer false.
    virtual bool tryChord(const HotkeyChord &chord)
    {
        Q_UNUSED(chord);
        return false;
    }

    // Work for the moment a press is read, before pressed() is posted: what must not wait for
    // the main thread to wake up (asking the sound server for the microphone). It runs on the
    // thread that reads the desktop's events (a thread of its own on X11, the main thread
    // elsewhere), so it must be thread-safe and quick. Replaces the hook set before; an empty
    // one removes it.
    void setPressHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_hookMutex);
        m_pressHook = std::move(hook);
    }

Q_SIGNALS:
    // One press of the held chord, on the thread the backend lives on (after the press hook ran);
    // a held key's autorepeat does not press again.
    void pressed();
    // The key of the held chord went up after a press. `heldMs`: how long it was down, by the
    // clock of the events themselves (the X server's, the desktop's), so a busy process does not
    // shorten a long press; -1 when the events carry no usable time. Backends whose desktop tells
    // no releases never send it.
    void released(qint64 heldMs);
    // The desktop's answer to a registration that returned HotkeyPending, or a later change it
    // made on its own (the user rebound the key in the desktop's settings). `trigger` is the
    // chord as the desktop shows it ("Ctrl+Alt+D"), empty when it does not say.
    void registrationChanged(const voxendo::Status &status, const QString &trigger);

protected:
    // Backends call this at each press, before pressed() goes out.
    void runPressHook()
    {
        std::lock_guard lock(m_hookMutex);
        if (m_pressHook)
            m_pressHook();
    }

private:
    std::mutex m_hookMutex;
    std::function<void()> m_pressHook;
};

// The backend for the running session: X11 under the xcb platform, otherwise one whose
// registration fails with HotkeyUnavailable and says why. Call after QGuiApplication exists.
std::unique_ptr<HotkeyBackend> createHotkeyBackend();

} // namespace voxendo::platform
