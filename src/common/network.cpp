#include "common/network.h"

#include "common/logging.h"
#include "common/text.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>

#include <cstring>
#include <memory>
#include <utility>

namespace voxendo::Network {

namespace {

// The extra CA, read once per file version rather than for every request.
QList<QSslCertificate> extraCaCertificates(const QString &caFile)
{
    static QMutex mutex;
    static QString cachedPath;
    static QDateTime cachedModified;
    static QList<QSslCertificate> cached;

    const QDateTime modified = QFileInfo(caFile).lastModified();
    QMutexLocker lock(&mutex);
    if (caFile == cachedPath && modified == cachedModified && modified.isValid())
        return cached;
    QFile file(caFile);
    QList<QSslCertificate> certificates;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcNetwork) << "VOXENDO_EXTRA_CA_FILE cannot be read:" << caFile;
    } else {
        certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty())
            qCWarning(lcNetwork) << "VOXENDO_EXTRA_CA_FILE holds no PEM certificate:" << caFile;
    }
    cachedPath = caFile;
    cachedModified = modified;
    cached = certificates;
    return certificates;
}

// A request body that can be read once, front to back. Qt rewinds its upload device before it
// sends a request again; refusing the rewind once reading has begun is what stops the copy.
// Sequential and unbuffered so that Qt streams from it and never keeps a rewindable copy.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(const QByteArray &data, QObject *parent)
        : QIODevice(parent)
        , m_data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read >= m_data.size(); }
    bool reset() override { return m_read == 0; }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        if (m_read >= m_data.size())
            return -1;
        const qint64 n = qMin(maxSize, m_data.size() - m_read);
        std::memcpy(out, m_data.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_data;
    qint64 m_read = 0;
};

QString insecureAddressMessage()
{
    return QCoreApplication::translate("voxendo::Network",
        "The service's address is not secure (it must start with https://), so Voxendo sent nothing there.");
}
QString untrustedRedirectMessage()
{
    return QCoreApplication::translate("voxendo::Network",
        "The service sent Voxendo on to an address it does not trust, so nothing more was sent.");
}

constexpr char cutoffProperty[] = "voxendoCutoff";
constexpr qsizetype messageCut = 200; // characters of a service's message shown to the user
constexpr std::chrono::seconds preconnectDeadline{30};

} // namespace

QSslConfiguration sslConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const QString caFile = qEnvironmentVariable("VOXENDO_EXTRA_CA_FILE");
    if (!caFile.isEmpty())
        config.addCaCertificates(extraCaCertificates(caFile));
    return config;
}

QNetworkRequest request(const QUrl &url)
{
    QNetworkRequest req(url);
    req.setSslConfiguration(sslConfiguration());
    return req;
}

QNetworkAccessManager *manager()
{
    // Never destroyed, like the managers that use it.
    static auto *nam = new IdleReleasingManager;
    return nam;
}

IdleReleasingManager::IdleReleasingManager(Rest &rest, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_rest(rest)
{
    connect(&rest, &Rest::settled, this, &IdleReleasingManager::release);
}

IdleReleasingManager::~IdleReleasingManager()
{
    // The replies go with the manager, and with them the ends they would have counted.
    for (; m_inFlight > 0; --m_inFlight)
        m_rest.end();
}

QNetworkReply *IdleReleasingManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    ++m_inFlight;
    m_rest.begin();
    // A reply may be deleted without ever finishing (its owner went away): count it out once,
    // whichever comes first.
    auto counted = std::make_shared<bool>(false);
    const auto settle = [this, counted] {
        if (std::exchange(*counted, true))
            return;
        --m_inFlight;
        m_rest.end();
    };
    connect(reply, &QNetworkReply::finished, this, settle);
    connect(reply, &QObject::destroyed, this, settle);
    // Nobody holds the reply of a connection opened ahead (connectToHostEncrypted): it would stay
    // until the manager goes. And a server that never completes the handshake must not keep
    // the process from resting for as long as the system tries to connect.
    if (request.url().scheme().startsWith(QLatin1String("preconnect-"))) {
        limit(reply, {maxJsonAnswerBytes, preconnectDeadline});
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
    return reply;
}

void IdleReleasingManager::release()
{
    // Ending the HTTP thread under a running request would break it; none is, but be sure.
    if (m_inFlight > 0)
        return;
    clearConnectionCache();
    qCInfo(lcNetwork) << "Closed the idle connections";
    Q_EMIT released();
}

QNetworkReply *postOnce(QNetworkAccessManager *manager, QNetworkRequest request, const QByteArray &body)
{
    // A sequential body needs its length up front, and must not be buffered: a buffer is what
    // Qt would send again.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *device = new OneShotBody(body, nullptr);
    QNetworkReply *reply = manager->post(request, device);
    device->setParent(reply); // Qt reads it until the reply has finished
    return reply;
}

void preconnect(QNetworkAccessManager *manager, const QUrl &url)
{
    if (!manager || !isSecure(url))
        return;
    // HTTP/1.1 only. Offered HTTP/2, Qt queues a request that comes during the handshake for
    // HTTP/2, and when the server answers with HTTP/1.1 it opens a second connection for it.
    QSslConfiguration config = sslConfiguration();
    config.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
    manager->connectToHostEncrypted(url.host(), quint16(url.port(443)), config);
}

bool isSecure(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
           && !url.host().isEmpty();
}

void limit(QNetworkReply *reply, const Limits &limits)
{
    // Once: the first reason to stop is the one reported.
    const auto cut = [reply](Cutoff why) {
        if (reply->isFinished() || reply->property(cutoffProperty).isValid())
            return;
        reply->setProperty(cutoffProperty, int(why));
        reply->abort(); // finishes the reply at once
    };
    const qint64 maxBytes = limits.maxBytes;
    // Qt keeps an unread answer in memory as it arrives; stopping at the limit is what keeps a
    // hostile or broken server from filling it.
    const auto checkSize = [reply, maxBytes, cut] {
        bool ok = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if ((ok && announced > maxBytes) || reply->bytesAvailable() > maxBytes)
            cut(Cutoff::tooLarge);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, checkSize);
    QObject::connect(reply, &QIODevice::readyRead, reply, checkSize);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, cut](qint64 received, qint64) {
        if (received > maxBytes)
            cut(Cutoff::tooLarge);
    });

    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [cut] { cut(Cutoff::deadline); });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(limits.deadline);
}

