#include "platform/linux/globalshortcutsportal.h"

#include "common/logging.h"
#include "platform/linux/portalrequest.h"
#include "platform/shortcuttrigger.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace voxendo::platform {

QDBusArgument &operator<<(QDBusArgument &arg, const PortalShortcut &shortcut)
{
    arg.beginStructure();
    arg << shortcut.id << shortcut.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, PortalShortcut &shortcut)
{
    arg.beginStructure();
    arg >> shortcut.id >> shortcut.properties;
    arg.endStructure();
    return arg;
}

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

QList<PortalShortcut> shortcutsFrom(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

Status refused(const QString &message)
{
    return Status::failure(HotkeyBackend::HotkeyRefused, message);
}

} // namespace

GlobalShortcutsPortal::GlobalShortcutsPortal(Options options, QObject *parent)
    : HotkeyBackend(parent),
      m_options(std::move(options)),
      m_watcher(new QDBusServiceWatcher(m_options.service, m_options.bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this))
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);

    // Every session of every client gets these; isOurs() picks ours.
    const auto listenTo = [this](const char *signal, const char *slot) {
        m_options.bus.connect(m_options.service, portal::kDesktopPath, kInterface, QString::fromLatin1(signal),
                              this, slot);
    };
    listenTo("Activated", SLOT(onActivated(QDBusMessage)));
    listenTo("Deactivated", SLOT(onDeactivated(QDBusMessage)));
    listenTo("ShortcutsChanged", SLOT(onShortcutsChanged(QDBusMessage)));
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { onServiceOwnerChanged(newOwner); });
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    if (!m_session.isEmpty() && m_options.bus.isConnected()) {
        m_options.bus.call(QDBusMessage::createMethodCall(m_options.service, m_session, portal::kSessionInterface,
                                                          QStringLiteral("Close")),
                           QDBus::NoBlock);
    }
}

uint GlobalShortcutsPortal::offeredVersion(const QDBusConnection &bus, const QString &service, int timeoutMs)
{
    if (!bus.isConnected())
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(service, portal::kDesktopPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

Status GlobalShortcutsPortal::registerHotkey(const HotkeyChord &chord)
{
    m_chord = chord;
    m_trigger = portalTrigger(chord);
    m_wanted = true;
    // Another chord than the one this process asked for before: the user re-recorded it.
    if (m_lastAsked && *m_lastAsked != m_trigger)
        m_forgetOldKey = true;
    closeSession();
    ++m_attempt;
    if (!m_chain)
        startSession(); // else it starts when the requests in flight have answered
    return Status::failure(HotkeyPending, tr("Waiting for the desktop to bind the shortcut."));
}

void GlobalShortcutsPortal::unregisterHotkey()
{
    m_wanted = false;
    ++m_attempt;
    closeSession();
}

QList<PortalShortcut> GlobalShortcutsPortal::shortcutList() const
{
    QVariantMap properties{{QStringLiteral("description"), tr("Start or stop dictation")}};
    // Without a trigger the desktop lets the user pick one.
    if (!m_trigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), m_trigger);
    return {PortalShortcut{m_options.shortcutId, properties}};
}

bool GlobalShortcutsPortal::current(quint64 attempt)
{
    if (attempt == m_attempt)
        return true;
    if (m_chain == attempt)
        chainDone();
    return false;
}

void GlobalShortcutsPortal::chainDone()
{
    m_chain = 0;
    if (m_wanted && m_state == State::Idle)
        startSession();
}

void GlobalShortcutsPortal::startSession()
{
    const quint64 attempt = m_attempt;
    m_chain = attempt;
    m_state = State::Creating;
    // The session of the same token must be gone before it is created again.
    if (m_closing && !m_closing->isFinished()) {
        auto *watcher = new QDBusPendingCallWatcher(*m_closing, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt] {
            watcher->deleteLater();
            forgetOldKey(attempt);
        });
        return;
    }
    forgetOldKey(attempt);
}

void GlobalShortcutsPortal::forgetOldKey(quint64 attempt)
{
    if (!current(attempt))
        return;
    const QString kglobalaccel = m_options.kglobalaccelService;
    QDBusConnectionInterface *bus = m_options.bus.interface();
    if (!m_forgetOldKey || kglobalaccel.isEmpty() || !bus || !bus->isServiceRegistered(kglobalaccel).value()) {
        createSession(attempt);
        return;
    }
    // Plasma keeps the key it stored for our component and ignores a new preferred trigger;
    // forgetting the action lets CreateSession bind the newly recorded chord.
    QDBusMessage forget = QDBusMessage::createMethodCall(kglobalaccel, QStringLiteral("/kglobalaccel"),
                                                         QStringLiteral("org.kde.KGlobalAccel"),
                                                         QStringLiteral("unregister"));
    forget << m_options.sessionToken << m_options.shortcutId;
    auto *watcher = new QDBusPendingCallWatcher(m_options.bus.asyncCall(forget, m_options.requestTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt] {
        watcher->deleteLater();
        if (watcher->isError())
            qCInfo(lcPlatform) << "Global shortcut: the old key was not forgotten:" << watcher->error().name();
        createSession(attempt);
    });
}

