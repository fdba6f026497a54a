#include "account/authmanager.h"

#include "account/defaultsessionstorage.h"
#include "common/console.h"
#include "common/endpoints.h"
#include "common/network.h"
#include "common/versions.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <utility>

namespace voxendo {

namespace {

QString notConfiguredMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager", "Not configured. Please try again.");
}
QString confirmEmailMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager", "Please check your email to confirm your account.");
}

// Matches the system URL parser's idea of "parsable": no empty text, no illegal characters.
std::optional<QUrl> parseUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

// A required member: present and a string.
bool readRequired(const QJsonObject &o, const char *key, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// An optional member: missing or null is none; any other non-string fails the document.
bool readOptional(const QJsonObject &o, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// Holds no pointer to the manager, so resumption never touches a manager that is gone.
QCoro::Task<Network::Answer> fetchConfig(QNetworkAccessManager *network, QUrl url, std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds deadline)
{
    QNetworkRequest request = Network::request(url);
    request.setTransferTimeout(int(timeout.count()));
    // The document decides where the password goes: it must not come from a less safe place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    const QByteArray noBody;
    const Network::Limits limits{Network::maxJsonAnswerBytes, deadline};
    co_return co_await Network::exchange(network, request, Network::Method::get, noBody, limits);
}

} // namespace

// One waiting coroutine and the event that lets it go on. A wake() before the wait makes the
// wait end at once; the waiter is resumed from the event loop, never inside wake()'s caller.
class AuthManager::Wakeup : public std::enable_shared_from_this<Wakeup>
{
public:
    struct Awaiter
    {
        std::shared_ptr<Wakeup> wakeup;
        bool await_ready() const noexcept { return wakeup->m_woken; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup->m_waiter = waiter; }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{shared_from_this()}; }

    void wake()
    {
        if (m_woken)
            return;
        m_woken = true;
        if (!m_waiter)
            return;
        QTimer::singleShot(0, QCoreApplication::instance(), [self = shared_from_this()] {
            if (const std::coroutine_handle<> waiter = std::exchange(self->m_waiter, {}))
                waiter.resume();
        });
    }

    // Wakes `waiter` after `delay` unless it has gone by then.
    static void wakeAfter(const std::shared_ptr<Wakeup> &waiter, std::chrono::milliseconds delay)
    {
        QTimer::singleShot(delay, QCoreApplication::instance(), [weak = std::weak_ptr<Wakeup>(waiter)] {
            if (const std::shared_ptr<Wakeup> w = weak.lock())
                w->wake();
        });
    }

private:
    bool m_woken = false;
    std::coroutine_handle<> m_waiter;
};

// ---- AppConfig ----

std::optional<AuthManager::AppConfig> AuthManager::AppConfig::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    AppConfig config;
    if (!readRequired(o, "supabaseURL", config.supabaseURL) || !readRequired(o, "supabaseAnonKey", config.supabaseAnonKey)
        || !readOptional(o, "latestVersion", config.latestVersion) || !readOptional(o, "minVersion", config.minVersion))
        return std::nullopt;
    return config;
}

// ---- life cycle ----

