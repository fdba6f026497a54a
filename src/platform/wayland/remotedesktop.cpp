#include "platform/wayland/remotedesktop.h"

#include "common/config.h"
#include "common/logging.h"
#include "platform/linux/portalrequest.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSet>

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace voxendo::platform::wayland {

namespace {

const QString kPortalPath = portal::kDesktopPath;
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboard = 1;
constexpr uint kPersistUntilRevoked = 2;

Status failure(TextTyper::Error code, const QString &message)
{
    return Status::failure(code, message);
}

Status unavailable()
{
    return failure(TextTyper::Unavailable,
                   QCoreApplication::translate("TextTyper",
                                               "The desktop does not let Voxendo send key presses."));
}

Status interrupted()
{
    return failure(TextTyper::Interrupted,
                   QCoreApplication::translate(
                       "TextTyper", "The desktop stopped accepting key presses before the text was typed."));
}

} // namespace

Result<QList<KeysymEvent>> keysymEventsForText(const QString &text)
{
    const auto untypable = [](uint ucs) {
        const QString code = QString::number(ucs, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        return Result<QList<KeysymEvent>>::failure(failure(
            TextTyper::Untypable,
            QCoreApplication::translate("TextTyper", "The text holds a character that cannot be typed (U+%1).")
                .arg(code)));
    };
    QList<KeysymEvent> events;
    events.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        uint ucs = text.at(i).unicode();
        if (QChar::isHighSurrogate(ucs) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ucs = QChar::surrogateToUcs4(char16_t(ucs), text.at(++i).unicode());
        else if (QChar::isSurrogate(ucs))
            return untypable(ucs);

        xkb_keysym_t sym = XKB_KEY_NoSymbol;
        if (ucs == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // the line break follows
        if (ucs == '\n' || ucs == '\r')
            sym = XKB_KEY_Return; // what a text field takes as a line break; Linefeed is in no layout
        else if (ucs == '\t')
            sym = XKB_KEY_Tab;
        else if (ucs < 0x20 || (ucs >= 0x7f && ucs < 0xa0))
            sym = XKB_KEY_NoSymbol; // control characters would be BackSpace, Escape, Delete... or nothing
        else
            sym = xkb_utf32_to_keysym(ucs);
        if (sym == XKB_KEY_NoSymbol)
            return untypable(ucs);
        events.append({sym, true});
        events.append({sym, false});
    }
    return Result<QList<KeysymEvent>>::success(events);
}

namespace {

// One wl_keyboard's keymap, fetched once.
struct KeymapFetch
{
    wl_seat *seat = nullptr;
    uint32_t capabilities = 0;
    bool received = false;
    QByteArray keymap;

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
    {
        auto *self = static_cast<KeymapFetch *>(data);
        if (!self->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
    static void onGlobalRemove(void *, wl_registry *, uint32_t) {}
    static void onCapabilities(void *data, wl_seat *, uint32_t capabilities)
    {
        static_cast<KeymapFetch *>(data)->capabilities = capabilities;
    }
    static void onKeymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
    {
        auto *self = static_cast<KeymapFetch *>(data);
        self->received = true;
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                // The text ends in a NUL that is counted in size.
                self->keymap = QByteArray(static_cast<const char *>(map), qstrnlen(static_cast<const char *>(map), size));
                munmap(map, size);
            }
        }
        close(fd);
    }
    static void onEnter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {}
    static void onLeave(void *, wl_keyboard *, uint32_t, wl_surface *) {}
    static void onKey(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void onModifiers(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
};

template<typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const
    {
        if (p)
            F(p);
    }
};

} // namespace

Result<QByteArray> seatKeymap()
{
    const auto failed = [](const QString &why) { return Result<QByteArray>::failure(failure(TextTyper::Unavailable, why)); };
    std::unique_ptr<wl_display, Deleter<wl_display, wl_display_disconnect>> display(wl_display_connect(nullptr));
    if (!display)
        return failed(QStringLiteral("no Wayland compositor to connect to"));

    KeymapFetch fetch;
    static const wl_registry_listener registryListener = {&KeymapFetch::onGlobal, &KeymapFetch::onGlobalRemove};
    std::unique_ptr<wl_registry, Deleter<wl_registry, wl_registry_destroy>> registry(wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &registryListener, &fetch);
    if (wl_display_roundtrip(display.get()) < 0)
        return failed(QStringLiteral("the Wayland compositor closed the connection"));
    std::unique_ptr<wl_seat, Deleter<wl_seat, wl_seat_destroy>> seat(fetch.seat);
    if (!seat)
        return failed(QStringLiteral("the compositor has no seat"));
    static const wl_seat_listener seatListener = {&KeymapFetch::onCapabilities, nullptr};
    wl_seat_add_listener(seat.get(), &seatListener, &fetch);
    if (wl_display_roundtrip(display.get()) < 0)
        return failed(QStringLiteral("the Wayland compositor closed the connection"));
    if (!(fetch.capabilities & WL_SEAT_CAPABILITY_KEYBOARD))
        return failed(QStringLiteral("the seat has no keyboard"));

    static const wl_keyboard_listener keyboardListener = {&KeymapFetch::onKeymap, &KeymapFetch::onEnter,
                                                          &KeymapFetch::onLeave,  &KeymapFetch::onKey,
                                                          &KeymapFetch::onModifiers, nullptr};
    std::unique_ptr<wl_keyboard, Deleter<wl_keyboard, wl_keyboard_destroy>> keyboard(wl_seat_get_keyboard(seat.get()));
    wl_keyboard_add_listener(keyboard.get(), &keyboardListener, &fetch);
    if (wl_display_roundtrip(display.get()) < 0)
        return failed(QStringLiteral("the Wayland compositor closed the connection"));
    if (fetch.keymap.isEmpty())
        return failed(QStringLiteral("the compositor sent no keymap we can read"));
    return Result<QByteArray>::success(fetch.keymap);
}

Status checkKeysymsInKeymap(const QByteArray &keymapText, const QList<KeysymEvent> &events)
{
    std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    std::unique_ptr<xkb_keymap, Deleter<xkb_keymap, xkb_keymap_unref>> keymap(
        context ? xkb_keymap_new_from_buffer(context.get(), keymapText.constData(), size_t(keymapText.size()),
                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr);
    if (!keymap)
        return failure(TextTyper::Unavailable, QStringLiteral("the keyboard's keymap could not be read"));

    QSet<xkb_keysym_t> available;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap.get(), code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), code, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t *syms = nullptr;
                const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, layout, level, &syms);
                for (int i = 0; i < n; ++i)
                    available.insert(syms[i]);
            }
        }
    }
    for (const KeysymEvent &event : events) {
        if (available.contains(event.keysym))
            continue;
        char name[64] = {};
        xkb_keysym_get_name(event.keysym, name, sizeof name);
        return failure(TextTyper::Untypable,
                       QCoreApplication::translate("TextTyper", "The keyboard layout has no key for a character of the "
                                                                "text (%1).")
                           .arg(QString::fromLatin1(name)));
    }
    return Status::success();
}