void GlobalShortcutsPortal::createSession(quint64 attempt)
{
    if (!current(attempt))
        return;
    const QString expected = portal::objectPathFor(m_options.bus, QStringLiteral("session"), m_options.sessionToken);
    const QVariantMap options{{QStringLiteral("session_handle_token"), m_options.sessionToken},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(shortcutList())}};
    m_lastAsked = m_trigger;
    portal::request(
        m_options.bus, m_options.service, kInterface, QStringLiteral("CreateSession"), {}, options,
        m_options.requestTimeoutMs, this, [this, attempt, expected](const portal::Answer &reply) {
            if (attempt != m_attempt) {
                // Let go of a session nobody wants any more, then start the one wanted now.
                if (reply.outcome == portal::Answer::Granted)
                    m_closing = m_options.bus.asyncCall(QDBusMessage::createMethodCall(
                        m_options.service, portal::sessionHandleFrom(reply.results, expected),
                        portal::kSessionInterface, QStringLiteral("Close")));
                current(attempt);
                return;
            }
            switch (reply.outcome) {
            case portal::Answer::Granted:
                break;
            case portal::Answer::Refused:
                fail(refused(tr("The desktop refused Voxendo a global shortcut.")));
                return;
            case portal::Answer::NoAnswer:
                fail(refused(tr("The desktop did not answer when asked for a global shortcut.")));
                return;
            case portal::Answer::CallFailed:
                qCWarning(lcPlatform) << "Global shortcuts portal refused CreateSession:" << reply.error;
                fail(refused(tr("The desktop refused Voxendo a global shortcut.")));
                return;
            }
            m_session = portal::sessionHandleFrom(reply.results, expected);
            m_state = State::Open;
            m_forgetOldKey = false;
            m_options.bus.connect(m_options.service, m_session, portal::kSessionInterface, QStringLiteral("Closed"),
                                  this, SLOT(onSessionClosed(QDBusMessage)));
            const QList<PortalShortcut> listed = shortcutsFrom(reply.results.value(QStringLiteral("shortcuts")));
            // Plasma 5.27 binds what CreateSession names, and answers BindShortcuts by opening
            // System Settings: bind only where the session came without the shortcut.
            for (const PortalShortcut &shortcut : listed) {
                if (shortcut.id == m_options.shortcutId) {
                    m_chain = 0;
                    answer(listed);
                    return;
                }
            }
            bindShortcuts(attempt);
        });
}

void GlobalShortcutsPortal::bindShortcuts(quint64 attempt)
{
    m_state = State::Binding;
    portal::request(
        m_options.bus, m_options.service, kInterface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcutList()),
         QString() /* no parent window */},
        {}, m_options.bindTimeoutMs, this, [this, attempt](const portal::Answer &reply) {
            if (!current(attempt))
                return;
            m_chain = 0;
            switch (reply.outcome) {
            case portal::Answer::Granted:
                m_state = State::Open;
                answer(shortcutsFrom(reply.results.value(QStringLiteral("shortcuts"))));
                return;
            case portal::Answer::Refused:
                fail(refused(tr("No key was chosen for Voxendo's shortcut.")));
                return;
            case portal::Answer::NoAnswer:
                fail(refused(tr("The desktop did not answer when asked for a global shortcut.")));
                return;
            case portal::Answer::CallFailed:
                qCWarning(lcPlatform) << "Global shortcuts portal refused BindShortcuts:" << reply.error;
                fail(refused(tr("The desktop refused Voxendo a global shortcut.")));
                return;
            }
        });
}

void GlobalShortcutsPortal::answer(const QList<PortalShortcut> &shortcuts)
{
    for (const PortalShortcut &shortcut : shortcuts) {
        if (shortcut.id != m_options.shortcutId)
            continue;
        const QString trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        if (trigger.isEmpty()) {
            // Plasma leaves the key empty when another program holds it. The session stays: a key
            // set later in the desktop's settings arrives as ShortcutsChanged.
            Q_EMIT registrationChanged(
                refused(tr("The desktop gave Voxendo no key for its shortcut: another program may hold it. "
                           "Choose another shortcut, or set one for Voxendo in the desktop's shortcut settings.")),
                {});
            return;
        }
        Q_EMIT registrationChanged(Status::success(), trigger);
        return;
    }
    fail(refused(tr("The desktop did not bind Voxendo's shortcut.")));
}

