#include "platform/wayland/datacontrol.h"

#include "common/logging.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QPointer>
#include <algorithm>
#include <wayland-client.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace voxendo::platform {

namespace {

// How long a read waits for the owner's next bytes. Generous: the owner may be a busy
// application; a paste from it would wait as long.
constexpr int kReadStallMs = 5000;

enum Code {
    kNoDisplay = 1,
    kNoDataControl = 2,
    kNoSeat = 3,
    kConnectionLost = 4,
    kNotOffered = 5,
    kReadFailed = 6,
};

} // namespace

// Hands one format's bytes to a reader without blocking us: a large image goes out as the
// reader takes it.
class DataControl::Writer final : public QObject
{
public:
    Writer(int fd, QByteArray data, QString format, DataControl *owner)
        : QObject(owner)
        , m_fd(fd)
        , m_data(std::move(data))
        , m_format(std::move(format))
        , m_owner(owner)
    {
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        if (writeSome())
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { writeSome(); });
    }
    ~Writer() override
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    // True once the transfer has ended, well or not.
    bool writeSome()
    {
        while (m_written < m_data.size()) {
            const ssize_t n = ::write(m_fd, m_data.constData() + m_written, size_t(m_data.size() - m_written));
            if (n > 0) {
                m_written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            // The reader went away (EPIPE): it has what it wanted, or gave up.
            qCInfo(lcPlatform, "Clipboard transfer ended early: %s", std::strerror(errno));
            break;
        }
        done();
        return true;
    }
    void done()
    {
        if (m_notifier)
            m_notifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
        if (m_owner)
            Q_EMIT m_owner->fetchRequested(m_format);
        deleteLater();
    }

    int m_fd;
    QByteArray m_data;
    QString m_format;
    QPointer<DataControl> m_owner;
    qsizetype m_written = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

std::shared_ptr<DataControl> DataControl::shared()
{
    static std::weak_ptr<DataControl> instance;
    std::shared_ptr<DataControl> connection = instance.lock();
    if (!connection) {
        connection.reset(new DataControl);
        instance = connection;
    }
    return connection;
}

DataControl::DataControl()
{
    // A reader that closes its end early must not kill us when we write to the pipe.
    struct sigaction current = {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    connectToCompositor();
}

DataControl::~DataControl()
{
    m_notifier.reset();
    qDeleteAll(findChildren<Writer *>(Qt::FindDirectChildrenOnly));
    for (auto it = m_offers.cbegin(); it != m_offers.cend(); ++it)
        zwlr_data_control_offer_v1_destroy(it.key());
    if (m_source)
        zwlr_data_control_source_v1_destroy(m_source);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
}

void DataControl::fail(int code, const QString &message)
{
    if (m_status.ok())
        qCWarning(lcPlatform, "Wayland clipboard unavailable: %s", qUtf8Printable(message));
    m_status = Status::failure(code, message);
    m_notifier.reset();
}

void DataControl::connectToCompositor()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display) {
        fail(kNoDisplay, QStringLiteral("no Wayland compositor to connect to"));
        return;
    }
    static const wl_registry_listener registryListener = {
        &DataControl::onGlobal,
        &DataControl::onGlobalRemove,
    };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &registryListener, this);
    if (wl_display_roundtrip(m_display) < 0) {
        fail(kConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return;
    }
    if (!m_manager) {
        fail(kNoDataControl, QStringLiteral("the compositor does not let applications use the clipboard without focus "
                                            "(no zwlr_data_control_manager_v1)"));
        return;
    }
    if (!m_seat) {
        fail(kNoSeat, QStringLiteral("the compositor has no seat"));
        return;
    }
    static const zwlr_data_control_device_v1_listener deviceListener = {
        &DataControl::onDataOffer,
        &DataControl::onSelection,
        &DataControl::onFinished,
        &DataControl::onPrimarySelection,
    };
    m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
    zwlr_data_control_device_v1_add_listener(m_device, &deviceListener, this);
    // wlroots announces the current selection at once; KWin says nothing while the clipboard is
    // empty, so the roundtrip, not an event, tells that we are up to date.
    if (wl_display_roundtrip(m_display) < 0) {
        fail(kConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &DataControl::dispatch);
}

void DataControl::dispatch()
{
    if (!m_display || !m_status.ok())
        return;
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
    // The socket is read without blocking: nothing there (a roundtrip took it) is fine.
    if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
        fail(kConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return;
    }
    wl_display_flush(m_display);
}

bool DataControl::sync()
{
    if (!m_status.ok())
        return false;
    if (wl_display_roundtrip(m_display) < 0) {
        fail(kConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return false;
    }
    return true;
}

void DataControl::onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<DataControl *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->m_manager) {
        self->m_manager = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
    }
}

