#include "platform/wayland/waylandconnection.h"

#include "common/logging.h"

#include <QSocketNotifier>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace voxendo::platform {

WaylandConnection::WaylandConnection(const QString &display, QObject *parent)
    : QObject(parent)
{
    m_display = wl_display_connect(display.isEmpty() ? nullptr : display.toLocal8Bit().constData());
    if (!m_display) {
        m_status = Status::failure(WaylandNoCompositor, QStringLiteral("no Wayland compositor to connect to"));
        return;
    }
    static const wl_registry_listener registryListener = {
        &WaylandConnection::onGlobal,
        &WaylandConnection::onGlobalRemove,
    };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    if (wl_display_roundtrip(m_display) < 0) {
        fail(WaylandConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return;
    }
    m_reader = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_reader.get(), &QSocketNotifier::activated, this, &WaylandConnection::dispatch);
    m_writer = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Write);
    m_writer->setEnabled(false);
    connect(m_writer.get(), &QSocketNotifier::activated, this, &WaylandConnection::flush);
}

WaylandConnection::~WaylandConnection()
{
    m_reader.reset();
    m_writer.reset();
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

void WaylandConnection::fail(int code, const QString &message)
{
    const bool wasUp = m_status.ok();
    m_status = Status::failure(code, message);
    if (m_reader)
        m_reader->setEnabled(false);
    if (m_writer)
        m_writer->setEnabled(false);
    if (wasUp) {
        qCWarning(lcPlatform, "Wayland connection: %s", qUtf8Printable(message));
        Q_EMIT lost();
    }
}

const WaylandConnection::Global *WaylandConnection::global(const char *interface) const
{
    for (const Global &g : m_globals) {
        if (g.interface == interface)
            return &g;
    }
    return nullptr;
}

void *WaylandConnection::bind(const wl_interface *interface, uint32_t maxVersion)
{
    const Global *g = global(interface->name);
    if (!g || !m_status.ok())
        return nullptr;
    return wl_registry_bind(m_registry, g->name, interface, std::min(g->version, maxVersion));
}

void WaylandConnection::flush()
{
    if (!m_status.ok())
        return;
    if (wl_display_flush(m_display) >= 0) {
        m_writer->setEnabled(false);
        return;
    }
    if (errno == EAGAIN) {
        m_writer->setEnabled(true); // the rest goes out when the socket takes it
        return;
    }
    fail(WaylandConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
}

bool WaylandConnection::roundtrip()
{
    if (!m_status.ok())
        return false;
    if (wl_display_roundtrip(m_display) < 0) {
        fail(WaylandConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return false;
    }
    return true;
}

void WaylandConnection::dispatch()
{
    if (!m_status.ok())
        return;
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    // The socket is read without blocking: nothing there (a roundtrip took it) is fine.
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
        fail(WaylandConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return;
    }
    // Listeners may have made requests (an acknowledgement, a new frame).
    flush();
}

void WaylandConnection::onGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandConnection *>(data);
    self->m_globals.append({name, QByteArray(interface), version});
}

void WaylandConnection::onGlobalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *self = static_cast<WaylandConnection *>(data);
    self->m_globals.removeIf([name](const Global &g) { return g.name == name; });
}

} // namespace voxendo::platform