void GlobalShortcutsPortal::fail(const Status &status)
{
    m_chain = 0;
    closeSession();
    Q_EMIT registrationChanged(status, {});
}

void GlobalShortcutsPortal::closeSession()
{
    m_state = State::Idle;
    m_held = false;
    if (m_session.isEmpty())
        return;
    m_options.bus.disconnect(m_options.service, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QDBusMessage)));
    m_closing = m_options.bus.asyncCall(QDBusMessage::createMethodCall(m_options.service, m_session,
                                                                       portal::kSessionInterface,
                                                                       QStringLiteral("Close")));
    m_session.clear();
}

bool GlobalShortcutsPortal::isOurs(const QDBusMessage &message) const
{
    const QList<QVariant> args = message.arguments();
    return m_state == State::Open && m_wanted && args.size() >= 2
           && args.at(0).value<QDBusObjectPath>().path() == m_session && args.at(1).toString() == m_options.shortcutId;
}

void GlobalShortcutsPortal::onActivated(const QDBusMessage &message)
{
    if (!isOurs(message))
        return;
    // KWin repeats a chord held past the keyboard's repeat delay as further activations before
    // the one deactivation: one hold is one press. The repeats come every few tens of ms, so a
    // desktop that never deactivates only loses a second press made within the window. Measured
    // with the desktop's own timestamps where it sends them: our loop may take the signals late.
    const QList<QVariant> args = message.arguments();
    const quint64 timestamp = args.size() >= 3 ? args.at(2).toULongLong() : 0;
    const qint64 gap = timestamp && m_lastTimestamp ? qint64(timestamp - m_lastTimestamp)
                                                    : (m_lastActivation.isValid() ? m_lastActivation.elapsed() : -1);
    const bool repeat = m_held && gap >= 0 && gap < kRepeatWindowMs;
    m_held = true;
    m_lastActivation.start();
    m_lastTimestamp = timestamp;
    if (repeat)
        return;
    m_pressTimestamp = timestamp;
    runPressHook();
    Q_EMIT pressed();
}

void GlobalShortcutsPortal::onDeactivated(const QDBusMessage &message)
{
    if (!isOurs(message) || !m_held)
        return;
    m_held = false;
    const QList<QVariant> args = message.arguments();
    const quint64 timestamp = args.size() >= 3 ? args.at(2).toULongLong() : 0;
    const qint64 heldMs = timestamp && m_pressTimestamp && timestamp >= m_pressTimestamp
                              ? qint64(timestamp - m_pressTimestamp)
                              : -1;
    m_pressTimestamp = 0;
    Q_EMIT released(heldMs);
}

void GlobalShortcutsPortal::onShortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (m_state != State::Open || !m_wanted || args.size() < 2
        || args.at(0).value<QDBusObjectPath>().path() != m_session)
        return;
    // The user rebound the key in the desktop's settings.
    answer(shortcutsFrom(args.at(1)));
}

void GlobalShortcutsPortal::onSessionClosed(const QDBusMessage &message)
{
    if (message.path() != m_session)
        return;
    qCInfo(lcPlatform) << "Global shortcuts portal: the desktop closed the session";
    m_options.bus.disconnect(m_options.service, m_session, portal::kSessionInterface, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear(); // already gone: nothing to close
    m_state = State::Idle;
    if (m_wanted)
        Q_EMIT registrationChanged(refused(tr("The desktop took Voxendo's global shortcut away.")), {});
}

void GlobalShortcutsPortal::onServiceOwnerChanged(const QString &newOwner)
{
    if (newOwner.isEmpty()) {
        const bool held = m_state != State::Idle || m_chain;
        ++m_attempt; // answers from the old portal are stale
        m_chain = 0;
        if (!m_session.isEmpty())
            m_options.bus.disconnect(m_options.service, m_session, portal::kSessionInterface,
                                     QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
        m_session.clear();
        m_state = State::Idle;
        if (held && m_wanted) {
            qCInfo(lcPlatform) << "Global shortcuts portal: the portal left the bus";
            Q_EMIT registrationChanged(
                refused(tr("The desktop's shortcut service stopped; the shortcut comes back when it does.")), {});
        }
        return;
    }
    // A portal (again): bind the shortcut there.
    if (m_wanted && m_state == State::Idle && !m_chain)
        startSession();
}

} // namespace voxendo::platform
