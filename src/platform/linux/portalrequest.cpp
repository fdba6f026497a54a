#include "platform/linux/portalrequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QTimer>

namespace voxendo::platform::portal {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One request in flight: listens for its Response signal on the request object.
class PendingRequest : public QObject
{
    Q_OBJECT
public:
    PendingRequest(QDBusConnection bus, QString service, const QString &path, int timeoutMs,
                   std::function<void(const Answer &)> done, QObject *parent)
        : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)), m_done(std::move(done))
    {
        listen(path);
        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] { finish({Answer::NoAnswer, {}, {}}); });
        m_timeout.start(timeoutMs);
    }

    // The handle the call returned; older portals may not follow the token scheme.
    void follow(const QString &path)
    {
        if (path != m_path) {
            unlisten();
            listen(path);
        }
    }

    void finish(const Answer &answer)
    {
        if (!m_done)
            return;
        m_timeout.stop();
        unlisten();
        auto done = std::exchange(m_done, {});
        deleteLater();
        done(answer);
    }

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results)
    {
        finish({response == 0 ? Answer::Granted : Answer::Refused, results, {}});
    }

private:
    void listen(const QString &path)
    {
        m_path = path;
        m_bus.connect(m_service, m_path, kRequestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }
    void unlisten()
    {
        m_bus.disconnect(m_service, m_path, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    }

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    std::function<void(const Answer &)> m_done;
    QTimer m_timeout;
};

} // namespace

QString newHandleToken()
{
    static quint32 counter = 0;
    return QStringLiteral("voxendo_%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                  QLatin1Char('0'));
}

QString objectPathFor(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3/%4").arg(kDesktopPath, kind, sender, token);
}

QString sessionHandleFrom(const QVariantMap &results, const QString &expected)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    const QString path = handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                              : handle.toString();
    return path.isEmpty() ? expected : path;
}

void request(const QDBusConnection &bus, const QString &service, const QString &interface,
             const QString &method, const QList<QVariant> &leadingArgs, QVariantMap options,
             int timeoutMs, QObject *context, std::function<void(const Answer &)> done)
{
    const QString token = newHandleToken();
    options.insert(QStringLiteral("handle_token"), token);
    auto *pending = new PendingRequest(bus, service, objectPathFor(bus, QStringLiteral("request"), token),
                                       timeoutMs, std::move(done), context);

    QDBusMessage call = QDBusMessage::createMethodCall(service, kDesktopPath, interface, method);
    QList<QVariant> args = leadingArgs;
    args.append(options);
    call.setArguments(args);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending, [pending, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            pending->finish({Answer::CallFailed, {}, reply.error().name()});
            return;
        }
        pending->follow(reply.value().path());
    });
}

} // namespace voxendo::platform::portal

#include "portalrequest.moc"