QList<KeysymEvent> pasteChordEvents()
{
    return {{XKB_KEY_Control_L, true}, {XKB_KEY_v, true}, {XKB_KEY_v, false}, {XKB_KEY_Control_L, false}};
}

QList<KeysymEvent> sessionPrimerEvents()
{
    return {{XKB_KEY_Shift_L, true}, {XKB_KEY_Shift_L, false}};
}

// ---------------------------------------------------------------------------------------------

KeyStream::KeyStream(Post post, int pauseAfterReleaseMs, QObject *parent)
    : QObject(parent), m_post(std::move(post)), m_pauseMs(pauseAfterReleaseMs)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &KeyStream::next);
}

void KeyStream::send(QList<KeysymEvent> events, std::function<void(Status)> done)
{
    Q_ASSERT(!busy());
    m_events = std::move(events);
    m_index = 0;
    m_done = std::move(done);
    ++m_generation;
    next();
}

void KeyStream::abort(const Status &status)
{
    if (busy())
        finish(status);
}

void KeyStream::next()
{
    if (!busy())
        return;
    if (m_index >= m_events.size()) {
        finish(Status::success());
        return;
    }
    // One event at a time, each after the last was acknowledged: the portal frontend handles
    // method calls on a thread pool, so calls in flight together may reach the compositor in any
    // order (a release before its press leaves a modifier stuck; V before Control types "v").
    // A round trip is far shorter than the keyboard's repeat delay.
    const qsizetype end = m_index + 1;
    const bool endsWithRelease = !m_events.at(end - 1).pressed;
    auto pending = std::make_shared<int>(int(end - m_index));
    const quint64 generation = m_generation;
    for (qsizetype i = m_index; i < end; ++i) {
        auto *watcher = new QDBusPendingCallWatcher(m_post(m_events.at(i)), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, pending, end, endsWithRelease, generation] {
                    watcher->deleteLater();
                    if (generation != m_generation)
                        return;
                    if (watcher->isError()) {
                        qCWarning(lcPlatform) << "Remote desktop: a key event was refused:"
                                              << watcher->error().name();
                        finish(interrupted());
                        return;
                    }
                    if (--*pending > 0)
                        return;
                    m_index = end;
                    if (endsWithRelease && m_pauseMs > 0)
                        m_pause.start(m_pauseMs);
                    else
                        next();
                });
    }
}

