#pragma once

#include "platform/linux/globalshortcutsportal.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace voxendo::test {

// org.freedesktop.portal.GlobalShortcuts as a desktop portal serves it, on its own connection to
// the session bus under a test name, so a client in the same process talks to it over D-Bus.
// It behaves like Plasma 5.27 (CreateSession binds the shortcuts it is given and lists them) or
// like GNOME (CreateSession binds nothing; BindShortcuts does), as told. Records every call.
class FakeGlobalShortcutsPortal final : public QDBusVirtualObject
{
    Q_OBJECT
public:
    static constexpr auto kService = "org.voxendo.test.GlobalShortcutsPortal";

    FakeGlobalShortcutsPortal();
    ~FakeGlobalShortcutsPortal() override;

    bool isRegistered() const { return m_registered; }

    // Behaviour, changeable between calls.
    uint version = 1; // 0: the interface is not offered
    bool bindInCreateSession = true;  // Plasma: CreateSession binds and lists the shortcuts
    // The key the desktop binds, as it describes it; empty: none (another program holds it);
    // nullopt: the shortcut is left out of the answer altogether.
    std::optional<QString> assignedTrigger = QStringLiteral("Alt+Space");
    uint createResponse = 0;      // 1: the user said no; 2: ended otherwise
    uint bindResponse = 0;

    // What happened.
    QStringList methods; // every method called, in order
    QList<QVariantMap> createOptions;
    QList<QList<platform::PortalShortcut>> boundShortcuts; // the list of each BindShortcuts
    QString sessionHandle; // the open session, empty when none
    QString sessionOwner;  // the unique bus name of the session's client

    // Signals of the desktop, for the open session (or `session` when given), stamped with the
    // desktop's time in ms.
    void activate(const QString &id, const QString &session = {}, quint64 timestamp = 1000);
    void deactivate(const QString &id, quint64 timestamp = 1100);
    void changeTrigger(const QString &id, const QString &trigger);
    void closeSession();

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QVariantMap answerFor(const QList<platform::PortalShortcut> &shortcuts) const;
    void respond(const QDBusMessage &call, uint response, const QVariantMap &results);
    void refuse(const QDBusMessage &call, const QString &why, const QString &error = {});
    void emitSignal(const QString &name, const QList<QVariant> &args);

    QDBusConnection m_bus;
    bool m_registered = false;
};

} // namespace voxendo::test