AuthManager::AuthManager(QString configUrl, ClientFactory clientFactory, Sleep sleep, VersionSource runningVersion,
                         QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_configUrl(std::move(configUrl))
    , m_clientFactory(std::move(clientFactory))
    , m_sleep(std::move(sleep))
    , m_runningVersion(std::move(runningVersion))
    , m_network(network ? network : Network::manager())
{
}

AuthManager::~AuthManager()
{
    // Lets every waiting coroutine end; each finds the manager gone and touches nothing.
    if (m_pause)
        m_pause->wake();
    for (const std::shared_ptr<Wakeup> &waiter : m_firstRoundWaiters)
        waiter->wake();
    for (const std::shared_ptr<Wakeup> &waiter : m_attemptWaiters)
        waiter->wake();
    // Ends the listener before the client it reads from goes away.
    if (m_authStateStream)
        m_authStateStream->close();
    m_authStateTask.reset();
    m_client.reset();
}

AuthManager *AuthManager::shared()
{
    static AuthManager *const instance = [] {
        auto clientFactory = [](const QUrl &serviceUrl, const QString &anonKey) {
            AuthClient::Options options;
            options.storage = makeDefaultSessionStorage(QStringLiteral("com.voxendo.app.auth"),
                                                        QStringLiteral("K8V3N6Q2P5.com.voxendo.app"));
            options.autoRefreshToken = true;
            options.emitLocalSessionAsInitialSession = true;
            return std::make_unique<AuthClient>(serviceUrl, anonKey, std::move(options));
        };
        auto sleep = [](std::chrono::milliseconds pause) -> QCoro::Task<> { co_await QCoro::sleepFor(pause); };
        auto runningVersion = []() -> std::optional<QString> {
            if (QCoreApplication::applicationVersion().isEmpty())
                return std::nullopt;
            return Endpoints::appVersion();
        };
        QString base = Endpoints::backendBaseUrl();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        auto *manager = new AuthManager(base + QStringLiteral("/config"), clientFactory, sleep, runningVersion);
        manager->m_watchReachability = true;
        return manager;
    }();
    return instance;
}

AuthManager *AuthManager::create(QQmlEngine *, QJSEngine *)
{
    AuthManager *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

// ---- configuration ----

namespace {

QString unreachableMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager",
        "Voxendo cannot reach its service. It keeps trying and will connect as soon as the service answers.");
}
QString unusableAnswerMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager",
        "Voxendo's service is not answering as expected. It keeps trying and will connect as soon as the service is ready.");
}
QString invalidAddressMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager",
        "Voxendo cannot connect: its service address is not valid. Please reinstall Voxendo.");
}
QString insecureAddressMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager",
        "Voxendo's service address is not secure (it must start with https://), so Voxendo will not send your "
        "password or dictations there.");
}
QString insecureServiceMessage()
{
    return QCoreApplication::translate("voxendo::AuthManager",
        "Voxendo's service named an account address that is not secure (it must start with https://), so Voxendo "
        "will not send your password there.");
}

// The first round: attempts 1 to 3, with 2 s and 4 s between them.
constexpr int firstRoundAttempts = 3;

// The pause before background attempt `step` (0, 1, ...): 15 s doubling, at most 5 minutes.
std::chrono::milliseconds backgroundPause(int step)
{
    const std::chrono::milliseconds cap = std::chrono::minutes(5);
    std::chrono::milliseconds pause = std::chrono::seconds(15);
    for (int i = 0; i < step && pause < cap; ++i)
        pause *= 2;
    return std::min(pause, cap);
}

} // namespace

QCoro::Task<> AuthManager::configure()
{
    QPointer<AuthManager> self(this);
    if (m_isConfigured)
        co_return;
    if (!m_fetching) {
        setIsConfiguring(true);
        const std::optional<QUrl> configUrl = parseUrl(m_configUrl);
        if (!configUrl) {
            Console::printLine(QStringLiteral("[Auth] Invalid config URL"));
            setServiceProblem(invalidAddressMessage());
            setIsConfiguring(false);
            co_return;
        }
        // The document names the account service the password goes to, and the same base takes
        // the recordings: over plain http anyone on the way could rewrite it. A fixed fault of
        // the address, so nothing is fetched and nothing is retried.
        if (!Network::isSecure(*configUrl)) {
            Console::printLine(QStringLiteral("[Auth] Insecure config URL (HTTPS required)"));
            setServiceProblem(insecureAddressMessage());
            setIsConfiguring(false);
            co_return;
        }
        if (m_watchReachability)
            watchNetworkReachability();
        m_fetching = true;
        m_firstRoundOver = false;
        // Runs on its own until configured; holds the manager only through a guarded pointer.
        fetchUntilConfigured(*configUrl);
    }
    if (m_firstRoundOver)
        co_return;
    auto firstRound = std::make_shared<Wakeup>();
    m_firstRoundWaiters.push_back(firstRound);
    co_await firstRound->wait();
}