void KeyStream::finish(const Status &status)
{
    m_pause.stop();
    ++m_generation;
    m_events.clear();
    if (auto done = std::exchange(m_done, {}))
        done(status);
}

// ---------------------------------------------------------------------------------------------

RemoteDesktopPortal::RemoteDesktopPortal(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_stream(
          [this](const KeysymEvent &event) {
              QDBusMessage call = QDBusMessage::createMethodCall(m_options.service, kPortalPath, kRemoteDesktop,
                                                                 QStringLiteral("NotifyKeyboardKeysym"));
              call << QVariant::fromValue(QDBusObjectPath(m_sessionHandle)) << QVariantMap() << int(event.keysym)
                   << uint(event.pressed ? 1 : 0);
              return QDBusPendingCall(m_options.bus.asyncCall(call));
          },
          m_options.pauseAfterReleaseMs, this)
{
}

RemoteDesktopPortal::~RemoteDesktopPortal()
{
    if (!m_sessionHandle.isEmpty() && m_options.bus.isConnected()) {
        m_options.bus.call(
            QDBusMessage::createMethodCall(m_options.service, m_sessionHandle, kSession, QStringLiteral("Close")),
            QDBus::NoBlock);
    }
}

RemoteDesktopPortal &RemoteDesktopPortal::shared()
{
    // Lives as long as the application; the portal closes the session when we leave the bus.
    static RemoteDesktopPortal *instance = [] {
        Options options;
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toUpper();
        options.startAsksUser = !desktop.contains("KDE");
        options.loadRestoreToken = [] {
            return Config::shared().get<QString>(Config::Key::RemoteDesktopRestoreToken);
        };
        options.saveRestoreToken = [](const QString &token) {
            Config::shared().set(Config::Key::RemoteDesktopRestoreToken, token);
        };
        return new RemoteDesktopPortal(std::move(options), QCoreApplication::instance());
    }();
    return *instance;
}

Status RemoteDesktopPortal::available() const
{
    if (!m_options.bus.isConnected())
        return unavailable();
    QDBusConnectionInterface *bus = m_options.bus.interface();
    if (!bus)
        return unavailable();
    if (bus->isServiceRegistered(m_options.service).value())
        return Status::success();
    if (bus->activatableServiceNames().value().contains(m_options.service))
        return Status::success();
    return unavailable();
}

bool RemoteDesktopPortal::needsConsent() const
{
    if (m_state == State::Active || !m_options.startAsksUser)
        return false;
    // A stored token spares the dialog only where the portal takes one back (version 2 on);
    // before the first session we do not know the version yet, so assume it does not.
    const QString token = m_options.loadRestoreToken ? m_options.loadRestoreToken() : QString();
    return token.isEmpty() || m_version < 2;
}

void RemoteDesktopPortal::send(QList<KeysymEvent> events, std::function<void(Status)> done)
{
    m_jobs.push_back({std::move(events), std::move(done)});
    // Never answer from inside the call, even when nothing is left to wait for.
    QTimer::singleShot(0, this, &RemoteDesktopPortal::runNext);
}

void RemoteDesktopPortal::prepare()
{
    if (m_state == State::Idle)
        startSession();
}

void RemoteDesktopPortal::runNext()
{
    if (m_jobRunning || m_jobs.empty())
        return;
    if (m_state == State::Idle) {
        startSession();
        return;
    }
    if (m_state == State::Starting)
        return;

    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    QList<KeysymEvent> events;
    if (!m_primed) {
        events = sessionPrimerEvents();
        m_primed = true;
    }
    events += job.events;
    m_jobRunning = true;
    m_stream.send(std::move(events), [this, done = std::move(job.done)](Status status) {
        m_jobRunning = false;
        if (!status.ok())
            dropSession(status);
        if (done)
            done(status);
        runNext();
    });
}

void RemoteDesktopPortal::startSession()
{
    m_state = State::Starting;
    const quint64 attempt = ++m_attempt;
    QDBusMessage get = QDBusMessage::createMethodCall(m_options.service, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << kRemoteDesktop;
    auto *watcher = new QDBusPendingCallWatcher(m_options.bus.asyncCall(get, m_options.requestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt] {
        watcher->deleteLater();
        if (attempt != m_attempt)
            return;
        QDBusPendingReply<QVariantMap> reply = *watcher;
        if (reply.isError()) {
            qCWarning(lcPlatform) << "Remote desktop portal not reachable:" << reply.error().name();
            startFailed(unavailable());
            return;
        }
        const QVariantMap properties = reply.value();
        m_version = properties.value(QStringLiteral("version")).toUInt();
        const uint types = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
        if (!(types & kKeyboard)) {
            qCWarning(lcPlatform) << "Remote desktop portal offers no keyboard";
            startFailed(unavailable());
            return;
        }
        createSession();
    });
}

void RemoteDesktopPortal::request(const QString &method, const QList<QVariant> &leadingArgs, QVariantMap options,
                                  int timeoutMs, std::function<void(const Status &, const QVariantMap &)> done)
{
    const quint64 attempt = m_attempt;
    portal::request(
        m_options.bus, m_options.service, kRemoteDesktop, method, leadingArgs, std::move(options), timeoutMs, this,
        [this, attempt, method, done = std::move(done)](const portal::Answer &answer) {
            if (attempt != m_attempt)
                return;
            switch (answer.outcome) {
            case portal::Answer::Granted:
                done(Status::success(), answer.results);
                return;
            case portal::Answer::Refused:
                // 1 is the user's "no"; 2 ("ended some other way") covers a dismissed dialog and a
                // desktop policy that refuses without asking: for the user both are a refusal.
                done(failure(TextTyper::Denied, consentDeniedMessage()), {});
                return;
            case portal::Answer::NoAnswer:
                qCWarning(lcPlatform) << "Remote desktop portal: no answer to a request";
                done(interrupted(), {});
                return;
            case portal::Answer::CallFailed:
                qCWarning(lcPlatform) << "Remote desktop portal refused" << method << answer.error;
                done(unavailable(), {});
                return;
            }
        });
}

void RemoteDesktopPortal::createSession()
{
    const QString sessionToken = portal::newHandleToken();
    const QString expected = portal::objectPathFor(m_options.bus, QStringLiteral("session"), sessionToken);
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), sessionToken}},
            m_options.requestTimeoutMs, [this, expected](const Status &status, const QVariantMap &results) {
                if (!status.ok()) {
                    startFailed(status.code == TextTyper::Denied ? unavailable() : status);
                    return;
                }
                m_sessionHandle = portal::sessionHandleFrom(results, expected);
                m_options.bus.connect(m_options.service, m_sessionHandle, kSession, QStringLiteral("Closed"), this,
                                      SLOT(onSessionClosed(QVariantMap)));
                selectDevices();
            });
}

