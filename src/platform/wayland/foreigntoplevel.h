#pragma once

#include "common/status.h"

#include <QString>
#include <memory>

namespace voxendo::platform::wayland {

// The app id of the window that has the focus, where the compositor tells it: wlroots
// compositors (sway and others) list their windows through zwlr_foreign_toplevel_manager_v1,
// with the focused one in state "activated". Elsewhere (GNOME, KWin without the protocol) it is
// not known. A connection of its own, read only when asked: make one for a question and let it
// go, since a list kept up to date would wake the process at every focus or title change.
class ForeignToplevels
{
public:
    // Connects to `display` (a socket name or path; empty: WAYLAND_DISPLAY).
    explicit ForeignToplevels(const QString &display = {});
    ~ForeignToplevels();

    // Ok while the compositor lists its windows; otherwise why not.
    Status status() const { return m_status; }

    // The activated window's app id, as of now; empty when none is activated or nothing tells.
    QString activatedAppId();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    Status m_status;
};

} // namespace voxendo::platform::wayland
