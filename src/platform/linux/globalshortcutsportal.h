#pragma once

#include <QElapsedTimer>

#include "platform/hotkeybackend.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

class QDBusArgument;
class QDBusMessage;
class QDBusServiceWatcher;

namespace voxendo::platform {

// One shortcut as the GlobalShortcuts portal lists it: an id and its properties
// (description, preferred_trigger, trigger_description).
struct PortalShortcut
{
    QString id;
    QVariantMap properties;
};
QDBusArgument &operator<<(QDBusArgument &arg, const PortalShortcut &shortcut);
const QDBusArgument &operator>>(const QDBusArgument &arg, PortalShortcut &shortcut);

// The global shortcut through the desktop's org.freedesktop.portal.GlobalShortcuts (Plasma 5.27
// and later, GNOME 48 and later). Registration is asynchronous: registerHotkey() answers
// HotkeyPending and the desktop's answer arrives as registrationChanged(), with the key the
// desktop really bound, which may not be the one asked for (the user's own choice in the
// desktop's settings wins).
//
// Holding the shortcut means holding a portal session; letting it go closes the session, so the
// desktop gives the key back (the shortcut recorder must see it).
class GlobalShortcutsPortal final : public HotkeyBackend
{
    Q_OBJECT
public:
    struct Options
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString service = QStringLiteral("org.freedesktop.portal.Desktop");
        // Plasma names its shortcut component after the session token, so it must not change
        // between runs: the user's binding in System Settings stays ours.
        QString sessionToken = QStringLiteral("voxendo");
        QString shortcutId = QStringLiteral("toggle-dictation");
        // CreateSession answers at once; BindShortcuts may wait for the user to pick a key.
        int requestTimeoutMs = 30000;
        int bindTimeoutMs = 300000;
        // Plasma's shortcut daemon, where a changed shortcut must be forgotten before it can be
        // bound again; empty to never touch it.
        QString kglobalaccelService = QStringLiteral("org.kde.kglobalaccel");
    };

    explicit GlobalShortcutsPortal(Options options, QObject *parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // The version of the GlobalShortcuts interface the portal offers, 0 when it offers none
    // (or there is no portal). Blocks for at most `timeoutMs`; the bus may start the portal.
    static uint offeredVersion(const QDBusConnection &bus, const QString &service, int timeoutMs);

    Status registerHotkey(const HotkeyChord &chord) override;
    void unregisterHotkey() override;
    Route route() const override { return Route::Portal; }

private Q_SLOTS:
    void onActivated(const QDBusMessage &message);
    void onDeactivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    enum class State { Idle, Creating, Binding, Open };

    void startSession();
    void forgetOldKey(quint64 attempt);
    void createSession(quint64 attempt);
    void bindShortcuts(quint64 attempt);
    // Whether the step of `attempt` is still wanted; if not, the next wanted session starts.
    bool current(quint64 attempt);
    void chainDone();
    void answer(const QList<PortalShortcut> &shortcuts);
    void fail(const Status &status);
    void closeSession();
    void onServiceOwnerChanged(const QString &newOwner);
    bool isOurs(const QDBusMessage &message) const;
    QList<PortalShortcut> shortcutList() const;

    Options m_options;
    QDBusServiceWatcher *m_watcher;
    State m_state = State::Idle;
    bool m_wanted = false;
    // Between an activation and its deactivation: further activations are the key repeating.
    static constexpr int kRepeatWindowMs = 1000;
    bool m_held = false;
    QElapsedTimer m_lastActivation;
    quint64 m_lastTimestamp = 0; // the desktop's, in ms; 0 when it sends none
    quint64 m_pressTimestamp = 0; // of the activation that pressed; 0 when none
    HotkeyChord m_chord;
    QString m_trigger;
    // The trigger asked for by the last session of this process: asking for another one later
    // means the user re-recorded the shortcut.
    std::optional<QString> m_lastAsked;
    bool m_forgetOldKey = false;
    QString m_session;
    std::optional<QDBusPendingCall> m_closing;
    quint64 m_attempt = 0;
    quint64 m_chain = 0; // the attempt whose requests are in flight, 0 when none
};

} // namespace voxendo::platform

Q_DECLARE_METATYPE(voxendo::platform::PortalShortcut)
