#pragma once

#include "insertion/overlaymode.h"
#include "platform/overlaysurface.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;

namespace voxendo {

namespace platform {
class OverlayWindowHints;
}
class RecordingOverlayPanel;
class RecordingOverlaySurface;

// Shows and hides the recording pill. It decides nothing about when: the application shell calls
// it from the dictation state. Every show makes a brand-new pill, placed anew; at most one exists.
// The pill is a window where windows can float without taking the focus (X11), a surface on the
// compositor's overlay layer where they cannot (Wayland), or nothing where neither is possible.
class RecordingOverlayController : public QObject
{
    Q_OBJECT

public:
    // Pills in windows that get `hints`.
    explicit RecordingOverlayController(std::unique_ptr<platform::OverlayWindowHints> hints,
                                        QObject *parent = nullptr);
    // Pills the way `support` says: windows (with this platform's hints), overlay surfaces, none.
    explicit RecordingOverlayController(platform::OverlaySupport support, QObject *parent = nullptr);
    ~RecordingOverlayController() override;

    static RecordingOverlayController &shared();

    // Main thread only.
    void showListening();
    void showInserting();
    void show(OverlayMode mode);
    void hide();

    platform::OverlayRoute route() const { return m_route; }
    // The pill on screen, or null when hidden: a window, or (the other route) a surface.
    RecordingOverlayPanel *panel() const;
    RecordingOverlaySurface *surfacePill() const;

    // Whether the pill's QML engine exists: from the first show until the process comes to rest
    // (Rest::shared()) after the last hide. A pill on screen keeps the process from resting.
    bool hasEngine() const { return m_engine != nullptr; }

Q_SIGNALS:
    // The engine was freed (and the memory it held handed back).
    void engineReleased();

private:
    void dismissPanel();
    void releaseEngine();

    platform::OverlayRoute m_route = platform::OverlayRoute::Window;
    std::unique_ptr<platform::OverlayWindowHints> m_hints;
    std::unique_ptr<platform::OverlaySurfaceFactory> m_surfaces;
    QQmlEngine *m_engine = nullptr;
    // Between dictations nothing is drawn, and an engine kept for the next pill holds megabytes:
    // it goes when the process rests.
    bool m_holdsRest = false;
    QPointer<RecordingOverlayPanel> m_panel;
    QPointer<RecordingOverlaySurface> m_surfacePill;
};

} // namespace voxendo