Cutoff cutoff(const QNetworkReply *reply)
{
    const QVariant why = reply->property(cutoffProperty);
    return why.isValid() ? Cutoff(why.toInt()) : Cutoff::none;
}

QString cutoffText(Cutoff cutoff)
{
    switch (cutoff) {
    case Cutoff::none:
        return {};
    case Cutoff::deadline:
        return QCoreApplication::translate("voxendo::Network",
            "The service took too long to answer. Please try again.");
    case Cutoff::tooLarge:
        return QCoreApplication::translate("voxendo::Network",
            "The service sent an answer that is far too large, so Voxendo stopped reading it.");
    }
    return {};
}

bool isTransportError(const QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return false;
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true; // nothing of an answer arrived
    // With a status in hand, only the network-layer codes (the connection broke off after the
    // status line) and a malformed answer still mean that the exchange failed; the content and
    // server codes restate the status, and so does the proxy code for a 407 of the server's own.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return false;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolFailure;
}

QCoro::Task<Answer> exchange(QNetworkAccessManager *manager, QNetworkRequest request, Method method, QByteArray body,
                             Limits limits)
{
    Answer answer;
    // Every caller sends a secret of some kind: a password, a token, a key.
    if (!isSecure(request.url())) {
        answer.transportFailed = true;
        answer.errorString = insecureAddressMessage();
        co_return answer;
    }
    QNetworkReply *reply = method == Method::get ? manager->get(request) : manager->post(request, body);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) {
        r->deleteLater();
    });
    limit(reply, limits);
    co_await reply;
    answer.cutoff = cutoff(reply);
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (answer.cutoff != Cutoff::none) {
        answer.transportFailed = true;
        answer.errorString = cutoffText(answer.cutoff);
    } else if (isTransportError(reply)) {
        answer.transportFailed = true;
        // A redirect the request's policy refused: Qt's words for it mean nothing to a person.
        const bool refusedRedirect = reply->error() == QNetworkReply::InsecureRedirectError
                                     || reply->error() == QNetworkReply::TooManyRedirectsError;
        answer.errorString = refusedRedirect ? untrustedRedirectMessage() : reply->errorString();
    } else {
        answer.body = reply->readAll();
    }
    co_return answer;
}

std::optional<QString> errorMessage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    const QJsonValue error = o.value(QLatin1String("error"));
    const QJsonValue candidates[] = {
        error.toObject().value(QLatin1String("message")), // OpenAI's envelope
        o.value(QLatin1String("msg")),
        o.value(QLatin1String("message")),
        o.value(QLatin1String("error_description")),
        error,
    };
    for (const QJsonValue &candidate : candidates) {
        // One line: a message is shown in a banner, and a line break could fake a second one.
        const QString text = candidate.toString().simplified();
        if (text.isEmpty())
            continue;
        if (Text::characterCount(text) <= messageCut)
            return text;
        return Text::leftCharacters(text, messageCut) + QStringLiteral("...");
    }
    return std::nullopt;
}

QString statusText(int status)
{
    if (status == 401 || status == 403)
        return QCoreApplication::translate("voxendo::Network", "Voxendo is not authorised to use the service.");
    if (status == 404)
        return QCoreApplication::translate("voxendo::Network", "The service could not be found at its address.");
    if (status == 408)
        return QCoreApplication::translate("voxendo::Network",
            "The service took too long to answer. Please try again.");
    if (status == 413)
        return QCoreApplication::translate("voxendo::Network", "The request is too large for the service.");
    if (status == 429)
        return QCoreApplication::translate("voxendo::Network", "The service is busy. Please try again in a moment.");
    if (status >= 500 && status <= 599)
        return QCoreApplication::translate("voxendo::Network", "The service had a problem. Please try again.");
    if (status >= 400 && status <= 499)
        return QCoreApplication::translate("voxendo::Network", "The service could not handle the request.");
    return QCoreApplication::translate("voxendo::Network", "The service gave an unexpected answer.");
}

} // namespace voxendo::Network
