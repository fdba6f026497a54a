#include "platform/wayland/virtualkeyboard.h"

#include "common/logging.h"
#include "platform/wayland/foreigntoplevel.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace voxendo::platform {

namespace {

// Applications take a new keyboard's keymap asynchronously; keys sent before they have it can be
// dropped (seen on sway with GTK and Qt). Only a keyboard younger than this holds keys back.
constexpr int kKeymapSettleMs = 150;

uint32_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const
    {
        if (p)
            Free(p);
    }
};
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using Keymap = std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>>;
using State = std::unique_ptr<xkb_state, Deleter<xkb_state, xkb_state_unref>>;

// The first key code whose first level yields `sym`, in the keymap's first layout.
xkb_keycode_t keycodeFor(xkb_keymap *keymap, xkb_keysym_t sym)
{
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t *syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int i = 0; i < n; ++i) {
            if (syms[i] == sym)
                return code;
        }
    }
    return XKB_KEYCODE_INVALID;
}

} // namespace

struct VirtualKeyboardKeySender::Connection
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    uint32_t seatName = 0;
    zwp_virtual_keyboard_manager_v1 *manager = nullptr;
    uint32_t managerName = 0;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    bool removed = false; // the seat or the manager went away
    Context context;
    Keymap keymap;
    State state;
    xkb_keycode_t control = XKB_KEYCODE_INVALID;
    xkb_keycode_t v = XKB_KEYCODE_INVALID;
    xkb_keycode_t shift = XKB_KEYCODE_INVALID;
    xkb_keycode_t insert = XKB_KEYCODE_INVALID;
    QElapsedTimer age;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        notifier.reset();
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager)
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    bool broken() const { return removed || (display && wl_display_get_error(display) != 0); }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *c = static_cast<Connection *>(data);
        if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
            c->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            c->seatName = name;
        } else if (!c->manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            c->manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            c->managerName = name;
        }
    }
    static void globalRemove(void *data, wl_registry *, uint32_t name)
    {
        auto *c = static_cast<Connection *>(data);
        if ((c->seat && name == c->seatName) || (c->manager && name == c->managerName))
            c->removed = true;
    }
    static constexpr wl_registry_listener registryListener{&Connection::global, &Connection::globalRemove};

    // Compiles the keymap and hands it to the keyboard through a sealed-size memory file.
    Status uploadKeymap()
    {
        context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        const xkb_rule_names names{}; // all empty: XKB_DEFAULT_* from the environment, else evdev/pc105/us
        if (context)
            keymap.reset(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (keymap) {
            control = keycodeFor(keymap.get(), XKB_KEY_Control_L);
            v = keycodeFor(keymap.get(), XKB_KEY_v);
            shift = keycodeFor(keymap.get(), XKB_KEY_Shift_L);
            insert = keycodeFor(keymap.get(), XKB_KEY_Insert);
            state.reset(xkb_state_new(keymap.get()));
        }
        if (!keymap || !state || control == XKB_KEYCODE_INVALID || v == XKB_KEYCODE_INVALID)
            return Status::failure(VirtualKeyboardNoKeymap,
                                   QStringLiteral("could not build a keyboard map with Control and V "
                                                  "(check the XKB_DEFAULT_* settings)"));
        char *text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!text)
            return Status::failure(VirtualKeyboardNoKeymap, QStringLiteral("could not write out the keyboard map"));
        const size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("voxendo-keymap", MFD_CLOEXEC);
        bool written = false;
        if (fd >= 0 && ftruncate(fd, off_t(size)) == 0) {
            void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                std::memcpy(map, text, size);
                munmap(map, size);
                written = true;
            }
        }
        std::free(text);
        if (!written) {
            if (fd >= 0)
                close(fd);
            return Status::failure(VirtualKeyboardNoKeymap, QStringLiteral("could not pass the keyboard map on"));
        }
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        close(fd); // libwayland has sent a duplicate
        return Status::success();
    }

    void key(xkb_keycode_t code, bool down)
    {
        zwp_virtual_keyboard_v1_key(keyboard, nowMs(), code - 8,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(state.get(), code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        // Clients learn the modifier state only from this event, not from the keys themselves.
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    }
};

VirtualKeyboardKeySender::VirtualKeyboardKeySender(const QString &display, QObject *parent)
    : QObject(parent)
    , m_display(display)
{
    m_status = connect();
    if (!m_status.ok())
        qCInfo(lcPlatform, "Virtual keyboard unavailable: %s", qUtf8Printable(m_status.message));
}

VirtualKeyboardKeySender::~VirtualKeyboardKeySender() = default;

Status VirtualKeyboardKeySender::connect()
{
    m_connection.reset();
    auto c = std::make_unique<Connection>();
    const QByteArray name = m_display.toLocal8Bit();
    c->display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!c->display) {
        const QString shown = m_display.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : m_display;
        return Status::failure(VirtualKeyboardNoCompositor,
                               shown.isEmpty() ? QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set")
                                               : QStringLiteral("cannot connect to the Wayland compositor \"%1\"").arg(shown));
    }
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &Connection::registryListener, c.get());
    if (wl_display_roundtrip(c->display) < 0)
        return Status::failure(VirtualKeyboardLost, QStringLiteral("the Wayland compositor closed the connection"));
    if (!c->manager)
        return Status::failure(VirtualKeyboardUnsupported,
                               QStringLiteral("this compositor offers no virtual keyboard (zwp_virtual_keyboard_v1)"));
    if (!c->seat)
        return Status::failure(VirtualKeyboardNoSeat, QStringLiteral("this compositor offers no seat"));

    c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->manager, c->seat);
    if (const Status keymap = c->uploadKeymap(); !keymap.ok())
        return keymap;
    // A compositor that refuses virtual keyboards says so with a protocol error.
    if (wl_display_roundtrip(c->display) < 0 || c->broken())
        return Status::failure(VirtualKeyboardLost, QStringLiteral("the Wayland compositor refused the virtual keyboard"));
    c->age.start();

    c->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(c->display), QSocketNotifier::Read);
    QObject::connect(c->notifier.get(), &QSocketNotifier::activated, this, &VirtualKeyboardKeySender::onReadable);
    m_connection = std::move(c);
    return Status::success();
}

