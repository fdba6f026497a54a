#pragma once

#include "insertion/overlaymode.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickRenderControl;
class QQuickWindow;

namespace voxendo {

namespace platform {
class OverlaySurface;
class OverlaySurfaceFactory;
} // namespace platform

// One recording pill on a platform overlay surface (the compositor's always-on-top layer, which
// never takes the focus). The same RecordingOverlayView.qml as the window pill, drawn offscreen
// by the software scene graph into an image and handed to the surface whenever the scene changed
// and the compositor is ready for a picture. Drawing stops when the pill is ordered out.
class RecordingOverlaySurface : public QObject
{
    Q_OBJECT
public:
    // Builds the pill for `mode` on `engine` and asks `surfaces` for a surface of its size; the
    // first picture goes out as soon as the compositor has placed the surface.
    RecordingOverlaySurface(OverlayMode mode, QQmlEngine *engine, platform::OverlaySurfaceFactory &surfaces,
                            QObject *parent = nullptr);
    ~RecordingOverlaySurface() override;

    OverlayMode mode() const { return m_mode; }
    QSize size() const { return m_canvas.size(); }
    QQuickItem *rootObject() const { return m_root; }
    // Null once ordered out, or when no surface could be made.
    platform::OverlaySurface *surface() const { return m_surface.get(); }
    // Whether the compositor shows our first picture.
    bool isShown() const;
    // The last picture drawn.
    QImage lastFrame() const { return m_canvas; }

    // Removes the pill from the screen and stops its animation for good.
    void orderOut();

Q_SIGNALS:
    void shown();

private:
    void markDirty();
    void render();

    OverlayMode m_mode;
    std::unique_ptr<QQuickRenderControl> m_control;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;
    QImage m_canvas;
    std::unique_ptr<platform::OverlaySurface> m_surface;
    // Coalesces the scene's change notifications into one drawing per event-loop turn.
    QTimer m_renderSoon;
    bool m_dirty = false;
};

} // namespace voxendo