void RemoteDesktopPortal::selectDevices()
{
    QVariantMap options{{QStringLiteral("types"), kKeyboard}};
    if (m_version >= 2) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString token = m_options.loadRestoreToken ? m_options.loadRestoreToken() : QString();
        if (!token.isEmpty())
            options.insert(QStringLiteral("restore_token"), token);
    }
    request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_sessionHandle))}, options,
            m_options.requestTimeoutMs, [this](const Status &status, const QVariantMap &) {
                if (!status.ok()) {
                    startFailed(status.code == TextTyper::Denied ? unavailable() : status);
                    return;
                }
                startDevices();
            });
}

void RemoteDesktopPortal::startDevices()
{
    if (needsConsent()) {
        qCInfo(lcPlatform) << "Remote desktop portal: asking the user";
        if (m_consentNotice)
            m_consentNotice();
    }
    request(QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionHandle)), QString() /* no parent window */}, {},
            m_options.startTimeoutMs, [this](const Status &status, const QVariantMap &results) {
                if (!status.ok()) {
                    startFailed(status);
                    return;
                }
                if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard)) {
                    startFailed(failure(TextTyper::Denied, consentDeniedMessage()));
                    return;
                }
                const QString token = results.value(QStringLiteral("restore_token")).toString();
                if (!token.isEmpty() && m_options.saveRestoreToken)
                    m_options.saveRestoreToken(token);
                sessionStarted();
            });
}

void RemoteDesktopPortal::sessionStarted()
{
    m_state = State::Active;
    m_primed = false;
    m_lastStartFailure = Status::success();
    runNext();
}

void RemoteDesktopPortal::startFailed(const Status &status)
{
    if (status.code == TextTyper::Denied)
        qCWarning(lcPlatform) << "Remote desktop portal: the user refused key presses";
    dropSession(status);
    m_lastStartFailure = status;
    std::deque<Job> jobs;
    jobs.swap(m_jobs);
    for (Job &job : jobs) {
        if (job.done)
            job.done(status);
    }
}

