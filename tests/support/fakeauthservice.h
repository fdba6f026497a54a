#pragma once

#include "devserver/authservice.h"
#include "devserver/tokensigner.h"
#include "devserver/userstore.h"
#include "support/httpsfakeserver.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace voxendo::test {

// The hosted-auth service (under /auth/v1) on an HttpsFakeServer: the devserver's AuthService,
// users kept in memory, with what tests need around it: seeding users and sessions, the
// service's clock, counting and recording calls per endpoint, scripted answers and dropped
// connections. It also serves the backend's GET /config pointing at itself.
//
//   HttpsFakeServer server; server.listen();
//   FakeAuthService auth(server);
//   auth.addUser("ada@example.com", "correct horse");
//   auth.serveConfig();            // /config names this service and its anon key
class FakeAuthService
{
public:
    enum class Endpoint { passwordGrant, refreshGrant, signup, logout, user };

    explicit FakeAuthService(HttpsFakeServer &server, QString anonKey = QStringLiteral("test-anon-key"));
    ~FakeAuthService();

    QUrl serviceUrl() const { return m_server.baseUrl(); }
    QString anonKey() const { return m_anonKey; }

    // GET /config answering the document below (status 200).
    void serveConfig(const std::optional<QString> &latestVersion = std::nullopt,
                     const std::optional<QString> &minVersion = std::nullopt);
    QJsonObject configDocument(const std::optional<QString> &latestVersion = std::nullopt,
                               const std::optional<QString> &minVersion = std::nullopt) const;

    // Returns the new user's id. An empty e-mail makes a user without an address.
    QString addUser(const QString &email, const QString &password, bool confirmed = true);
    void setEmail(const QString &userId, const QString &email);
    // Sign-ups then wait for the address to be confirmed (no session in the answer).
    void setRequireEmailConfirmation(bool required);
    // Lifetime of the access tokens issued from now on.
    void setExpiresIn(qint64 seconds);
    // The service's clock in milliseconds since the epoch (for expires_at); the system clock if unset.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // Every auth request's connection is dropped without an answer while offline.
    void setOffline(bool offline) { m_offline = offline; }
    // The next request to `endpoint` gets `response` instead of the service's own answer.
    void scriptNext(Endpoint endpoint, const FakeResponse &response);

    // A session as the token endpoint would issue it, for seeding a storage.
    QJsonObject issueSession(const QString &email);
    // True while the refresh token can still be exchanged.
    bool refreshTokenActive(const QString &refreshToken) const;

    QList<RecordedRequest> requests(Endpoint endpoint) const;
    int requestCount(Endpoint endpoint) const { return int(requests(endpoint).size()); }

private:
    void handle(const RecordedRequest &request, HttpsFakeServer::Respond respond);
    qint64 nowMs() const;

    HttpsFakeServer &m_server;
    QString m_anonKey;
    QThreadPool m_pool; // password hashing
    devserver::UserStore m_store{QString()}; // in memory
    devserver::TokenSigner m_signer;
    std::unique_ptr<devserver::AuthService> m_service;
    QHash<int, std::deque<FakeResponse>> m_scripted;
    QHash<int, QList<RecordedRequest>> m_requests;
    bool m_offline = false;
    std::function<qint64()> m_clock;
};

} // namespace voxendo::test
