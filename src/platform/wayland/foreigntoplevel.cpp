#include "platform/wayland/foreigntoplevel.h"

#include <QList>

#include <algorithm>
#include <cstring>

#include <wayland-client.h>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace voxendo::platform::wayland {

namespace {

constexpr int kNoCompositor = 1;
constexpr int kUnsupported = 2;

struct Toplevel
{
    QList<Toplevel *> *list = nullptr;
    zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
    // Values arrive one event at a time and hold from the next "done".
    QString pendingAppId, appId;
    bool pendingActivated = false, activated = false;
};

} // namespace

struct ForeignToplevels::Connection
{
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    zwlr_foreign_toplevel_manager_v1 *manager = nullptr;
    QList<Toplevel *> toplevels;

    ~Connection()
    {
        for (Toplevel *t : toplevels) {
            zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
            delete t;
        }
        if (manager)
            zwlr_foreign_toplevel_manager_v1_stop(manager);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *c = static_cast<Connection *>(data);
        if (!c->manager && std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
            c->manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
            zwlr_foreign_toplevel_manager_v1_add_listener(c->manager, &managerListener, c);
        }
    }
    static void globalRemove(void *, wl_registry *, uint32_t) {}
    static constexpr wl_registry_listener registryListener{&Connection::global, &Connection::globalRemove};

    static void toplevel(void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle)
    {
        auto *c = static_cast<Connection *>(data);
        auto *t = new Toplevel{&c->toplevels, handle, {}, {}, false, false};
        c->toplevels.append(t);
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, t);
    }
    static void finished(void *data, zwlr_foreign_toplevel_manager_v1 *manager)
    {
        auto *c = static_cast<Connection *>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        c->manager = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener managerListener{&Connection::toplevel,
                                                                               &Connection::finished};

    static void title(void *, zwlr_foreign_toplevel_handle_v1 *, const char *) {}
    static void appId(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *id)
    {
        static_cast<Toplevel *>(data)->pendingAppId = QString::fromUtf8(id);
    }
    static void outputEnter(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
    static void outputLeave(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {}
    static void state(void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states)
    {
        auto *t = static_cast<Toplevel *>(data);
        t->pendingActivated = false;
        const auto *s = static_cast<const uint32_t *>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
            if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                t->pendingActivated = true;
        }
    }
    static void done(void *data, zwlr_foreign_toplevel_handle_v1 *)
    {
        auto *t = static_cast<Toplevel *>(data);
        t->appId = t->pendingAppId;
        t->activated = t->pendingActivated;
    }
    static void closed(void *data, zwlr_foreign_toplevel_handle_v1 *handle)
    {
        auto *t = static_cast<Toplevel *>(data);
        t->list->removeOne(t);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        delete t;
    }
    static void parent(void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener handleListener{
        &Connection::title, &Connection::appId, &Connection::outputEnter, &Connection::outputLeave,
        &Connection::state, &Connection::done,  &Connection::closed,      &Connection::parent};
};

ForeignToplevels::ForeignToplevels(const QString &display)
{
    auto c = std::make_unique<Connection>();
    const QByteArray name = display.toLocal8Bit();
    c->display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!c->display) {
        m_status = Status::failure(kNoCompositor, QStringLiteral("no Wayland compositor to ask for the focused window"));
        return;
    }
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &Connection::registryListener, c.get());
    // The globals, then the windows the manager announces, then their first state.
    for (int i = 0; i < 3; ++i) {
        if (wl_display_roundtrip(c->display) < 0)
            break;
    }
    if (!c->manager) {
        m_status = Status::failure(kUnsupported, QStringLiteral("this compositor does not tell which window has the focus"));
        return;
    }
    m_connection = std::move(c);
}

ForeignToplevels::~ForeignToplevels() = default;

QString ForeignToplevels::activatedAppId()
{
    if (!m_connection || !m_connection->manager)
        return {};
    // Whatever changed since the last event we read is the compositor's current word.
    if (wl_display_roundtrip(m_connection->display) < 0)
        return {};
    for (const Toplevel *t : m_connection->toplevels) {
        if (t->activated)
            return t->appId;
    }
    return {};
}

} // namespace voxendo::platform::wayland
