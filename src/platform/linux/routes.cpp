// Which implementation of each platform seam this session gets. X11 keeps what it always had;
// under Wayland the compositor decides: wlroots and KWin have data-control for the clipboard,
// GNOME has none and gets typing instead of pasting.
#include "platform/clipboard.h"
#include "platform/clipboardfetchwatcher.h"
#include "platform/keysender.h"
#include "platform/texttyperroute.h"
#include "platform/linux/qtclipboard.h"
#include "platform/x11/x11clipboardfetchwatcher.h"
#include "platform/x11/x11keysender.h"

#if VOXENDO_HAVE_WAYLAND
#include "platform/wayland/datacontrol.h"
#include "platform/wayland/remotedesktop.h"
#include "platform/wayland/virtualkeyboard.h"
#endif

#include <QCoreApplication>
#include <QGuiApplication>

namespace voxendo::platform {

namespace {

bool isWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Says why a session gets no synthetic keys, rather than failing somewhere later.
class UnavailableKeySender final : public KeySender
{
public:
    explicit UnavailableKeySender(QString why)
        : m_why(std::move(why))
    {
    }
    Status canPostSyntheticInput() override { return Status::failure(1, m_why); }
    Result<Qt::KeyboardModifiers> heldModifiers() override { return Result<Qt::KeyboardModifiers>::failure(canPostSyntheticInput()); }
    Status postPasteChord() override { return canPostSyntheticInput(); }

private:
    QString m_why;
};

} // namespace

std::unique_ptr<KeySender> createKeySender()
{
    if (!isWayland())
        return std::make_unique<X11KeySender>();
#if VOXENDO_HAVE_WAYLAND
    // wlroots compositors take keys from a virtual keyboard of ours; KWin has no such protocol
    // but lets the RemoteDesktop portal post keys without asking. Where the compositor has no
    // data-control clipboard either (GNOME), nothing can paste: the text is typed instead.
    if (std::unique_ptr<KeySender> keyboard = createWaylandKeySender(); keyboard->canPostSyntheticInput().ok())
        return keyboard;
    if (DataControl::shared()->status().ok())
        return wayland::createRemoteDesktopKeySender();
#endif
    return std::make_unique<UnavailableKeySender>(
        QStringLiteral("this Wayland desktop offers no way to send keys to other applications"));
}

QString routeName(KeySender &sender)
{
    if (dynamic_cast<X11KeySender *>(&sender))
        return QCoreApplication::translate("voxendo::platform::Routes", "XTest (X11)");
#if VOXENDO_HAVE_WAYLAND
    if (dynamic_cast<VirtualKeyboardKeySender *>(&sender))
        return QCoreApplication::translate("voxendo::platform::Routes", "Virtual keyboard (wlroots)");
    if (dynamic_cast<wayland::RemoteDesktopKeySender *>(&sender))
        return QCoreApplication::translate("voxendo::platform::Routes", "RemoteDesktop portal (KDE)");
#endif
    return QCoreApplication::translate("voxendo::platform::Routes", "Synthetic key presses");
}

QString routeName(TextTyper &typer)
{
#if VOXENDO_HAVE_WAYLAND
    if (dynamic_cast<wayland::RemoteDesktopTextTyper *>(&typer))
        return QCoreApplication::translate("voxendo::platform::Routes",
            "Typing through the RemoteDesktop portal (GNOME)");
#endif
    Q_UNUSED(typer);
    return QCoreApplication::translate("voxendo::platform::Routes", "Typing the text");
}

bool syntheticInputRefused()
{
#if VOXENDO_HAVE_WAYLAND
    if (isWayland())
        return wayland::RemoteDesktopPortal::shared().lastStartFailure().code == TextTyper::Denied;
#endif
    return false;
}

bool askForSyntheticInputAgain()
{
#if VOXENDO_HAVE_WAYLAND
    if (isWayland() && wayland::RemoteDesktopPortal::shared().available().ok()) {
        wayland::RemoteDesktopPortal::shared().prepare();
        return true;
    }
#endif
    return false;
}

std::unique_ptr<ClipboardFetchWatcher> createClipboardFetchWatcher()
{
#if VOXENDO_HAVE_WAYLAND
    if (isWayland())
        return std::make_unique<DataControlFetchWatcher>(DataControl::shared());
#endif
    return std::make_unique<X11ClipboardFetchWatcher>();
}

std::unique_ptr<Clipboard> createClipboard()
{
#if VOXENDO_HAVE_WAYLAND
    if (isWayland()) {
        auto connection = DataControl::shared();
        if (connection->status().ok())
            return std::make_unique<DataControlClipboard>(std::move(connection));
    }
#endif
    return std::make_unique<QtClipboard>();
}

std::unique_ptr<Clipboard> createPrimarySelection()
{
    if (isWayland())
        return nullptr;
    return std::make_unique<QtClipboard>(QClipboard::Selection);
}

std::unique_ptr<TextTyper> createTextTyper()
{
#if VOXENDO_HAVE_WAYLAND
    if (isWayland())
        return wayland::createRemoteDesktopTextTyper();
#endif
    return nullptr;
}

} // namespace voxendo::platform
