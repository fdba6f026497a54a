#include "platform/hotkeybackend.h"
#include "platform/linux/globalshortcutsportal.h"
#include "platform/x11/x11hotkeybackend.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#undef Status

namespace voxendo::platform {

namespace {

// Where nothing grabs keys for the whole desktop (a Wayland desktop without the GlobalShortcuts
// portal, the offscreen platform): registration says so, and the user binds "voxendo toggle"
// in the desktop's own settings.
class UnavailableHotkeyBackend final : public HotkeyBackend
{
public:
    explicit UnavailableHotkeyBackend(QString why)
        : m_why(std::move(why))
    {
    }

    Status registerHotkey(const HotkeyChord &) override { return Status::failure(HotkeyUnavailable, m_why); }
    void unregisterHotkey() override {}

private:
    QString m_why;
};

// The portal may be started by the bus on the first call; a desktop that takes longer has no
// usable portal anyway.
constexpr int kPortalProbeTimeoutMs = 5000;

} // namespace

std::unique_ptr<HotkeyBackend> createHotkeyBackend()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        GlobalShortcutsPortal::Options options;
        if (GlobalShortcutsPortal::offeredVersion(options.bus, options.service, kPortalProbeTimeoutMs) > 0)
            return std::make_unique<GlobalShortcutsPortal>(std::move(options));
        return std::make_unique<UnavailableHotkeyBackend>(
            QStringLiteral("this Wayland desktop offers no GlobalShortcuts portal"));
    }
    if (platform != QLatin1String("xcb"))
        return std::make_unique<UnavailableHotkeyBackend>(
            QStringLiteral("global shortcuts need an X11 session or a desktop portal; this one runs on the \"%1\" "
                           "platform")
                .arg(platform.isEmpty() ? QStringLiteral("none") : platform));
    // The display Qt itself uses (it may come from -display rather than $DISPLAY).
    QByteArray displayName;
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (Display *display = x11->display())
            displayName = DisplayString(display);
    }
    return std::make_unique<X11HotkeyBackend>(displayName);
}

} // namespace voxendo::platform