QCoro::Task<> AuthManager::fetchUntilConfigured(QUrl configUrl)
{
    QPointer<AuthManager> self(this);
    int attempt = 0;         // attempts made so far
    int backgroundStep = 0;  // background pauses taken so far
    for (;;) {
        const Network::Answer answer =
            co_await fetchConfig(m_network, configUrl, m_configRequestTimeout, m_configRequestDeadline);
        if (!self)
            co_return;
        ++attempt;

        std::optional<FetchProblem> problem;
        if (answer.transportFailed) {
            Console::printLine(QStringLiteral("[Auth] Failed to fetch config (attempt %1): %2").arg(attempt).arg(answer.errorString));
            problem = FetchProblem::unreachable;
        } else if (answer.status != 200) {
            Console::printLine(QStringLiteral("[Auth] Failed to fetch config: bad response (attempt %1)").arg(attempt));
            problem = FetchProblem::unreachable;
        } else {
            problem = applyConfig(answer.body);
        }

        if (!problem) {
            m_fetching = false;
            setServiceProblem(QString());
            endFirstRound();
        } else {
            setServiceProblem(*problem == FetchProblem::unreachable      ? unreachableMessage()
                              : *problem == FetchProblem::insecureService ? insecureServiceMessage()
                                                                          : unusableAnswerMessage());
            // An answer that cannot be used ends the first round at once; the service may be in
            // the middle of a deployment, so it is asked again later all the same, at the long
            // pauses only.
            if (!m_firstRoundOver && (*problem != FetchProblem::unreachable || attempt == firstRoundAttempts)) {
                if (*problem == FetchProblem::unreachable)
                    Console::printLine(QStringLiteral("[Auth] All config fetch retries exhausted"));
                endFirstRound();
            }
        }
        for (const std::shared_ptr<Wakeup> &waiter : std::exchange(m_attemptWaiters, {}))
            waiter->wake();
        if (!problem)
            co_return;

        const std::chrono::milliseconds pause = m_firstRoundOver
                                                    ? backgroundPause(backgroundStep++)
                                                    : std::chrono::milliseconds(std::chrono::seconds(qint64(std::pow(2.0, attempt))));
        co_await pauseBeforeRetry(pause);
        if (!self)
            co_return;
    }
}

// Decodes the document and, when it is usable, creates the client and starts the listener.
std::optional<AuthManager::FetchProblem> AuthManager::applyConfig(const QByteArray &body)
{
    const std::optional<AppConfig> config = AppConfig::decode(body);
    if (!config) {
        Console::printLine(QStringLiteral("[Auth] Failed to decode config"));
        return FetchProblem::unusableAnswer;
    }
    const std::optional<QUrl> serviceUrl = parseUrl(config->supabaseURL);
    if (!serviceUrl) {
        Console::printLine(QStringLiteral("[Auth] Invalid Supabase URL"));
        return FetchProblem::unusableAnswer;
    }
    if (!Network::isSecure(*serviceUrl)) {
        Console::printLine(QStringLiteral("[Auth] Insecure Supabase URL (HTTPS required)"));
        return FetchProblem::insecureService;
    }

    if (m_authStateStream)
        m_authStateStream->close();
    m_authStateTask.reset();
    m_client = m_clientFactory(*serviceUrl, config->supabaseAnonKey);
    setIsConfigured(true);
    checkVersion(*config);
    Console::printLine(QStringLiteral("[Auth] Configuration loaded successfully"));
    // The client reports a stored session as its first event: a user signed in at the last run
    // is signed in again here, however late the service answered.
    m_authStateStream = m_client->authStateChanges();
    m_authStateTask.emplace(listen(m_authStateStream));
    return std::nullopt;
}

void AuthManager::endFirstRound()
{
    if (m_firstRoundOver)
        return;
    m_firstRoundOver = true;
    setIsConfiguring(false);
    for (const std::shared_ptr<Wakeup> &waiter : std::exchange(m_firstRoundWaiters, {}))
        waiter->wake();
}

QCoro::Task<> AuthManager::pauseBeforeRetry(std::chrono::milliseconds pause)
{
    QPointer<AuthManager> self(this);
    auto wakeup = std::make_shared<Wakeup>();
    m_pause = wakeup;
    // The sleep is not cancelled when the pause is cut short; it then wakes a waiter that has
    // moved on, which is harmless.
    QCoro::connect(m_sleep(pause), this, [weak = std::weak_ptr<Wakeup>(wakeup)] {
        if (const std::shared_ptr<Wakeup> w = weak.lock())
            w->wake();
    });
    co_await wakeup->wait();
    if (self && m_pause == wakeup)
        m_pause.reset();
}

void AuthManager::retryConfigurationNow()
{
    if (m_pause)
        m_pause->wake();
}

// For an account operation that finds no client: asks for an attempt now and waits until it
// has ended, at most a request's deadline and a little more. True when a client exists then.
QCoro::Task<bool> AuthManager::waitForConfiguration()
{
    QPointer<AuthManager> self(this);
    if (m_client)
        co_return true;
    if (!m_fetching) // configure() has not run, or the address itself is broken
        co_return false;
    setIsLoading(true);
    setError(std::nullopt);
    auto attemptEnded = std::make_shared<Wakeup>();
    m_attemptWaiters.push_back(attemptEnded);
    Wakeup::wakeAfter(attemptEnded, m_configRequestDeadline + std::chrono::seconds(5));
    retryConfigurationNow();
    co_await attemptEnded->wait();
    if (!self)
        co_return false;
    co_return m_client != nullptr;
}

