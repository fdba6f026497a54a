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
        // Any other answer (found, not found, locked, slow) means a keyring is there.
        const bool present = *status != platform::SecretStatus::unavailable;
        setAvailable(present);
        setChecking(false);
        Q_EMIT checked(present);
        if (std::exchange(m_checkAgain, false))
            refresh();
    }, Qt::QueuedConnection);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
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
