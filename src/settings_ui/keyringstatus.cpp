#include "settings_ui/keyringstatus.h"

#include <QJSEngine>
#include <QThread>

#include <utility>

namespace voxendo {

namespace {

// An item of the session's service that nobody stores: looking it up touches nothing and, since
// nothing matches, brings up no unlock prompt.
platform::SecretAttributes probeQuery()
{
    platform::SecretAttributes query;
    query.insert(platform::SecretAttribute::service, QStringLiteral("com.voxendo.app.auth"));
    query.insert(platform::SecretAttribute::account, QStringLiteral("keyring-presence-check"));
    return query;
}

} // namespace

KeyringStatus::KeyringStatus(std::shared_ptr<platform::SecretStore> secrets, QObject *parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
{
    refresh();
}

KeyringStatus *KeyringStatus::shared()
{
    static auto *instance = new KeyringStatus(platform::systemSecretStore());
    return instance;
}

KeyringStatus *KeyringStatus::create(QQmlEngine *, QJSEngine *)
{
    KeyringStatus *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void KeyringStatus::refresh()
{
    if (m_checking) {
        // The running check may have started before whatever prompted this one.
        m_checkAgain = true;
        return;
    }
    setChecking(true);
    auto status = std::make_shared<int>(platform::SecretStatus::success);
    // The thread owns nothing of ours but the store; its answer reaches us only through the
    // queued `finished` connection, which dies with this object.
    QThread *probe = QThread::create([secrets = m_secrets, status] {
        *status = secrets->copyMatching(probeQuery()).status.code;
    });
    connect(probe, &QThread::finished, this, [this, status] {
        // Any other answer (found, not found, locked, slow) means a keyring is there. A lookup
        // that matched nothing tells a locked default collection apart (see secretstore.h).
        const bool present = *status != platform::SecretStatus::unavailable;
        setAvailable(present);
        setState(!present ? QStringLiteral("absent")
                 : *status == platform::SecretStatus::locked ? QStringLiteral("locked")
                                                             : QStringLiteral("available"));
        setChecking(false);
        Q_EMIT checked(present);
        if (std::exchange(m_checkAgain, false))
            refresh();
    }, Qt::QueuedConnection);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void KeyringStatus::unlock()
{
    if (m_unlocking)
        return;
    m_unlocking = true;
    Q_EMIT unlockingChanged();
    // Off the UI thread: the call lasts as long as the password prompt stays open.
    QThread *request = QThread::create([secrets = m_secrets] { secrets->unlockDefaultCollection(); });
    connect(request, &QThread::finished, this, [this] {
        m_unlocking = false;
        Q_EMIT unlockingChanged();
        refresh();
    }, Qt::QueuedConnection);
    connect(request, &QThread::finished, request, &QObject::deleteLater);
    request->start();
}

void KeyringStatus::setState(const QString &value)
{
    if (m_state == value)
        return;
    m_state = value;
    Q_EMIT stateChanged();
}

void KeyringStatus::setAvailable(bool value)
{
    if (m_available == value)
        return;
    m_available = value;
    Q_EMIT availableChanged();
}

void KeyringStatus::setChecking(bool value)
{
    if (m_checking == value)
        return;
    m_checking = value;
    Q_EMIT checkingChanged();
}

} // namespace voxendo
