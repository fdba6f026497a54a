#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

namespace voxendo::test {

// org.freedesktop.portal.RemoteDesktop as a desktop portal serves it, on its own connection to
// the session bus under a test name, so a client in the same process talks to it over D-Bus.
// Requests answer through Request.Response signals as the real portal does; calls with the wrong
// argument types are refused. Records every call and every key event.
class FakeRemoteDesktopPortal final : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static constexpr auto kService = "org.voxendo.test.RemoteDesktopPortal";

    struct Key
    {
        QString session;
        quint32 keysym = 0;
        bool pressed = false;
    };

    FakeRemoteDesktopPortal();
    ~FakeRemoteDesktopPortal() override;

    // Ok once the name is ours on the bus.
    bool isRegistered() const { return m_registered; }

    // Behaviour, changeable between calls.
    uint version = 1;
    uint deviceTypes = 7;    // keyboard | pointer | touchscreen
    uint startResponse = 0;  // 1: the user said no; 2: ended otherwise
    bool answerStart = true; // false: Start's dialog is never answered
    QString restoreTokenToGive;
    int closeAfterKeys = 0; // if set, the desktop closes the session after this many key events

    // What happened.
    QStringList methods; // every method called, in order
    QList<QVariantMap> selectDevicesOptions;
    QList<Key> keys;
    QString sessionHandle; // the open session, empty when none
    int sessionsCreated = 0;

    // The desktop ends the session (Session.Closed), as when the user revokes it.
    void closeSession();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    void respond(const QDBusMessage &call, uint response, const QVariantMap &results);
    void reply(const QDBusMessage &call, const QList<QVariant> &args);
    void refuse(const QDBusMessage &call, const QString &why);

    QDBusConnection m_bus;
    bool m_registered = false;
    QSet<QString> m_closed;
};

} // namespace voxendo::test