void DataControl::onGlobalRemove(void *, wl_registry *, uint32_t) {}

void DataControl::onDataOffer(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    static const zwlr_data_control_offer_v1_listener offerListener = {&DataControl::onOfferMime};
    auto *self = static_cast<DataControl *>(data);
    self->m_offers.insert(offer, {});
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
}

void DataControl::onOfferMime(void *data, zwlr_data_control_offer_v1 *offer, const char *mime)
{
    auto *self = static_cast<DataControl *>(data);
    const auto it = self->m_offers.find(offer);
    const QString format = QString::fromUtf8(mime);
    if (it != self->m_offers.end() && !it->contains(format))
        it->append(format);
}

void DataControl::dropOffer(zwlr_data_control_offer_v1 *offer)
{
    if (offer && m_offers.remove(offer))
        zwlr_data_control_offer_v1_destroy(offer);
}

void DataControl::onSelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    auto *self = static_cast<DataControl *>(data);
    if (self->m_selection != offer)
        self->dropOffer(self->m_selection);
    self->m_selection = offer;
}

void DataControl::onPrimarySelection(void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    // The middle-click selection is not ours to touch.
    auto *self = static_cast<DataControl *>(data);
    if (offer != self->m_selection)
        self->dropOffer(offer);
}

void DataControl::onFinished(void *data, zwlr_data_control_device_v1 *)
{
    auto *self = static_cast<DataControl *>(data);
    zwlr_data_control_device_v1_destroy(self->m_device);
    self->m_device = nullptr;
    self->fail(kNoSeat, QStringLiteral("the compositor withdrew the clipboard of the seat"));
}

void DataControl::onSend(void *data, zwlr_data_control_source_v1 *source, const char *mime, int32_t fd)
{
    auto *self = static_cast<DataControl *>(data);
    const QString format = QString::fromUtf8(mime);
    QByteArray bytes;
    if (source == self->m_source) {
        for (const ClipboardFormat &f : self->m_contents) {
            if (f.type == format) {
                bytes = f.data;
                break;
            }
        }
    }
    // Owns fd from here; signals the fetch when the bytes are out.
    new Writer(fd, bytes, format, self);
}

void DataControl::onCancelled(void *data, zwlr_data_control_source_v1 *source)
{
    auto *self = static_cast<DataControl *>(data);
    zwlr_data_control_source_v1_destroy(source);
    if (source != self->m_source)
        return; // one we replaced ourselves
    self->m_source = nullptr;
    self->m_contents.clear();
    Q_EMIT self->ownershipLost();
}

Result<QStringList> DataControl::formats()
{
    if (!sync())
        return Result<QStringList>::failure(m_status);
    QStringList out;
    if (m_source) {
        for (const ClipboardFormat &f : m_contents)
            out.append(f.type);
    } else if (m_selection) {
        out = m_offers.value(m_selection);
    }
    return Result<QStringList>::success(out);
}

