#include "fakeglobalshortcutsportal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>
#include <QTimer>

namespace voxendo::test {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kConnectionName = QStringLiteral("voxendo-fake-global-shortcuts-portal");

QVariantMap mapArg(const QVariant &arg)
{
    if (arg.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(arg.value<QDBusArgument>());
    return arg.toMap();
}

QList<platform::PortalShortcut> shortcutsArg(const QVariant &arg)
{
    if (arg.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<platform::PortalShortcut>>(arg.value<QDBusArgument>());
    return arg.value<QList<platform::PortalShortcut>>();
}

QString senderPart(const QDBusMessage &call)
{
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

} // namespace

FakeGlobalShortcutsPortal::FakeGlobalShortcutsPortal()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName))
{
    // The same marshalling as the client's (it registers these on construction too).
    qDBusRegisterMetaType<platform::PortalShortcut>();
    qDBusRegisterMetaType<QList<platform::PortalShortcut>>();
    m_registered = m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this, QDBusConnection::SubPath)
                   && m_bus.registerService(QString::fromLatin1(kService));
}

FakeGlobalShortcutsPortal::~FakeGlobalShortcutsPortal()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(QString::fromLatin1(kService));
        m_bus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
}

QString FakeGlobalShortcutsPortal::introspect(const QString &) const
{
    return {};
}

void FakeGlobalShortcutsPortal::emitSignal(const QString &name, const QList<QVariant> &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(args);
    m_bus.send(signal);
}

void FakeGlobalShortcutsPortal::activate(const QString &id, const QString &session, quint64 timestamp)
{
    emitSignal(QStringLiteral("Activated"),
               {QVariant::fromValue(QDBusObjectPath(session.isEmpty() ? sessionHandle : session)), id,
                QVariant::fromValue(qulonglong(timestamp)), QVariantMap()});
}

void FakeGlobalShortcutsPortal::deactivate(const QString &id, quint64 timestamp)
{
    emitSignal(QStringLiteral("Deactivated"), {QVariant::fromValue(QDBusObjectPath(sessionHandle)), id,
                                               QVariant::fromValue(qulonglong(timestamp)), QVariantMap()});
}

void FakeGlobalShortcutsPortal::changeTrigger(const QString &id, const QString &trigger)
{
    const QList<platform::PortalShortcut> list{
        {id, {{QStringLiteral("description"), QStringLiteral("changed")},
              {QStringLiteral("trigger_description"), trigger}}}};
    emitSignal(QStringLiteral("ShortcutsChanged"),
               {QVariant::fromValue(QDBusObjectPath(sessionHandle)), QVariant::fromValue(list)});
}

void FakeGlobalShortcutsPortal::closeSession()
{
    if (sessionHandle.isEmpty())
        return;
    QDBusMessage closed = QDBusMessage::createSignal(sessionHandle, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap();
    m_bus.send(closed);
    sessionHandle.clear();
}

void FakeGlobalShortcutsPortal::refuse(const QDBusMessage &call, const QString &why, const QString &error)
{
    m_bus.send(call.createErrorReply(error.isEmpty() ? QStringLiteral("org.freedesktop.portal.Error.InvalidArgument")
                                                     : error,
                                     why));
}

// Returns the request handle now and answers on it afterwards, in that order, as the portal does.
void FakeGlobalShortcutsPortal::respond(const QDBusMessage &call, uint response, const QVariantMap &results)
{
    const QString token = mapArg(call.arguments().constLast()).value(QStringLiteral("handle_token")).toString();
    if (token.isEmpty()) {
        refuse(call, QStringLiteral("no handle_token"));
        return;
    }
    const QString request = QStringLiteral("%1/request/%2/%3").arg(kPath, senderPart(call), token);
    m_bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QTimer::singleShot(0, this, [this, request, response, results] {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        m_bus.send(signal);
    });
}

QVariantMap FakeGlobalShortcutsPortal::answerFor(const QList<platform::PortalShortcut> &shortcuts) const
{
    QList<platform::PortalShortcut> listed;
    if (assignedTrigger) {
        for (const platform::PortalShortcut &shortcut : shortcuts)
            listed.append({shortcut.id,
                           {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                            {QStringLiteral("trigger_description"), *assignedTrigger}}});
    }
    return {{QStringLiteral("shortcuts"), QVariant::fromValue(listed)}};
}

bool FakeGlobalShortcutsPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, message] { handleMessage(message, m_bus); }, Qt::QueuedConnection);
        return true;
    }
    const QString member = message.member();
    const QString iface = message.interface();
    const QString signature = message.signature();
    const QList<QVariant> args = message.arguments();

    if (iface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
        if (args.value(0).toString() != kInterface || version == 0)
            refuse(message, QStringLiteral("No such interface"), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        else
            m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
        return true;
    }
    if (iface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        methods.append(QStringLiteral("Session.Close"));
        if (message.path() == sessionHandle)
            sessionHandle.clear();
        m_bus.send(message.createReply());
        return true;
    }
    if (iface != kInterface || message.path() != kPath || version == 0) {
        refuse(message, QStringLiteral("the fake does not serve ") + member,
               QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        return true;
    }
    methods.append(member);

    if (member == QLatin1String("CreateSession")) {
        if (signature != QLatin1String("a{sv}")) {
            refuse(message, QStringLiteral("CreateSession takes a{sv}, not ") + signature);
            return true;
        }
        const QVariantMap options = mapArg(args.value(0));
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        if (token.isEmpty()) {
            refuse(message, QStringLiteral("no session_handle_token"));
            return true;
        }
        QVariantMap recorded = options;
        recorded.insert(QStringLiteral("shortcuts"),
                        QVariant::fromValue(shortcutsArg(options.value(QStringLiteral("shortcuts")))));
        createOptions.append(recorded);
        QVariantMap results;
        if (createResponse == 0) {
            sessionHandle = QStringLiteral("%1/session/%2/%3").arg(kPath, senderPart(message), token);
            sessionOwner = message.service();
            results.insert(QStringLiteral("session_handle"), sessionHandle);
            if (bindInCreateSession)
                results.insert(answerFor(shortcutsArg(options.value(QStringLiteral("shortcuts")))));
        }
        respond(message, createResponse, results);
        return true;
    }
    if (member == QLatin1String("BindShortcuts")) {
        if (signature != QLatin1String("oa(sa{sv})sa{sv}")
            || args.value(0).value<QDBusObjectPath>().path() != sessionHandle || sessionHandle.isEmpty()) {
            refuse(message, QStringLiteral("BindShortcuts: bad arguments ") + signature);
            return true;
        }
        const QList<platform::PortalShortcut> shortcuts = shortcutsArg(args.value(1));
        boundShortcuts.append(shortcuts);
        respond(message, bindResponse, bindResponse == 0 ? answerFor(shortcuts) : QVariantMap());
        return true;
    }
    refuse(message, QStringLiteral("the fake does not serve ") + member);
    return true;
}

} // namespace voxendo::test
