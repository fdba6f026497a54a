#include "platform/overlaysurface.h"

#include <QGuiApplication>

#if VOXENDO_HAVE_WAYLAND
#include "platform/wayland/layershell.h"
#endif

namespace voxendo::platform {

OverlaySupport overlaySupport()
{
    OverlaySupport support;
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        support.reason = QStringLiteral("a window with window-manager hints");
        return support;
    }
#if VOXENDO_HAVE_WAYLAND
    auto shell = std::make_unique<LayerShell>();
    if (const Status status = shell->status(); status.ok()) {
        support.route = OverlayRoute::Surface;
        support.surfaces = std::move(shell);
        support.reason = QStringLiteral("a surface on the compositor's overlay layer");
        return support;
    } else {
        support.reason = status.message;
    }
#else
    support.reason = QStringLiteral("built without Wayland support");
#endif
    // A Wayland window cannot ask not to be focused, and compositors without a layer shell
    // (GNOME's mutter) hand the keyboard to a new window: the dictated text would land in the
    // pill. No pill then; the tray icon still shows the recording.
    support.route = OverlayRoute::None;
    support.reason += QStringLiteral("; no pill, since a window here would take the keyboard focus");
    return support;
}

} // namespace voxendo::platform
