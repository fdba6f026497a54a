#include "platform/wayland/layershell.h"

#include "common/logging.h"
#include "platform/wayland/waylandconnection.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <QObject>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace voxendo::platform {

struct LayerShellGlobals
{
    std::unique_ptr<WaylandConnection> connection;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *shell = nullptr;

    ~LayerShellGlobals()
    {
        if (shell) {
            if (zwlr_layer_shell_v1_get_version(shell) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
                zwlr_layer_shell_v1_destroy(shell);
            else
                wl_proxy_destroy(reinterpret_cast<wl_proxy *>(shell));
        }
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        // The connection goes last, with the objects above.
    }
    bool up() const { return connection && connection->status().ok() && compositor && shm && shell; }
};

LayerShell::LayerShell(const QString &display)
    : m_display(display)
{
    connectToCompositor();
}

LayerShell::~LayerShell() = default;

void LayerShell::connectToCompositor()
{
    auto globals = std::make_shared<LayerShellGlobals>();
    globals->connection = std::make_unique<WaylandConnection>(m_display);
    WaylandConnection &c = *globals->connection;
    if (c.status().ok()) {
        // wl_surface.damage_buffer is version 4; every compositor with a layer shell has it.
        globals->compositor = static_cast<wl_compositor *>(c.bind(&wl_compositor_interface, 4));
        globals->shm = static_cast<wl_shm *>(c.bind(&wl_shm_interface, 1));
        globals->shell = static_cast<zwlr_layer_shell_v1 *>(c.bind(&zwlr_layer_shell_v1_interface, 3));
        c.flush();
    }
    m_globals = std::move(globals);
}

Status LayerShell::status() const
{
    const WaylandConnection &c = *m_globals->connection;
    if (!c.status().ok()) {
        return Status::failure(c.status().code == WaylandNoCompositor ? LayerShellNoCompositor : LayerShellLost,
                               c.status().message);
    }
    if (!m_globals->shell)
        return Status::failure(LayerShellUnsupported,
                               QStringLiteral("the compositor offers no overlay layer (no zwlr_layer_shell_v1)"));
    if (!m_globals->compositor || !m_globals->shm)
        return Status::failure(LayerShellUnsupported,
                               QStringLiteral("the compositor offers no shared-memory surfaces"));
    return Status::success();
}

std::unique_ptr<OverlaySurface> LayerShell::create(QSize size, int topMargin)
{
    if (m_globals->connection->status().code == WaylandConnectionLost)
        connectToCompositor();
    return std::make_unique<LayerShellSurface>(m_globals, size, topMargin);
}

LayerShellSurface::LayerShellSurface(std::shared_ptr<LayerShellGlobals> globals, QSize size, int topMargin)
    : m_globals(std::move(globals))
    , m_size(size)
{
    if (!m_globals->up()) {
        m_status = Status::failure(LayerShellUnsupported, QStringLiteral("no overlay layer on this connection"));
        return;
    }
    QObject::connect(m_globals->connection.get(), &WaylandConnection::lost, this, [this] {
        fail(LayerShellLost, m_globals->connection->status().message);
    });
    if (!allocateBuffers())
        return;

    m_surface = wl_compositor_create_surface(m_globals->compositor);
    // Pointer input passes through to the windows underneath: the pill is not a control.
    wl_region *none = wl_compositor_create_region(m_globals->compositor);
    wl_surface_set_input_region(m_surface, none);
    wl_region_destroy(none);

    m_layerSurface = zwlr_layer_shell_v1_get_layer_surface(m_globals->shell, m_surface, nullptr,
                                                          ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "voxendo-pill");
    static const zwlr_layer_surface_v1_listener listener = {
        &LayerShellSurface::onConfigure,
        &LayerShellSurface::onClosed,
    };
    zwlr_layer_surface_v1_add_listener(m_layerSurface, &listener, this);
    zwlr_layer_surface_v1_set_size(m_layerSurface, uint32_t(size.width()), uint32_t(size.height()));
    zwlr_layer_surface_v1_set_anchor(m_layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP);
    zwlr_layer_surface_v1_set_margin(m_layerSurface, topMargin, 0, 0, 0);
    // Zero: kept clear of panels that reserve the top edge, as a window would be.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layerSurface, 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layerSurface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    // The first commit carries no buffer; the compositor answers with a configure.
    wl_surface_commit(m_surface);
    m_globals->connection->flush();
}

LayerShellSurface::~LayerShellSurface()
{
    if (m_frame)
        wl_callback_destroy(m_frame);
    if (m_layerSurface)
        zwlr_layer_surface_v1_destroy(m_layerSurface);
    if (m_surface)
        wl_surface_destroy(m_surface);
    for (Buffer &b : m_buffers) {
        if (b.buffer)
            wl_buffer_destroy(b.buffer);
    }
    if (m_pool)
        wl_shm_pool_destroy(m_pool);
    if (m_memory)
        munmap(m_memory, m_memorySize);
    if (m_globals && m_globals->connection)
        m_globals->connection->flush();
}

void LayerShellSurface::fail(int code, const QString &message)
{
    if (!m_status.ok())
        return;
    m_status = Status::failure(code, message);
    qCWarning(lcPlatform, "Overlay surface: %s", qUtf8Printable(message));
    Q_EMIT failed();
}

bool LayerShellSurface::allocateBuffers()
{
    const int stride = m_size.width() * 4;
    const size_t one = size_t(stride) * size_t(m_size.height());
    m_memorySize = one * m_buffers.size();
    const int fd = memfd_create("voxendo-pill", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(m_memorySize)) < 0) {
        if (fd >= 0)
            ::close(fd);
        m_memorySize = 0;
        fail(LayerShellNoMemory, QStringLiteral("no shared memory for the pill: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    void *memory = mmap(nullptr, m_memorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        m_memorySize = 0;
        fail(LayerShellNoMemory, QStringLiteral("no shared memory for the pill: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_memory = static_cast<uchar *>(memory);
    m_pool = wl_shm_create_pool(m_globals->shm, fd, int32_t(m_memorySize));
    ::close(fd); // the compositor has its own copy of the descriptor once the request is out
    static const wl_buffer_listener bufferListener = {&LayerShellSurface::onBufferRelease};
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        Buffer &b = m_buffers[i];
        // ARGB8888 is little-endian 32-bit ARGB, premultiplied: QImage's ARGB32_Premultiplied here.
        b.buffer = wl_shm_pool_create_buffer(m_pool, int32_t(i * one), m_size.width(), m_size.height(), stride,
                                             WL_SHM_FORMAT_ARGB8888);
        b.pixels = m_memory + i * one;
        wl_buffer_add_listener(b.buffer, &bufferListener, this);
    }
    return true;
}

bool LayerShellSurface::readyForFrame() const
{
    return m_status.ok() && m_configured && !m_frame;
}

void LayerShellSurface::present(const QImage &image)
{
    if (!m_status.ok())
        return;
    m_pending = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (readyForFrame())
        commitPending();
}

void LayerShellSurface::commitPending()
{
    if (m_pending.isNull())
        return;
    Buffer *free = nullptr;
    for (Buffer &b : m_buffers) {
        if (!b.busy) {
            free = &b;
            break;
        }
    }
    if (!free)
        return; // a release brings us back
    const int rows = qMin(m_pending.height(), m_size.height());
    const qsizetype bytes = qMin<qsizetype>(m_pending.bytesPerLine(), qsizetype(m_size.width()) * 4);
    const qsizetype stride = qsizetype(m_size.width()) * 4;
    if (rows < m_size.height() || bytes < stride)
        std::memset(free->pixels, 0, size_t(stride * m_size.height()));
    for (int y = 0; y < rows; ++y)
        std::memcpy(free->pixels + y * stride, m_pending.constScanLine(y), size_t(bytes));
    m_pending = QImage();

    free->busy = true;
    wl_surface_attach(m_surface, free->buffer, 0, 0);
    wl_surface_damage_buffer(m_surface, 0, 0, m_size.width(), m_size.height());
    static const wl_callback_listener frameListener = {&LayerShellSurface::onFrameDone};
    m_frame = wl_surface_frame(m_surface);
    wl_callback_add_listener(m_frame, &frameListener, this);
    wl_surface_commit(m_surface);
    m_globals->connection->flush();
}

void LayerShellSurface::onConfigure(void *data, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t, uint32_t)
{
    // We asked for our size and keep it whatever the hint; the compositor centres us.
    auto *self = static_cast<LayerShellSurface *>(data);
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    if (self->m_configured)
        return;
    self->m_configured = true;
    if (!self->m_pending.isNull())
        self->commitPending();
    else
        Q_EMIT self->frameRequested();
}

void LayerShellSurface::onClosed(void *data, zwlr_layer_surface_v1 *)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    self->fail(LayerShellClosed, QStringLiteral("the compositor closed the pill's surface"));
}

void LayerShellSurface::onFrameDone(void *data, wl_callback *callback, uint32_t)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    wl_callback_destroy(callback);
    self->m_frame = nullptr;
    if (!self->m_shown) {
        self->m_shown = true;
        Q_EMIT self->shown();
    }
    if (!self->m_pending.isNull())
        self->commitPending();
    else
        Q_EMIT self->frameRequested();
}

void LayerShellSurface::onBufferRelease(void *data, wl_buffer *buffer)
{
    auto *self = static_cast<LayerShellSurface *>(data);
    for (Buffer &b : self->m_buffers) {
        if (b.buffer == buffer)
            b.busy = false;
    }
    if (!self->m_frame && self->m_configured)
        self->commitPending();
}

} // namespace voxendo::platform
