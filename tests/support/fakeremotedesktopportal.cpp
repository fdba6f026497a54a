#include "fakeremotedesktopportal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <QTimer>

namespace voxendo::test {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kConnectionName = QStringLiteral("voxendo-fake-remote-desktop-portal");

// Complex arguments reach a virtual object still marshalled.
QVariantMap mapArg(const QVariant &arg)
{
    if (arg.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(arg.value<QDBusArgument>());
    return arg.toMap();
}

QString senderPart(const QDBusMessage &call)
{
    QString sender = call.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

} // namespace

FakeRemoteDesktopPortal::FakeRemoteDesktopPortal()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName))
{
    m_registered = m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this, QDBusConnection::SubPath)
                   && m_bus.registerService(QString::fromLatin1(kService));
}

FakeRemoteDesktopPortal::~FakeRemoteDesktopPortal()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(QString::fromLatin1(kService));
        m_bus.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
}

QString FakeRemoteDesktopPortal::introspect(const QString &) const
{
    return {};
}

void FakeRemoteDesktopPortal::closeSession()
{
    if (sessionHandle.isEmpty())
        return;
    m_closed.insert(sessionHandle);
    QDBusMessage closed = QDBusMessage::createSignal(sessionHandle, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap();
    m_bus.send(closed);
    sessionHandle.clear();
}

void FakeRemoteDesktopPortal::reply(const QDBusMessage &call, const QList<QVariant> &args)
{
    m_bus.send(call.createReply(args));
}

void FakeRemoteDesktopPortal::refuse(const QDBusMessage &call, const QString &why)
{
    m_bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"), why));
}

// Returns the request handle now and answers on it afterwards, in that order, as the portal does.
void FakeRemoteDesktopPortal::respond(const QDBusMessage &call, uint response, const QVariantMap &results)
{
    const QVariantMap options = mapArg(call.arguments().constLast());
    const QString token = options.value(QStringLiteral("handle_token")).toString();
    if (token.isEmpty()) {
        refuse(call, QStringLiteral("no handle_token"));
        return;
    }
    const QString request = QStringLiteral("%1/request/%2/%3").arg(kPath, senderPart(call), token);
    reply(call, {QVariant::fromValue(QDBusObjectPath(request))});
    QTimer::singleShot(0, this, [this, request, response, results] {
        QDBusMessage signal =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        m_bus.send(signal);
    });
}

bool FakeRemoteDesktopPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, message] { handleMessage(message, m_bus); }, Qt::QueuedConnection);
        return true;
    }
    const QString member = message.member();
    const QString iface = message.interface();
    const QString signature = message.signature();
    const QList<QVariant> args = message.arguments();
    const auto sessionArg = [&] { return args.value(0).value<QDBusObjectPath>().path(); };

    if (iface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("GetAll")) {
        if (args.value(0).toString() != QLatin1String("org.freedesktop.portal.RemoteDesktop"))
            return false;
        methods.append(member);
        reply(message, {QVariantMap{{QStringLiteral("version"), version},
                                    {QStringLiteral("AvailableDeviceTypes"), deviceTypes}}});
        return true;
    }
    if (iface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
        methods.append(QStringLiteral("Session.Close"));
        if (message.path() == sessionHandle)
            sessionHandle.clear();
        m_closed.insert(message.path());
        reply(message, {});
        return true;
    }
    if (iface != QLatin1String("org.freedesktop.portal.RemoteDesktop") || message.path() != kPath)
        return false;
    methods.append(member);

    if (member == QLatin1String("CreateSession")) {
        if (signature != QLatin1String("a{sv}")) {
            refuse(message, QStringLiteral("CreateSession takes a{sv}, not ") + signature);
            return true;
        }
        const QString token = mapArg(args.value(0)).value(QStringLiteral("session_handle_token")).toString();
        if (token.isEmpty()) {
            refuse(message, QStringLiteral("no session_handle_token"));
            return true;
        }
        sessionHandle = QStringLiteral("%1/session/%2/%3").arg(kPath, senderPart(message), token);
        ++sessionsCreated;
        // The portal's documented type for the handle is a string.
        respond(message, 0, {{QStringLiteral("session_handle"), sessionHandle}});
        return true;
    }
    if (member == QLatin1String("SelectDevices")) {
        if (signature != QLatin1String("oa{sv}") || sessionArg() != sessionHandle) {
            refuse(message, QStringLiteral("SelectDevices: bad arguments ") + signature);
            return true;
        }
        selectDevicesOptions.append(mapArg(args.value(1)));
        respond(message, 0, {});
        return true;
    }
    if (member == QLatin1String("Start")) {
        if (signature != QLatin1String("osa{sv}") || sessionArg() != sessionHandle) {
            refuse(message, QStringLiteral("Start: bad arguments ") + signature);
            return true;
        }
        if (!answerStart) {
            reply(message, {QVariant::fromValue(QDBusObjectPath(
                               QStringLiteral("%1/request/%2/unanswered").arg(kPath, senderPart(message))))});
            return true;
        }
        QVariantMap results;
        if (startResponse == 0) {
            const uint asked = selectDevicesOptions.isEmpty()
                                   ? 0
                                   : selectDevicesOptions.constLast().value(QStringLiteral("types")).toUInt();
            results.insert(QStringLiteral("devices"), asked & deviceTypes);
            if (!restoreTokenToGive.isEmpty())
                results.insert(QStringLiteral("restore_token"), restoreTokenToGive);
        }
        respond(message, startResponse, results);
        return true;
    }
    if (member == QLatin1String("NotifyKeyboardKeysym")) {
        if (signature != QLatin1String("oa{sv}iu")) {
            refuse(message, QStringLiteral("NotifyKeyboardKeysym takes oa{sv}iu, not ") + signature);
            return true;
        }
        if (sessionArg() != sessionHandle || sessionHandle.isEmpty()) {
            refuse(message, QStringLiteral("no such session"));
            return true;
        }
        keys.append({sessionHandle, quint32(args.value(2).toInt()), args.value(3).toUInt() != 0});
        reply(message, {});
        if (closeAfterKeys > 0 && --closeAfterKeys == 0)
            closeSession();
        return true;
    }
    refuse(message, QStringLiteral("the fake does not serve ") + member);
    return true;
}

} // namespace voxendo::test
