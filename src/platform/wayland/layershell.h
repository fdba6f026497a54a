#pragma once

#include "platform/overlaysurface.h"

#include <QImage>
#include <QString>

#include <array>
#include <memory>

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_shm;
struct wl_shm_pool;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace voxendo::platform {

class WaylandConnection;

// Failure codes of the layer-shell overlay.
enum LayerShellError {
    LayerShellNoCompositor = 1, // no Wayland compositor to connect to
    LayerShellUnsupported = 2,  // the compositor offers no zwlr_layer_shell_v1 (or no wl_shm)
    LayerShellLost = 3,         // the connection broke
    LayerShellClosed = 4,       // the compositor closed the surface (its output went away)
    LayerShellNoMemory = 5,     // no shared memory for the pixels
};

// The globals every overlay surface of one connection uses; shared so that a surface still
// alive keeps them.
struct LayerShellGlobals;

// Overlay surfaces through wlr-layer-shell (wlroots compositors such as sway, KWin): layer
// "overlay", above every window including full-screen ones, never given the keyboard
// (keyboard_interactivity none), anchored to the top edge and so centred on it, with an empty
// input region so that clicks reach the window underneath. Our own connection, beside Qt's, so
// the Qt platform plugin needs no shell integration of ours.
class LayerShell final : public OverlaySurfaceFactory
{
public:
    // Connects to `display` (empty: the session's) and binds the globals.
    explicit LayerShell(const QString &display = {});
    ~LayerShell() override;

    Status status() const override;
    // A lost connection is made again here.
    std::unique_ptr<OverlaySurface> create(QSize size, int topMargin) override;

private:
    void connectToCompositor();

    QString m_display;
    std::shared_ptr<LayerShellGlobals> m_globals;
};

// One overlay surface with two shared-memory buffers; a picture goes out when the compositor has
// taken the last one (frame callback) and a buffer is free. Scale factor 1: on a scaled output the
// compositor enlarges the pixels.
class LayerShellSurface final : public OverlaySurface
{
    Q_OBJECT
public:
    LayerShellSurface(std::shared_ptr<LayerShellGlobals> globals, QSize size, int topMargin);
    ~LayerShellSurface() override;

    Status status() const override { return m_status; }
    bool isShown() const override { return m_shown; }
    bool readyForFrame() const override;
    void present(const QImage &image) override;

private:
    struct Buffer
    {
        wl_buffer *buffer = nullptr;
        uchar *pixels = nullptr;
        bool busy = false;
    };

    void fail(int code, const QString &message);
    bool allocateBuffers();
    void commitPending();

    static void onConfigure(void *, zwlr_layer_surface_v1 *, uint32_t, uint32_t, uint32_t);
    static void onClosed(void *, zwlr_layer_surface_v1 *);
    static void onFrameDone(void *, wl_callback *, uint32_t);
    static void onBufferRelease(void *, wl_buffer *);

    std::shared_ptr<LayerShellGlobals> m_globals;
    QSize m_size;
    Status m_status;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layerSurface = nullptr;
    wl_callback *m_frame = nullptr;
    wl_shm_pool *m_pool = nullptr;
    uchar *m_memory = nullptr;
    size_t m_memorySize = 0;
    std::array<Buffer, 2> m_buffers;
    QImage m_pending;
    bool m_configured = false;
    bool m_shown = false;
};

} // namespace voxendo::platform
