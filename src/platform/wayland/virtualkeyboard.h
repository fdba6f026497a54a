#pragma once

#include "platform/keysender.h"

#include <QObject>
#include <QString>
#include <memory>

namespace voxendo::platform {

// Failure codes of the virtual-keyboard key sender.
enum VirtualKeyboardError {
    VirtualKeyboardNoCompositor = 1, // no Wayland compositor to connect to
    VirtualKeyboardUnsupported = 2,  // the compositor offers no zwp_virtual_keyboard_manager_v1
    VirtualKeyboardNoSeat = 3,       // the compositor offers no wl_seat
    VirtualKeyboardNoKeymap = 4,     // libxkbcommon could not build a keymap with Control and V
    VirtualKeyboardLost = 5,         // the connection broke (the compositor quit or refused us)
    VirtualKeyboardModifiersUnknown = 6,
};

// The paste chord through zwp_virtual_keyboard_v1 (wlroots compositors such as sway).
//
// One virtual keyboard serves the sender's whole life: every new keyboard makes the compositor
// send the focused application a keyboard leave and enter (a focus flicker) and a new keymap,
// and the first key right after a new keymap can be lost. The keymap is a full one compiled by
// libxkbcommon from the default rules, model, layout, variant and options (XKB_DEFAULT_*):
// toolkits such as GTK 3 look the modifiers up in it, so a keymap with one keysym per key makes
// them ignore Control. The keys are those of a real keyboard, left Control and V, each followed
// by the modifier state it produces.
//
// The sender has a Wayland connection of its own, so it works whichever Qt platform plugin this
// process uses; events are read on the thread that created it.
class VirtualKeyboardKeySender final : public QObject, public KeySender
{
    Q_OBJECT
public:
    // Connects to `display` (a socket name or path, as in WAYLAND_DISPLAY; empty: the session's)
    // and creates the keyboard at once, so it has settled before the first paste.
    explicit VirtualKeyboardKeySender(const QString &display = {}, QObject *parent = nullptr);
    ~VirtualKeyboardKeySender() override;

    // Ok while the keyboard exists; otherwise why not (no compositor, no virtual-keyboard
    // protocol, connection lost). A lost connection is made again here, with a new keyboard.
    Status canPostSyntheticInput() override;

    // Always VirtualKeyboardModifiersUnknown: a virtual keyboard cannot see the keys of the
    // physical ones. Our chord carries its own modifier state, so keys the user still holds on
    // another keyboard do not mix into it.
    Result<Qt::KeyboardModifiers> heldModifiers() override;

    // Control+V as key events. Within the first moments of a new keyboard the events are held
    // back until applications have had time to take its keymap; the call still returns at once.
    Status postPasteChord() override;
    Status postChord(PasteChord chord) override;
    // The app id of the activated window, where the compositor lists its windows (wlroots).
    QStringList focusedWindowClasses() override;

private:
    struct Connection;
    Status connect();
    void sendChord(PasteChord chord);
    void onReadable();

    QString m_display;
    std::unique_ptr<Connection> m_connection;
    Status m_status;
};

// A virtual-keyboard sender for the session's compositor (WAYLAND_DISPLAY).
std::unique_ptr<KeySender> createWaylandKeySender();

} // namespace voxendo::platform
