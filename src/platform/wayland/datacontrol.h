#pragma once

#include "platform/clipboard.h"
#include "platform/clipboardfetchwatcher.h"

#include <QHash>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace voxendo::platform {

// Our own connection to the compositor, bound to wlr-data-control: the clipboard of the seat read
// and written without a surface or keyboard focus (wlroots compositors, KWin). A connection of
// our own works whatever Qt's platform is (XWayland included) and keeps our requests off Qt's
// queue. It is dispatched on the Qt event loop; reads block until the owner has answered.
class DataControl final : public QObject
{
    Q_OBJECT
public:
    // The process's connection, made on first use and kept while anyone holds it.
    static std::shared_ptr<DataControl> shared();
    ~DataControl() override;

    Status status() const { return m_status; }
    Result<QStringList> formats();
    Result<QByteArray> data(const QString &format);
    Status setContents(const ClipboardContents &contents);
    // Whether the clipboard holds what we last set.
    bool owned() const { return m_source != nullptr; }

Q_SIGNALS:
    void fetchRequested(const QString &format);
    void ownershipLost();

private:
    class Writer;

    DataControl();
    void connectToCompositor();
    void fail(int code, const QString &message);
    // Reads what has arrived, and flushes what we queued.
    void dispatch();
    // Brings the selection up to date with the compositor.
    bool sync();

    static void onGlobal(void *, wl_registry *, uint32_t, const char *, uint32_t);
    static void onGlobalRemove(void *, wl_registry *, uint32_t);
    static void onDataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *);
    static void onSelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *);
    static void onFinished(void *, zwlr_data_control_device_v1 *);
    static void onPrimarySelection(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *);
    static void onOfferMime(void *, zwlr_data_control_offer_v1 *, const char *);
    static void onSend(void *, zwlr_data_control_source_v1 *, const char *, int32_t);
    static void onCancelled(void *, zwlr_data_control_source_v1 *);

    void dropOffer(zwlr_data_control_offer_v1 *offer);

    Status m_status = Status::success();
    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_manager = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;

    // Offers announced by the compositor and the formats each one lists.
    QHash<zwlr_data_control_offer_v1 *, QStringList> m_offers;
    zwlr_data_control_offer_v1 *m_selection = nullptr;

    zwlr_data_control_source_v1 *m_source = nullptr;
    ClipboardContents m_contents;
};

// The clipboard over DataControl.
class DataControlClipboard final : public Clipboard
{
    Q_OBJECT
public:
    explicit DataControlClipboard(std::shared_ptr<DataControl> connection, QObject *parent = nullptr);

    Status status() const override;
    Result<QStringList> formats() override;
    Result<QByteArray> data(const QString &format) override;
    Status setContents(const ClipboardContents &contents) override;
    Status setText(const QString &text, const ClipboardContents &extra = {}) override;

    // The names text is offered under, as Wayland and X11 (through XWayland) applications ask.
    static const QStringList &textFormats();

private:
    std::shared_ptr<DataControl> m_connection;
};

// Fetches of what we serve: each `send` from the compositor is a paste taking our contents.
class DataControlFetchWatcher final : public ClipboardFetchWatcher
{
    Q_OBJECT
public:
    explicit DataControlFetchWatcher(std::shared_ptr<DataControl> connection, QObject *parent = nullptr);
    Status status() const override;

private:
    std::shared_ptr<DataControl> m_connection;
};

} // namespace voxendo::platform