Result<QByteArray> DataControl::data(const QString &format)
{
    if (!sync())
        return Result<QByteArray>::failure(m_status);
    if (m_source) {
        // Ours: asking the compositor would have us wait on ourselves.
        for (const ClipboardFormat &f : m_contents) {
            if (f.type == format)
                return Result<QByteArray>::success(f.data);
        }
        return Result<QByteArray>::failure(Status::failure(kNotOffered, format + QStringLiteral(" is not on the clipboard")));
    }
    if (!m_selection || !m_offers.value(m_selection).contains(format))
        return Result<QByteArray>::failure(Status::failure(kNotOffered, format + QStringLiteral(" is not on the clipboard")));

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Result<QByteArray>::failure(Status::failure(kReadFailed, QString::fromLocal8Bit(std::strerror(errno))));
    zwlr_data_control_offer_v1_receive(m_selection, format.toUtf8().constData(), fds[1]);
    wl_display_flush(m_display);
    ::close(fds[1]);

    QByteArray bytes("");
    char buffer[65536];
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, kReadStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ::close(fds[0]);
            return Result<QByteArray>::failure(
                Status::failure(kReadFailed, QStringLiteral("the clipboard's owner did not deliver ") + format));
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fds[0]);
    return Result<QByteArray>::success(bytes);
}

Status DataControl::setContents(const ClipboardContents &contents)
{
    if (!m_status.ok())
        return m_status;
    static const zwlr_data_control_source_v1_listener sourceListener = {
        &DataControl::onSend,
        &DataControl::onCancelled,
    };
    // The compositor cancels the source we replace; until then it stays alive to answer.
    m_source = nullptr;
    m_contents.clear();
    if (contents.isEmpty()) {
        zwlr_data_control_device_v1_set_selection(m_device, nullptr);
    } else {
        m_source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        zwlr_data_control_source_v1_add_listener(m_source, &sourceListener, this);
        for (const ClipboardFormat &f : contents) {
            const bool repeated = std::any_of(m_contents.cbegin(), m_contents.cend(),
                                              [&f](const ClipboardFormat &seen) { return seen.type == f.type; });
            if (repeated)
                continue;
            m_contents.append(f);
            zwlr_data_control_source_v1_offer(m_source, f.type.toUtf8().constData());
        }
        zwlr_data_control_device_v1_set_selection(m_device, m_source);
    }
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        fail(kConnectionLost, QStringLiteral("the Wayland compositor closed the connection"));
        return m_status;
    }
    return Status::success();
}

DataControlClipboard::DataControlClipboard(std::shared_ptr<DataControl> connection, QObject *parent)
    : Clipboard(parent)
    , m_connection(std::move(connection))
{
    connect(m_connection.get(), &DataControl::fetchRequested, this, &Clipboard::fetchRequested);
    connect(m_connection.get(), &DataControl::ownershipLost, this, &Clipboard::ownershipLost);
}

Status DataControlClipboard::status() const
{
    return m_connection->status();
}

Result<QStringList> DataControlClipboard::formats()
{
    return m_connection->formats();
}

Result<QByteArray> DataControlClipboard::data(const QString &format)
{
    return m_connection->data(format);
}

Status DataControlClipboard::setContents(const ClipboardContents &contents)
{
    return m_connection->setContents(contents);
}

const QStringList &DataControlClipboard::textFormats()
{
    static const QStringList formats = {
        QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"), QStringLiteral("UTF8_STRING"),
        QStringLiteral("TEXT"), QStringLiteral("STRING"),
    };
    return formats;
}

Status DataControlClipboard::setText(const QString &text, const ClipboardContents &extra)
{
    const QByteArray utf8 = text.toUtf8();
    ClipboardContents contents;
    for (const QString &format : textFormats())
        contents.append({format, utf8});
    contents += extra;
    return m_connection->setContents(contents);
}

DataControlFetchWatcher::DataControlFetchWatcher(std::shared_ptr<DataControl> connection, QObject *parent)
    : ClipboardFetchWatcher(parent)
    , m_connection(std::move(connection))
{
    connect(m_connection.get(), &DataControl::fetchRequested, this, &ClipboardFetchWatcher::fetchRequested);
}

Status DataControlFetchWatcher::status() const
{
    return m_connection->status();
}

} // namespace voxendo::platform