void RemoteDesktopPortal::dropSession(const Status &reason)
{
    Q_UNUSED(reason);
    ++m_attempt; // answers to the old session's requests are stale from now on
    if (!m_sessionHandle.isEmpty()) {
        m_options.bus.disconnect(m_options.service, m_sessionHandle, kSession, QStringLiteral("Closed"), this,
                                 SLOT(onSessionClosed(QVariantMap)));
        m_options.bus.call(
            QDBusMessage::createMethodCall(m_options.service, m_sessionHandle, kSession, QStringLiteral("Close")),
            QDBus::NoBlock);
        m_sessionHandle.clear();
    }
    m_state = State::Idle;
}

void RemoteDesktopPortal::onSessionClosed(const QVariantMap &)
{
    qCInfo(lcPlatform) << "Remote desktop portal: the desktop closed the session";
    const bool starting = m_state == State::Starting;
    m_options.bus.disconnect(m_options.service, m_sessionHandle, kSession, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QVariantMap)));
    m_sessionHandle.clear(); // already gone: nothing to close
    if (starting) {
        startFailed(interrupted());
        return;
    }
    ++m_attempt;
    m_state = State::Idle;
    m_stream.abort(interrupted()); // its callback starts the next session for queued requests
    runNext();
}

// ---------------------------------------------------------------------------------------------

Status RemoteDesktopKeySender::canPostSyntheticInput()
{
    if (!m_portal)
        return unavailable();
    Status status = m_portal->available();
    if (status.ok())
        m_portal->prepare();
    return status;
}

Result<Qt::KeyboardModifiers> RemoteDesktopKeySender::heldModifiers()
{
    return Result<Qt::KeyboardModifiers>::failure(failure(
        TextTyper::Unavailable,
        QCoreApplication::translate("TextTyper", "The desktop does not tell which keys are held.")));
}

Status RemoteDesktopKeySender::postPasteChord()
{
    if (!m_portal)
        return unavailable();
    postPasteChord([](Status status) {
        if (!status.ok())
            qCWarning(lcPlatform) << "Remote desktop: the paste chord was not delivered:" << status.message;
    });
    return Status::success();
}

void RemoteDesktopKeySender::postPasteChord(std::function<void(Status)> done)
{
    if (!m_portal) {
        QTimer::singleShot(0, [done = std::move(done)] { done(unavailable()); });
        return;
    }
    m_portal->send(pasteChordEvents(), std::move(done));
}

RemoteDesktopTextTyper::RemoteDesktopTextTyper(RemoteDesktopPortal &portal, KeymapSource keymap)
    : m_portal(&portal), m_keymap(std::move(keymap))
{
    portal.setConsentNotice([this] { notifyConsentNeeded(); });
}

RemoteDesktopTextTyper::~RemoteDesktopTextTyper()
{
    if (m_portal)
        m_portal->setConsentNotice({});
}

Status RemoteDesktopTextTyper::canType()
{
    return m_portal ? m_portal->available() : unavailable();
}

void RemoteDesktopTextTyper::typeText(const QString &text, std::function<void(Status)> done)
{
    auto events = keysymEventsForText(text);
    if (events.ok() && m_keymap) {
        if (const Result<QByteArray> keymap = m_keymap(); keymap.ok()) {
            if (Status inKeymap = checkKeysymsInKeymap(*keymap.value, *events.value);
                inKeymap.code == TextTyper::Untypable)
                events = Result<QList<KeysymEvent>>::failure(std::move(inKeymap));
        } else {
            qCInfo(lcPlatform) << "Remote desktop: text not checked against the keymap:" << keymap.status.message;
        }
    }
    if (!events.ok() || !m_portal) {
        const Status status = events.ok() ? unavailable() : events.status;
        QTimer::singleShot(0, [done = std::move(done), status] { done(status); });
        return;
    }
    m_portal->send(std::move(*events.value), std::move(done));
}

bool RemoteDesktopTextTyper::needsConsent() const
{
    return m_portal && m_portal->needsConsent();
}

std::unique_ptr<KeySender> createRemoteDesktopKeySender()
{
    return std::make_unique<RemoteDesktopKeySender>(RemoteDesktopPortal::shared());
}

std::unique_ptr<TextTyper> createRemoteDesktopTextTyper()
{
    return std::make_unique<RemoteDesktopTextTyper>(RemoteDesktopPortal::shared());
}

} // namespace voxendo::platform::wayland

