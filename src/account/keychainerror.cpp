#include "account/keychainerror.h"

#include "platform/secretstore.h"

#include <QCoreApplication>

namespace voxendo {

KeychainError::KeychainError(Kind kind, qint32 status)
    : m_kind(kind)
    , m_status(status)
    , m_what(localizedDescription().toUtf8())
{
}

QString KeychainError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unableToStore:
        return QStringLiteral("Unable to store item in Keychain: %1").arg(m_status);
    case Kind::unableToRetrieve:
        return QStringLiteral("Unable to retrieve item from Keychain: %1").arg(m_status);
    case Kind::unableToRemove:
        return QStringLiteral("Unable to remove item from Keychain: %1").arg(m_status);
    }
    return {};
}

QString KeychainError::userMessage() const
{
    QString what;
    switch (m_kind) {
    case Kind::unableToStore:
        what = QCoreApplication::translate("voxendo::KeychainError", "Could not save to the system keyring");
        break;
    case Kind::unableToRetrieve:
        what = QCoreApplication::translate("voxendo::KeychainError", "Could not read from the system keyring");
        break;
    case Kind::unableToRemove:
        what = QCoreApplication::translate("voxendo::KeychainError", "Could not remove from the system keyring");
        break;
    }
    return QCoreApplication::translate("voxendo::KeychainError",
        "%1: %2").arg(what, platform::SecretStatus::reason(m_status));
}

} // namespace voxendo
