#pragma once

#include "platform/hotkeybackend.h"

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

struct _XDisplay;

namespace voxendo::platform {

// Grabs the chord on the root window of an X display through a connection of its own, so that
// its grabs, error checks and autorepeat setting never disturb Qt's connection, and it works
// whatever Qt's own platform plugin is. The connection opens on the first registration.
//
// Its events are read on a thread of its own, blocked on the connection: a press is seen, and
// the press hook run, the moment the server sends it, however long the main thread takes to
// wake up. pressed() and released() are posted to the backend's thread. Grabs are made on the
// backend's thread; one mutex orders every use of the connection.
class X11HotkeyBackend final : public HotkeyBackend
{
    Q_OBJECT

public:
    // `displayName` empty: $DISPLAY.
    explicit X11HotkeyBackend(QByteArray displayName = {}, QObject *parent = nullptr);
    ~X11HotkeyBackend() override;

    Status registerHotkey(const HotkeyChord &chord) override;
    void unregisterHotkey() override;
    Route route() const override { return Route::X11Grab; }
    bool tryChord(const HotkeyChord &chord) override;

private:
    Status open();
    // Everything named ...Locked runs with m_mutex held.
    Status grabLocked(const HotkeyChord &chord);
    void ungrabLocked();
    void grabAgain(); // after a keyboard mapping change
    void readEvents(); // the reader thread
    void processEventsLocked();
    // Has the reader look at Xlib's queue: a request's reply may have brought events along.
    void wakeReader();

    QByteArray m_displayName;
    _XDisplay *m_display = nullptr;
    std::mutex m_mutex; // every use of m_display, and the fields below
    std::thread m_reader;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopping = false;

    std::optional<HotkeyChord> m_chord;
    unsigned m_keycode = 0;      // X keycode grabbed
    unsigned m_modifiers = 0;    // X modifier state grabbed (without the lock variants)
    unsigned m_numLockMask = 0;
    bool m_detectableAutoRepeat = false;
    bool m_keyHeld = false; // between the press that fired and its release
    unsigned long m_pressTime = 0; // server time of that press, in ms
};

} // namespace voxendo::platform
