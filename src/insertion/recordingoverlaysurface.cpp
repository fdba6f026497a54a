#include "insertion/recordingoverlaysurface.h"

#include "common/logging.h"
#include "insertion/recordingoverlaypanel.h"
#include "platform/overlaysurface.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QtMath>

namespace voxendo {

RecordingOverlaySurface::RecordingOverlaySurface(OverlayMode mode, QQmlEngine *engine,
                                                 platform::OverlaySurfaceFactory &surfaces, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
{
    m_renderSoon.setSingleShot(true);
    m_renderSoon.setInterval(0);
    connect(&m_renderSoon, &QTimer::timeout, this, &RecordingOverlaySurface::render);

    m_control = std::make_unique<QQuickRenderControl>();
    m_window = std::make_unique<QQuickWindow>(m_control.get());
    m_window->setColor(Qt::transparent);

    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Voxendo/RecordingOverlayView.qml")));
    QObject *object = component.createWithInitialProperties({
        {QStringLiteral("mode"), int(mode)},
        {QStringLiteral("accentColor"), overlayModeColor(mode)},
        {QStringLiteral("text"), overlayModeText(mode)},
    });
    m_root = qobject_cast<QQuickItem *>(object);
    if (!m_root) {
        for (const QQmlError &error : component.errors())
            qWarning().noquote() << "Recording overlay:" << error.toString();
        delete object;
        return;
    }
    m_root->setParentItem(m_window->contentItem());
    const QSize size(qCeil(m_root->implicitWidth()), qCeil(m_root->implicitHeight()));
    m_root->setSize(size);
    m_window->setGeometry(QRect(QPoint(), size));
    m_window->contentItem()->setSize(size);

    // Drawing into an image is what the software scene graph does; the others draw into GPU
    // textures. The application selects it at start-up.
    // It needs no initialize(): that sets up a GPU device.
    if (!m_window->rendererInterface()
        || m_window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software) {
        qCWarning(lcPlatform, "Recording overlay: no pill, it needs the software scene graph");
        return;
    }
    m_canvas = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_canvas.fill(Qt::transparent);
    m_window->setRenderTarget(QQuickRenderTarget::fromPaintDevice(&m_canvas));
    // The pulsing dot changes the scene every animation tick.
    connect(m_control.get(), &QQuickRenderControl::renderRequested, this, &RecordingOverlaySurface::markDirty);
    connect(m_control.get(), &QQuickRenderControl::sceneChanged, this, &RecordingOverlaySurface::markDirty);

    m_surface = surfaces.create(size, RecordingOverlayPanel::topMargin);
    if (!m_surface->status().ok()) {
        qCWarning(lcPlatform, "Recording overlay: no pill: %s", qUtf8Printable(m_surface->status().message));
        m_surface.reset();
        return;
    }
    connect(m_surface.get(), &platform::OverlaySurface::shown, this, &RecordingOverlaySurface::shown);
    connect(m_surface.get(), &platform::OverlaySurface::frameRequested, this, [this] {
        if (m_dirty)
            render();
    });
    // A surface the compositor dropped shows nothing more: stop drawing, but leave the objects
    // to the controller (we are inside the surface's event handling here).
    connect(m_surface.get(), &platform::OverlaySurface::failed, this, [this] {
        m_renderSoon.stop();
        if (m_control)
            m_control->disconnect(this);
    });
    // The first picture waits in the surface until the compositor has placed it.
    render();
}

RecordingOverlaySurface::~RecordingOverlaySurface()
{
    orderOut();
    // Items before their window, the window before its render control.
    delete m_root;
    m_window.reset();
    m_control.reset();
}

bool RecordingOverlaySurface::isShown() const
{
    return m_surface && m_surface->isShown();
}

void RecordingOverlaySurface::orderOut()
{
    m_renderSoon.stop();
    if (m_control)
        m_control->disconnect(this);
    m_surface.reset();
    // The dot's animation would otherwise keep the event loop ticking until the pill is deleted.
    if (m_root)
        m_root->setProperty("pulse", false);
}

void RecordingOverlaySurface::markDirty()
{
    m_dirty = true;
    if (m_surface && m_surface->readyForFrame() && !m_renderSoon.isActive())
        m_renderSoon.start();
}

void RecordingOverlaySurface::render()
{
    if (!m_surface || !m_control)
        return;
    m_dirty = false;
    m_control->polishItems();
    m_control->beginFrame();
    m_control->sync();
    m_control->render();
    m_control->endFrame();
    m_surface->present(m_canvas);
}

} // namespace voxendo
