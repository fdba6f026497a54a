#pragma once

#include "common/status.h"

#include <QObject>
#include <QSize>

#include <memory>

class QImage;

namespace voxendo::platform {

// A surface the compositor keeps above all windows and never focuses: the pill where an ordinary
// window cannot promise that (Wayland, whose windows carry no such hints). We draw its pixels;
// the compositor places it centred at the top of the screen, `topMargin` below the top (and below
// any panel there), and lets pointer input pass through to what is underneath.
class OverlaySurface : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual Status status() const = 0;
    // Whether the compositor has the surface on screen (its first picture arrived).
    virtual bool isShown() const = 0;
    // Whether a picture presented now goes out at once (else it waits for the compositor).
    virtual bool readyForFrame() const = 0;
    // Takes the next picture, of the surface's size, Format_ARGB32_Premultiplied. It goes to the
    // screen at once if the compositor is ready, else when it next asks (frameRequested).
    virtual void present(const QImage &image) = 0;

Q_SIGNALS:
    // The compositor is ready for a new picture; present one if anything changed.
    void frameRequested();
    // The first picture is on screen.
    void shown();
    // The surface is gone for good (compositor closed it or went away); status() says why.
    void failed();
};

// Makes overlay surfaces; one per pill.
class OverlaySurfaceFactory
{
public:
    virtual ~OverlaySurfaceFactory() = default;
    virtual Status status() const = 0;
    virtual std::unique_ptr<OverlaySurface> create(QSize size, int topMargin) = 0;
};

// How this session can show the pill.
enum class OverlayRoute {
    Window,  // an ordinary top-level window with window-manager hints (X11)
    Surface, // an OverlaySurface (Wayland with a layer shell)
    None,    // no pill: every window here could take the keyboard focus
};

struct OverlaySupport
{
    OverlayRoute route = OverlayRoute::Window;
    // Set for OverlayRoute::Surface.
    std::unique_ptr<OverlaySurfaceFactory> surfaces;
    // Why the route was chosen, for the log.
    QString reason;
};

// What the session this process runs in offers, decided at run time.
OverlaySupport overlaySupport();

} // namespace voxendo::platform