QString AuthManager::unconfiguredMessage() const
{
    return m_serviceProblem.isEmpty() ? notConfiguredMessage() : m_serviceProblem;
}

// The network coming back is the moment to ask again rather than at the end of a long pause.
// Without a reachability backend the pauses alone pace the attempts.
void AuthManager::watchNetworkReachability()
{
    m_watchReachability = false;
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                if (reachability == QNetworkInformation::Reachability::Local
                    || reachability == QNetworkInformation::Reachability::Site
                    || reachability == QNetworkInformation::Reachability::Online)
                    retryConfigurationNow();
            });
}

void AuthManager::setServiceProblem(const QString &text)
{
    if (m_serviceProblem == text)
        return;
    m_serviceProblem = text;
    Q_EMIT serviceProblemChanged();
}

void AuthManager::checkVersion(const AppConfig &config)
{
    const std::optional<QString> running = m_runningVersion ? m_runningVersion() : std::nullopt;
    if (!running)
        return;
    if (config.minVersion && Versions::compare(*running, *config.minVersion) < 0) {
        setUpdateRequired(true);
        setUpdateAvailable(false);
        return;
    }
    if (config.latestVersion && Versions::compare(*running, *config.latestVersion) < 0)
        setUpdateAvailable(true);
}

// ---- session ----

QCoro::Task<> AuthManager::listen(std::shared_ptr<AuthStateStream> stream)
{
    // Closing the stream (the manager's destructor does) ends the loop without touching `this`.
    for (;;) {
        AuthStateStream::Awaiter next = stream->next();
        const std::optional<AuthStateChange> change = co_await next;
        if (!change)
            break;
        handleAuthStateChange(change->event, change->session);
    }
}

void AuthManager::handleAuthStateChange(AuthChangeEvent event, const std::optional<AuthSession> &session)
{
    switch (event) {
    case AuthChangeEvent::initialSession:
    case AuthChangeEvent::signedIn:
        if (session)
            setSignedIn(session->user);
        break;
    case AuthChangeEvent::signedOut:
        setSignedOut();
        break;
    case AuthChangeEvent::tokenRefreshed:
    case AuthChangeEvent::userUpdated:
        if (session) {
            setCurrentUser(session->user);
            setUserEmail(session->user.email());
        }
        break;
    case AuthChangeEvent::passwordRecovery:
    case AuthChangeEvent::userDeleted:
    case AuthChangeEvent::mfaChallengeVerified:
        break;
    }
}

QCoro::Task<bool> AuthManager::ensureConfigured()
{
    QPointer<AuthManager> self(this);
    const bool configured = co_await waitForConfiguration();
    if (!self)
        co_return false;
    if (!configured) {
        setError(unconfiguredMessage());
        setIsLoading(false);
    }
    co_return configured;
}

QCoro::Task<bool> AuthManager::signIn(QString email, QString password)
{
    QPointer<AuthManager> self(this);
    if (!m_client) {
        const bool configured = co_await ensureConfigured();
        if (!self || !configured)
            co_return false;
    }
    setIsLoading(true);
    setError(std::nullopt);
    const AuthResult<AuthSession> result = co_await m_client->signInWithPassword(email, password);
    if (!self)
        co_return false;
    if (!result.ok()) {
        setError(result.error().localizedDescription());
        Console::printLine(QStringLiteral("[Auth] Sign in error: ") + result.error().description());
        setIsLoading(false);
        co_return false;
    }
    setSignedIn(result.value().user);
    Console::printLine(QStringLiteral("[Auth] Signed in successfully"));
    setIsLoading(false);
    co_return true;
}

QCoro::Task<bool> AuthManager::signUp(QString email, QString password)
{
    QPointer<AuthManager> self(this);
    if (!m_client) {
        const bool configured = co_await ensureConfigured();
        if (!self || !configured)
            co_return false;
    }
    setIsLoading(true);
    setError(std::nullopt);
    const AuthResult<SignUpAnswer> result = co_await m_client->signUp(email, password);
    if (!self)
        co_return false;
    if (!result.ok()) {
        setError(result.error().localizedDescription());
        Console::printLine(QStringLiteral("[Auth] Sign up error: ") + result.error().description());
        setIsLoading(false);
        co_return false;
    }
    if (!result.value().session) {
        setError(confirmEmailMessage());
        Console::printLine(QStringLiteral("[Auth] Email confirmation required"));
        setIsLoading(false);
        co_return false;
    }
    setSignedIn(result.value().session->user);
    Console::printLine(QStringLiteral("[Auth] Signed up and logged in"));
    setIsLoading(false);
    co_return true;
}

