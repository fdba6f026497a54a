#pragma once

#include "common/status.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
struct wl_display;
struct wl_interface;
struct wl_registry;

namespace voxendo::platform {

// Failure codes of a WaylandConnection.
enum WaylandConnectionError {
    WaylandNoCompositor = 1,    // nothing to connect to (no WAYLAND_DISPLAY, or its socket is gone)
    WaylandConnectionLost = 2,  // the compositor closed the connection or refused a request
};

// A connection of our own to the compositor, beside Qt's: the registry's globals by name and
// version, and its events dispatched on the Qt event loop of the thread that made it. Clients
// (protocol objects) bind what they need and add their listeners; the connection only reads,
// flushes and says when the compositor has gone.
class WaylandConnection final : public QObject
{
    Q_OBJECT
public:
    struct Global
    {
        uint32_t name = 0;
        QByteArray interface;
        uint32_t version = 0;
    };

    // Connects to `display` (a socket name or path, as in WAYLAND_DISPLAY; empty: the session's)
    // and collects the globals the compositor announces.
    explicit WaylandConnection(const QString &display = {}, QObject *parent = nullptr);
    ~WaylandConnection() override;

    // Ok while connected; else WaylandNoCompositor or WaylandConnectionLost with a message.
    Status status() const { return m_status; }
    wl_display *display() const { return m_display; }

    // The first announced global of `interface`, if any.
    const Global *global(const char *interface) const;
    // Binds that global at its announced version, capped at `maxVersion`; null if it is absent
    // or the connection is down.
    void *bind(const wl_interface *interface, uint32_t maxVersion);

    // Sends what is queued. Requests made between event-loop turns go out here, not by themselves.
    void flush();
    // Waits until the compositor has handled everything sent so far, dispatching its events.
    bool roundtrip();

Q_SIGNALS:
    // Once, when the compositor goes away; status() then says so.
    void lost();

private:
    void fail(int code, const QString &message);
    void dispatch();

    static void onGlobal(void *, wl_registry *, uint32_t, const char *, uint32_t);
    static void onGlobalRemove(void *, wl_registry *, uint32_t);

    Status m_status;
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    QList<Global> m_globals;
    std::unique_ptr<QSocketNotifier> m_reader;
    // Enabled only while the socket is full and requests wait to go out.
    std::unique_ptr<QSocketNotifier> m_writer;
};

} // namespace voxendo::platform
