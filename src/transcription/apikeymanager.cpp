#include "transcription/apikeymanager.h"

#include "account/keychainerror.h"
#include "common/endpoints.h"
#include "common/logging.h"
#include "common/network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStringDecoder>

namespace voxendo {
namespace {

namespace Attribute = platform::SecretAttribute;
namespace SecretStatus = platform::SecretStatus;

bool followsKeyFormat(const QString &key)
{
    if (!key.startsWith(QLatin1String("sk-")) || key.size() < 20)
        return false;
    // The key goes into a header line: a control character (CR, LF) would end that line.
    return std::none_of(key.cbegin(), key.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

QString insecureOriginMessage()
{
    return QCoreApplication::translate("voxendo::APIKeyManager",
        "The OpenAI address is not secure (it must start with https://), so Voxendo will not send your key there.");
}

// <origin>/v1/models; invalid unless the origin is an https URL with a host: the key is never
// sent in clear text.
QUrl modelsUrl(const QString &origin)
{
    QUrl url(origin.trimmed(), QUrl::StrictMode);
    if (!Network::isSecure(url) || url.hasQuery() || url.hasFragment())
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String("/v1/models"));
    return url;
}

} // namespace

APIKeyManager::APIKeyManager(std::shared_ptr<platform::SecretStore> secrets,
                             QNetworkAccessManager *network, QString apiOrigin,
                             std::chrono::milliseconds validationTimeout, QObject *parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
    , m_network(network ? network : Network::manager())
    , m_apiOrigin(std::move(apiOrigin))
    , m_validationTimeout(validationTimeout)
{
    m_hasCustomKey = loadKey().has_value();
}

APIKeyManager *APIKeyManager::shared()
{
    static auto *instance = new APIKeyManager(platform::systemSecretStore(), nullptr,
                                              Endpoints::openAiApiBase());
    return instance;
}

APIKeyManager *APIKeyManager::create(QQmlEngine *, QJSEngine *)
{
    APIKeyManager *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

platform::SecretAttributes APIKeyManager::itemQuery(bool inAccessGroup) const
{
    platform::SecretAttributes query;
    query.insert(Attribute::service, service);
    query.insert(Attribute::account, account);
    if (inAccessGroup)
        query.insert(Attribute::accessGroup, accessGroup);
    return query;
}

std::optional<QString> APIKeyManager::loadKey() const
{
    const voxendo::Result<QByteArray> found = m_secrets->copyMatching(itemQuery());
    if (!found.ok() || !found.value)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString key = utf8.decode(*found.value);
    if (utf8.hasError())
        return std::nullopt;
    return key;
}

QCoro::Task<bool> APIKeyManager::validateKey(QString key)
{
    if (!followsKeyFormat(key)) {
        setValidationError(formatMessage);
        co_return false;
    }
    setIsValidating(true);
    setValidationError(std::nullopt);

    const QUrl url = modelsUrl(m_apiOrigin);
    const QUrl given(m_apiOrigin.trimmed(), QUrl::StrictMode);
    if (!url.isValid() && given.isValid() && !given.host().isEmpty()
        && given.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        setValidationError(insecureOriginMessage());
        setIsValidating(false);
        co_return false;
    }
    if (!url.isValid()) {
        setValidationError(QCoreApplication::translate("voxendo::APIKeyManager",
            "Internal error creating validation URL."));
        setIsValidating(false);
        co_return false;
    }

    QNetworkRequest request = Network::request(url);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // A redirect to another origin must not carry the key along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // The time-out bounds the whole check, however the server paces its answer.
    const Network::Limits limits{Network::maxJsonAnswerBytes, m_validationTimeout};
    const QByteArray noBody;

    QPointer<APIKeyManager> self(this);
    const Network::Answer answer = co_await Network::exchange(m_network, request, Network::Method::get, noBody, limits);
    if (!self)
        co_return false;

    std::optional<QString> failure;
    if (answer.cutoff == Network::Cutoff::deadline) {
        failure = QCoreApplication::translate("voxendo::APIKeyManager", "Network error: The request timed out.");
    } else if (answer.cutoff != Network::Cutoff::none) {
        failure = answer.errorString;
    } else if (answer.transportFailed) {
        failure = QCoreApplication::translate("voxendo::APIKeyManager", "Network error: %1").arg(answer.errorString);
    } else if (answer.status == 0) {
        failure = QCoreApplication::translate("voxendo::APIKeyManager", "Invalid response from OpenAI.");
    } else if (answer.status == 401) {
        failure = QCoreApplication::translate("voxendo::APIKeyManager", "Invalid API key. Please check and try again.");
    } else if (answer.status != 200) {
        // OpenAI's own words when it gave some (a region it does not serve, a rate limit);
        // the number stays in the log.
        qCInfo(lcNetwork) << "The key check was answered with HTTP" << answer.status;
        failure = Network::errorMessage(answer.body).value_or(
            QStringLiteral("OpenAI could not check the key right now. Please try again later."));
    }

    if (failure)
        setValidationError(failure);
    setIsValidating(false);
    co_return !failure;
}

void APIKeyManager::saveKey(const QString &key)
{
    const QByteArray bytes = key.toUtf8();
    // Both deletions are best effort; the add reports what really went wrong. The second one,
    // without the group, also removes a copy left under this account in another group.
    m_secrets->deleteMatching(itemQuery());
    m_secrets->deleteMatching(itemQuery(false));
    const voxendo::Status added = m_secrets->add(itemQuery(), bytes);
    if (!added.ok()) {
        // The deletions may already have removed the previous key: show what is really stored.
        setHasCustomKey(loadKey().has_value());
        throw KeychainError(KeychainError::Kind::unableToStore, added.code);
    }
    setHasCustomKey(true);
    setValidationError(std::nullopt);
}

void APIKeyManager::deleteKey()
{
    const voxendo::Status removed = m_secrets->deleteMatching(itemQuery());
    if (!removed.ok() && removed.code != SecretStatus::itemNotFound) {
        // The key is still stored (a locked keyring, typically): say so instead of pretending it
        // is gone, since it would be used again once the keyring opens.
        setHasCustomKey(loadKey().has_value());
        const KeychainError error(KeychainError::Kind::unableToRemove, removed.code);
        qCWarning(lcPlatform).noquote() << error.localizedDescription();
        setValidationError(error.userMessage());
        return;
    }
    setHasCustomKey(false);
    setValidationError(std::nullopt);
}

void APIKeyManager::validateAndSaveKey(const QString &key)
{
    if (m_isValidating)
        return;
    validateAndSave(key.trimmed());
}

QCoro::Task<> APIKeyManager::validateAndSave(QString key)
{
    QPointer<APIKeyManager> self(this);
    const bool accepted = co_await validateKey(key);
    if (!self)
        co_return;
    if (!accepted) {
        Q_EMIT keySaveFinished(false);
        co_return;
    }
    try {
        saveKey(key);
    } catch (const KeychainError &error) {
        // Without the message the typed key would vanish with nothing stored and no word why.
        qCWarning(lcPlatform).noquote() << error.localizedDescription();
        setValidationError(error.userMessage());
        Q_EMIT keySaveFinished(false);
        co_return;
    }
    Q_EMIT keySaveFinished(true);
}

void APIKeyManager::setHasCustomKey(bool value)
{
    if (m_hasCustomKey == value)
        return;
    m_hasCustomKey = value;
    Q_EMIT hasCustomKeyChanged();
}

void APIKeyManager::setIsValidating(bool value)
{
    if (m_isValidating == value)
        return;
    m_isValidating = value;
    Q_EMIT isValidatingChanged();
}

void APIKeyManager::setValidationError(std::optional<QString> value)
{
    if (m_validationError == value)
        return;
    m_validationError = std::move(value);
    Q_EMIT validationErrorChanged();
}

} // namespace voxendo
