#include "insertion/recordingoverlaycontroller.h"

#include "common/logging.h"
#include "common/memory.h"
#include "common/rest.h"
#include "insertion/recordingoverlaypanel.h"
#include "insertion/recordingoverlaysurface.h"
#include "platform/overlaywindow.h"

#include <QQmlEngine>

#include <utility>

namespace voxendo {

RecordingOverlayController::RecordingOverlayController(std::unique_ptr<platform::OverlayWindowHints> hints,
                                                       QObject *parent)
    : QObject(parent)
    , m_hints(std::move(hints))
{
    connect(&Rest::shared(), &Rest::settled, this, &RecordingOverlayController::releaseEngine);
}

RecordingOverlayController::RecordingOverlayController(platform::OverlaySupport support, QObject *parent)
    : QObject(parent)
    , m_route(support.route)
    , m_surfaces(std::move(support.surfaces))
{
    connect(&Rest::shared(), &Rest::settled, this, &RecordingOverlayController::releaseEngine);
    if (m_route == platform::OverlayRoute::Window)
        m_hints = platform::createOverlayWindowHints();
    if (m_route == platform::OverlayRoute::Surface && !m_surfaces)
        m_route = platform::OverlayRoute::None;
}

RecordingOverlayController::~RecordingOverlayController()
{
    // The pill's QML lives in our engine: it goes first.
    delete m_panel.data();
    delete m_surfacePill.data();
    if (m_holdsRest)
        Rest::shared().end();
}

RecordingOverlayController &RecordingOverlayController::shared()
{
    static auto *instance = [] {
        platform::OverlaySupport support = platform::overlaySupport();
        qCInfo(lcPlatform, "Recording pill: %s", qUtf8Printable(support.reason));
        return new RecordingOverlayController(std::move(support));
    }();
    return *instance;
}

RecordingOverlayPanel *RecordingOverlayController::panel() const
{
    return m_panel.data();
}

RecordingOverlaySurface *RecordingOverlayController::surfacePill() const
{
    return m_surfacePill.data();
}

void RecordingOverlayController::showListening()
{
    show(OverlayMode::listening);
}

void RecordingOverlayController::showInserting()
{
    show(OverlayMode::inserting);
}

void RecordingOverlayController::show(OverlayMode mode)
{
    dismissPanel();
    if (m_route == platform::OverlayRoute::None)
        return;
    if (!std::exchange(m_holdsRest, true))
        Rest::shared().begin();
    if (!m_engine)
        m_engine = new QQmlEngine(this);
    if (m_route == platform::OverlayRoute::Surface) {
        m_surfacePill = new RecordingOverlaySurface(mode, m_engine, *m_surfaces);
        return;
    }
    m_panel = new RecordingOverlayPanel(mode, m_engine, m_hints.get());
    m_panel->orderFrontRegardless();
}

void RecordingOverlayController::hide()
{
    dismissPanel();
    if (std::exchange(m_holdsRest, false))
        Rest::shared().end();
}

void RecordingOverlayController::releaseEngine()
{
    if (!m_engine || m_panel || m_surfacePill)
        return;
    // Later, after the last pill's own deferred deletion, which still refers to the engine.
    QQmlEngine *engine = std::exchange(m_engine, nullptr);
    connect(engine, &QObject::destroyed, this, [this] {
        releaseFreedMemory();
        Q_EMIT engineReleased();
    });
    engine->deleteLater();
}

void RecordingOverlayController::dismissPanel()
{
    if (m_surfacePill) {
        m_surfacePill->orderOut();
        m_surfacePill->deleteLater();
        m_surfacePill = nullptr;
    }
    if (!m_panel)
        return;
    m_panel->orderOut();
    // Later, not now: a drag may still be delivering events to it.
    m_panel->deleteLater();
    m_panel = nullptr;
}

} // namespace voxendo
