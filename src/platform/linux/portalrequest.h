#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>

// Requests to xdg-desktop-portal interfaces: a method call that returns a Request object, whose
// Response signal carries the answer, perhaps much later (the desktop may ask the user first).
namespace voxendo::platform::portal {

inline const QString kDesktopService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A fresh token for handle_token or session_handle_token.
QString newHandleToken();

// The object path the portal gives a request or session ("request", "session") that we named
// with `token`: it is derived from our unique bus name, so we can listen before the call and
// never miss a fast answer.
QString objectPathFor(const QDBusConnection &bus, const QString &kind, const QString &token);

// The session handle of a CreateSession answer: a string in the portal's own description, an
// object path in some versions; `expected` when the answer has none.
QString sessionHandleFrom(const QVariantMap &results, const QString &expected);

struct Answer
{
    enum Outcome {
        Granted,    // response 0
        Refused,    // response 1 (the user said no) or 2 (dismissed, or refused by policy)
        NoAnswer,   // no Response within the time allowed
        CallFailed, // the method call itself failed (no such interface, bad arguments, ...)
    };
    Outcome outcome = NoAnswer;
    QVariantMap results;
    QString error; // the D-Bus error name of a failed call
};

// Calls `method` on the portal's desktop object with `leadingArgs` followed by `options` (to
// which a handle_token is added), and calls `done` once, from the event loop, with the answer.
// Nothing is called once `context` is gone.
void request(const QDBusConnection &bus, const QString &service, const QString &interface,
             const QString &method, const QList<QVariant> &leadingArgs, QVariantMap options,
             int timeoutMs, QObject *context, std::function<void(const Answer &)> done);

} // namespace voxendo::platform::portal
