#pragma once

#include "platform/secretstore.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

// Whether a system keyring exists at all, for the views that promise to remember something in
// it (the sign-in session, the personal OpenAI key). Without one, sign-in still works for the
// running session and a key cannot be stored; the views say so instead of failing later.
//
// The answer comes from a lookup of an item that never exists, made off the UI thread: a
// keyring may take long to answer (an unlock prompt), and the UI must not wait for it. Until the
// first answer arrives the keyring counts as present, so no warning flashes up for nothing.
// Main thread only.
class KeyringStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // False only when the last check found no keyring (no Secret Service on the session bus).
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    // A check is under way.
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    // "available", "locked" (there, but its default collection is locked: stored items cannot
    // be read until the user unlocks it) or "absent".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    // An unlock request is waiting for the keyring (and its password prompt).
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY unlockingChanged)

public:
    // Starts the first check at once.
    explicit KeyringStatus(std::shared_ptr<platform::SecretStore> secrets, QObject *parent = nullptr);

    static KeyringStatus *shared();
    static KeyringStatus *create(QQmlEngine *, QJSEngine *);

    bool available() const { return m_available; }
    bool checking() const { return m_checking; }
    QString state() const { return m_state; }
    bool unlocking() const { return m_unlocking; }

    // Asks the keyring again (a keyring service may have been started since); availableChanged
    // follows if the answer differs. Asked during a check, checks again once that one is over.
    Q_INVOKABLE void refresh();
    // Asks the keyring to unlock its default collection (the desktop shows its password
    // prompt), then checks again.
    Q_INVOKABLE void unlock();

Q_SIGNALS:
    void availableChanged();
    void checkingChanged();
    void stateChanged();
    void unlockingChanged();
    // Each finished check, with its answer.
    void checked(bool available);

private:
    void setAvailable(bool value);
    void setChecking(bool value);
    void setState(const QString &value);

    const std::shared_ptr<platform::SecretStore> m_secrets;
    bool m_available = true;
    bool m_checking = false;
    QString m_state = QStringLiteral("available");
    bool m_unlocking = false;
    bool m_checkAgain = false;
};

} // namespace voxendo