QCoro::Task<> AuthManager::signOut()
{
    QPointer<AuthManager> self(this);
    setIsLoading(true);
    if (m_client) {
        const std::optional<AuthError> failure = co_await m_client->signOut();
        if (!self)
            co_return;
        if (failure)
            Console::printLine(QStringLiteral("[Auth] Sign out error: ") + failure->description());
        else
            Console::printLine(QStringLiteral("[Auth] Signed out"));
    }
    setSignedOut();
    setIsLoading(false);
}

QCoro::Task<std::optional<QString>> AuthManager::currentAccessToken()
{
    if (!m_client)
        co_return std::nullopt;
    const AuthResult<AuthSession> session = co_await m_client->session();
    if (!session.ok())
        co_return std::nullopt;
    co_return session.value().accessToken;
}

QCoro::Task<AuthManager::Renewal> AuthManager::renewSession()
{
    QPointer<AuthManager> self(this);
    if (!m_client)
        co_return Renewal::failed;
    const AuthResult<AuthSession> renewed = co_await m_client->renewSession();
    if (!self)
        co_return Renewal::failed;
    if (renewed.ok()) {
        Console::printLine(QStringLiteral("[Auth] Session renewed"));
        co_return Renewal::renewed;
    }
    Console::printLine(QStringLiteral("[Auth] Session renewal failed: ") + renewed.error().description());
    if (!renewed.error().endsSession() && renewed.error().kind() != AuthError::Kind::sessionMissing)
        co_return Renewal::failed;
    // The client has removed the session already (and announced it); the published state
    // follows here too, in case no session was left to announce.
    setSignedOut();
    setError(SessionEndedMessage);
    co_return Renewal::ended;
}

void AuthManager::beginSignIn(const QString &email, const QString &password)
{
    QCoro::connect(signIn(email, password), this, [this](bool ok) { Q_EMIT signInFinished(ok); });
}

void AuthManager::beginSignUp(const QString &email, const QString &password)
{
    QCoro::connect(signUp(email, password), this, [this](bool ok) { Q_EMIT signUpFinished(ok); });
}

void AuthManager::beginSignOut()
{
    QCoro::connect(signOut(), this, [this] { Q_EMIT signOutFinished(); });
}

// ---- published state ----

void AuthManager::setSignedIn(const AuthUser &user)
{
    // isAuthenticated last: its observers find the user and address in place.
    setCurrentUser(user);
    setUserEmail(user.email());
    setIsAuthenticated(true);
}

void AuthManager::setSignedOut()
{
    setCurrentUser(std::nullopt);
    setUserEmail(std::nullopt);
    setIsAuthenticated(false);
}

QVariant AuthManager::currentUserVariant() const
{
    return m_currentUser ? QVariant::fromValue(*m_currentUser) : QVariant();
}

void AuthManager::setCurrentUser(std::optional<AuthUser> user)
{
    if (m_currentUser == user)
        return;
    m_currentUser = std::move(user);
    Q_EMIT currentUserChanged();
}

void AuthManager::setUserEmail(std::optional<QString> email)
{
    if (m_userEmail == email)
        return;
    m_userEmail = std::move(email);
    Q_EMIT userEmailChanged();
}

void AuthManager::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void AuthManager::setErrorText(const QString &text)
{
    setError(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

#define VOXENDO_SETTER(name, member, signal) \
    void AuthManager::name(bool value)       \
    {                                        \
        if (member == value)                 \
            return;                          \
        member = value;                      \
        Q_EMIT signal();                     \
    }

VOXENDO_SETTER(setIsAuthenticated, m_isAuthenticated, isAuthenticatedChanged)
VOXENDO_SETTER(setIsLoading, m_isLoading, isLoadingChanged)
VOXENDO_SETTER(setIsConfiguring, m_isConfiguring, isConfiguringChanged)
VOXENDO_SETTER(setIsConfigured, m_isConfigured, isConfiguredChanged)
VOXENDO_SETTER(setUpdateAvailable, m_updateAvailable, updateAvailableChanged)
VOXENDO_SETTER(setUpdateRequired, m_updateRequired, updateRequiredChanged)

#undef VOXENDO_SETTER

} // namespace voxendo
