#include "support/fakeauthservice.h"

#include "devserver/passwordhash.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

namespace voxendo::test {

namespace {

// The fewest the hasher allows: tests sign in often and need no protection from guessing.
constexpr int kHashIterations = devserver::PasswordHash::kMinimumIterations;

QByteArray randomSecret()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words);
}

// The endpoint a request is for, if it is one the tests count.
std::optional<FakeAuthService::Endpoint> endpointOf(const RecordedRequest &request)
{
    using Endpoint = FakeAuthService::Endpoint;
    const QByteArray path = request.path.endsWith('/') ? request.path.chopped(1) : request.path;
    if (path == "/auth/v1/token") {
        const QString grant = request.queryItems().queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password"))
            return Endpoint::passwordGrant;
        if (grant == QLatin1String("refresh_token"))
            return Endpoint::refreshGrant;
        return std::nullopt;
    }
    if (path == "/auth/v1/signup")
        return Endpoint::signup;
    if (path == "/auth/v1/logout")
        return Endpoint::logout;
    if (path == "/auth/v1/user")
        return Endpoint::user;
    return std::nullopt;
}

} // namespace

FakeAuthService::FakeAuthService(HttpsFakeServer &server, QString anonKey)
    : m_server(server)
    , m_anonKey(std::move(anonKey))
    , m_signer(randomSecret())
{
    m_pool.setMaxThreadCount(2);
    devserver::AuthSettings settings;
    settings.pbkdf2Iterations = kHashIterations;
    m_service = std::make_unique<devserver::AuthService>(
        &m_store, &m_signer, m_anonKey.toUtf8(), settings, &m_pool,
        [this] { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); });
    m_server.forward("/auth/v1", [this](const RecordedRequest &request, HttpsFakeServer::Respond respond) {
        handle(request, std::move(respond));
    });
}

FakeAuthService::~FakeAuthService()
{
    // Hashing jobs point into the service: let them end before it goes.
    m_pool.clear();
    m_pool.waitForDone();
}

qint64 FakeAuthService::nowMs() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QJsonObject FakeAuthService::configDocument(const std::optional<QString> &latestVersion,
                                            const std::optional<QString> &minVersion) const
{
    QJsonObject doc{
        {QStringLiteral("supabaseURL"), serviceUrl().toString()},
        {QStringLiteral("supabaseAnonKey"), m_anonKey},
    };
    if (latestVersion)
        doc.insert(QStringLiteral("latestVersion"), *latestVersion);
    if (minVersion)
        doc.insert(QStringLiteral("minVersion"), *minVersion);
    return doc;
}

void FakeAuthService::serveConfig(const std::optional<QString> &latestVersion, const std::optional<QString> &minVersion)
{
    const QJsonObject doc = configDocument(latestVersion, minVersion);
    m_server.route("GET", "/config", [doc](const RecordedRequest &) { return FakeResponse::json(200, doc); });
}

QString FakeAuthService::addUser(const QString &email, const QString &password, bool confirmed)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
    devserver::UserRecord user;
    user.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    user.email = email.toLower();
    user.passwordHash = devserver::PasswordHash::make(password, kHashIterations);
    user.createdAt = user.updatedAt = now;
    if (confirmed)
        user.emailConfirmedAt = now;
    return m_store.addUser(std::move(user)).id;
}

void FakeAuthService::setEmail(const QString &userId, const QString &email)
{
    if (devserver::UserRecord *user = m_store.mutableUser(userId))
        user->email = email.toLower();
}

void FakeAuthService::setRequireEmailConfirmation(bool required)
{
    devserver::AuthSettings settings = m_service->settings();
    settings.confirmEmail = required;
    m_service->setSettings(settings);
}

void FakeAuthService::setExpiresIn(qint64 seconds)
{
    devserver::AuthSettings settings = m_service->settings();
    settings.expiresInSeconds = int(seconds);
    m_service->setSettings(settings);
}

void FakeAuthService::scriptNext(Endpoint endpoint, const FakeResponse &response)
{
    m_scripted[int(endpoint)].push_back(response);
}

QJsonObject FakeAuthService::issueSession(const QString &email)
{
    const devserver::UserRecord *user = m_store.userByEmail(email);
    Q_ASSERT(user);
    return user ? m_service->startSession(user->id) : QJsonObject();
}

bool FakeAuthService::refreshTokenActive(const QString &refreshToken) const
{
    return m_store.findRefreshToken(refreshToken.toUtf8()).first == devserver::UserStore::RefreshState::Current;
}

QList<RecordedRequest> FakeAuthService::requests(Endpoint endpoint) const
{
    return m_requests.value(int(endpoint));
}

void FakeAuthService::handle(const RecordedRequest &request, HttpsFakeServer::Respond respond)
{
    const std::optional<Endpoint> endpoint = endpointOf(request);
    if (endpoint)
        m_requests[int(*endpoint)].append(request);
    if (m_offline) {
        m_server.answer(respond, FakeResponse::drop());
        return;
    }
    if (endpoint) {
        if (auto scripted = m_scripted.find(int(*endpoint)); scripted != m_scripted.end() && !scripted->empty()) {
            const FakeResponse r = scripted->front();
            scripted->pop_front();
            m_server.answer(respond, r);
            return;
        }
    }
    m_service->handle(request, std::move(respond));
}

} // namespace voxendo::test