void VirtualKeyboardKeySender::onReadable()
{
    if (!m_connection)
        return;
    if (wl_display_dispatch(m_connection->display) < 0 || m_connection->broken()) {
        // Stop listening to a dead socket; the next call connects again.
        m_connection->notifier->setEnabled(false);
        m_status = Status::failure(VirtualKeyboardLost, QStringLiteral("the connection to the Wayland compositor was lost"));
        qCWarning(lcPlatform, "Virtual keyboard: %s", qUtf8Printable(m_status.message));
    }
}

Status VirtualKeyboardKeySender::canPostSyntheticInput()
{
    const bool lost = m_status.code == VirtualKeyboardLost || (m_connection && m_connection->broken());
    if (lost || m_status.code == VirtualKeyboardNoCompositor) {
        m_status = connect();
        if (m_status.ok())
            qCInfo(lcPlatform, "Virtual keyboard connected again");
    }
    return m_status;
}

Result<Qt::KeyboardModifiers> VirtualKeyboardKeySender::heldModifiers()
{
    return Result<Qt::KeyboardModifiers>::failure(
        Status::failure(VirtualKeyboardModifiersUnknown,
                        QStringLiteral("a virtual keyboard cannot see which keys are held on the others")));
}

Status VirtualKeyboardKeySender::postPasteChord()
{
    return postChord(PasteChord::ControlV);
}

Status VirtualKeyboardKeySender::postChord(PasteChord chord)
{
    const Status usable = canPostSyntheticInput();
    if (!usable.ok())
        return usable;
    if (chord != PasteChord::ControlV) {
        const bool missing = m_connection->shift == XKB_KEYCODE_INVALID
            || (chord == PasteChord::ShiftInsert && m_connection->insert == XKB_KEYCODE_INVALID);
        if (missing)
            return Status::failure(VirtualKeyboardNoKeymap, QStringLiteral("the keyboard map has no Shift or Insert key"));
    }
    const qint64 age = m_connection->age.elapsed();
    if (age < kKeymapSettleMs) {
        QTimer::singleShot(int(kKeymapSettleMs - age), this, [this, chord] {
            if (m_connection && !m_connection->broken())
                sendChord(chord);
        });
        return Status::success();
    }
    sendChord(chord);
    if (m_connection->broken())
        return Status::failure(VirtualKeyboardLost, QStringLiteral("the connection to the Wayland compositor was lost"));
    return Status::success();
}

QStringList VirtualKeyboardKeySender::focusedWindowClasses()
{
    // Asked afresh at each paste: a window list kept between dictations would wake Voxendo at
    // every focus or title change on the desktop.
    const QString appId = wayland::ForeignToplevels(m_display).activatedAppId();
    return appId.isEmpty() ? QStringList() : QStringList{appId};
}

void VirtualKeyboardKeySender::sendChord(PasteChord chord)
{
    Connection &c = *m_connection;
    QList<xkb_keycode_t> modifiers{c.control};
    xkb_keycode_t key = c.v;
    if (chord == PasteChord::ControlShiftV)
        modifiers = {c.control, c.shift};
    else if (chord == PasteChord::ShiftInsert)
    {
        modifiers = {c.shift};
        key = c.insert;
    }
    for (xkb_keycode_t m : modifiers)
        c.key(m, true);
    c.key(key, true);
    c.key(key, false);
    for (auto m = modifiers.crbegin(); m != modifiers.crend(); ++m)
        c.key(*m, false);
    wl_display_flush(c.display);
}

std::unique_ptr<KeySender> createWaylandKeySender()
{
    return std::make_unique<VirtualKeyboardKeySender>();
}

} // namespace voxendo::platform
