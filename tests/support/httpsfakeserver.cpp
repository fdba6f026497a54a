#include "support/httpsfakeserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

namespace voxendo::test {

namespace {

// Tests may open many connections at once (retries, parallel uploads); the cap is the server's
// defence, not the fake's.
constexpr int kMaxConnections = 1024;
constexpr qint64 kTrickleLength = 100000;

QString certDir(HttpsFakeServer::Certificate cert)
{
    return QStringLiteral(VOXENDO_TEST_CERT_DIR "/")
        + (cert == HttpsFakeServer::Certificate::Trusted ? QStringLiteral("trusted")
                                                         : QStringLiteral("untrusted"));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("test certificate missing: %s", qPrintable(path));
    return f.readAll();
}

QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method.toUpper() + ' ' + path;
}

} // namespace

// ---- RecordedRequest ----

QList<QByteArray> RecordedRequest::headerNames() const
{
    QList<QByteArray> names;
    for (const auto &h : headers)
        names.append(h.first);
    return names;
}

// ---- FakeResponse ----

FakeResponse FakeResponse::json(int status, const QJsonObject &object)
{
    return json(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeResponse FakeResponse::json(int status, const QByteArray &rawJson)
{
    return text(status, rawJson, "application/json");
}

FakeResponse FakeResponse::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeResponse r;
    static_cast<devserver::HttpResponse &>(r) = devserver::HttpResponse::text(status, body, contentType);
    return r;
}

FakeResponse FakeResponse::noContent(int status)
{
    FakeResponse r;
    r.status = status;
    return r;
}

FakeResponse FakeResponse::trickle(int status, const QByteArray &body)
{
    FakeResponse r = text(status, body, "application/json");
    r.action = Action::Trickle;
    return r;
}

FakeResponse FakeResponse::drop()
{
    FakeResponse r;
    r.action = Action::Drop;
    return r;
}

FakeResponse FakeResponse::dropAfterBody()
{
    FakeResponse r;
    r.action = Action::DropAfterBody;
    return r;
}

FakeResponse FakeResponse::truncated(int status, const QByteArray &fullBody)
{
    FakeResponse r = text(status, fullBody, "application/json");
    r.action = Action::Truncate;
    return r;
}

FakeResponse FakeResponse::hang()
{
    FakeResponse r;
    r.action = Action::Hang;
    return r;
}

// ---- HttpsFakeServer ----

HttpsFakeServer::HttpsFakeServer(Certificate cert, QObject *parent)
    : QObject(parent)
    , m_server(new devserver::HttpsServer(this))
{
    m_server->setTlsConfiguration(serverConfiguration(cert));
    // One request per connection: a client then never retries a dropped request on a fresh
    // connection behind the test's back, and every request shows its own TLS handshake.
    m_server->setPersistentConnections(false);
    m_server->setKeepRawRequests(true);
    m_server->setMaxConnections(kMaxConnections);
    m_server->setHandler([this](const devserver::HttpRequest &request, Respond respond) {
        onRequest(request, std::move(respond));
    });
    m_fallback = [](const RecordedRequest &) {
        return FakeResponse::json(404, QByteArray(R"({"error":{"message":"no route in fake server"}})"));
    };
}

HttpsFakeServer::~HttpsFakeServer()
{
    closeConnections();
}

bool HttpsFakeServer::listen()
{
    if (m_server->isListening())
        return true;
    if (const Status s = m_server->listen(QHostAddress::LocalHost, 0); !s.ok()) {
        qWarning("HttpsFakeServer: cannot listen: %s", qPrintable(s.message));
        return false;
    }
    return true;
}

quint16 HttpsFakeServer::port() const
{
    return m_server->port();
}

QUrl HttpsFakeServer::baseUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(port());
    return url;
}

void HttpsFakeServer::enqueue(const QByteArray &method, const QByteArray &path,
                              const FakeResponse &response)
{
    m_queued[routeKey(method, path)].push_back(response);
}

void HttpsFakeServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
    m_routes.insert(routeKey(method, path), std::move(handler));
}

void HttpsFakeServer::forward(const QByteArray &pathPrefix, AsyncHandler handler)
{
    m_forwards.append({pathPrefix, std::move(handler)});
}

void HttpsFakeServer::setFallback(Handler handler)
{
    m_fallback = std::move(handler);
}

QList<RecordedRequest> HttpsFakeServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const auto &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

bool HttpsFakeServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_requests.size() < count && !deadline.hasExpired())
        QTest::qWait(5);
    return m_requests.size() >= count;
}

void HttpsFakeServer::closeConnections()
{
    m_server->closeConnections();
}

int HttpsFakeServer::connectionCount() const
{
    return m_server->connectionsAccepted();
}

QString HttpsFakeServer::trustedCaPath()
{
    return certDir(Certificate::Trusted) + QStringLiteral("/ca.crt");
}

QSslConfiguration HttpsFakeServer::serverConfiguration(Certificate cert)
{
    const QString dir = certDir(cert);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(readFile(dir + "/server.crt"), QSsl::Pem));
    config.setPrivateKey(QSslKey(readFile(dir + "/server.key"), QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    return config;
}

QSslConfiguration HttpsFakeServer::trustedClientConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(readFile(trustedCaPath()), QSsl::Pem));
    return config;
}

void HttpsFakeServer::onRequest(const devserver::HttpRequest &head, Respond respond)
{
    const RecordedRequest request(head);
    m_requests.append(request);
    Q_EMIT requestReceived(request);

    const QByteArray key = routeKey(request.method, request.path);
    if (auto queued = m_queued.find(key); queued != m_queued.end() && !queued->empty()) {
        const FakeResponse r = queued->front();
        queued->pop_front();
        answer(respond, r);
        return;
    }
    if (auto handler = m_routes.find(key); handler != m_routes.end()) {
        answer(respond, (*handler)(request));
        return;
    }
    for (const auto &[prefix, handler] : m_forwards) {
        if (request.path.startsWith(prefix)) {
            handler(request, std::move(respond));
            return;
        }
    }
    answer(respond, m_fallback(request));
}

void HttpsFakeServer::answer(const Respond &respond, const FakeResponse &response)
{
    using Action = FakeResponse::Action;
    if (response.delayMs > 0) {
        FakeResponse now = response;
        now.delayMs = 0;
        QTimer::singleShot(response.delayMs, this, [this, respond, now] { answer(respond, now); });
        return;
    }
    if (response.action == Action::Hang)
        return; // the connection stays busy: nothing more is read or answered on it
    // A Content-Length of the test's own (a lying one) is sent as it is; the server would
    // replace it with the true one.
    const bool ownLength = !response.header("Content-Length").isEmpty();
    if (response.action == Action::Respond && !ownLength) {
        respond(response);
        return;
    }

    QSslSocket *socket = respond.takeOver();
    if (!socket)
        return;
    const qint64 declared = ownLength ? response.header("Content-Length").toLongLong()
        : response.action == Action::Trickle ? kTrickleLength
                                             : response.body.size();
    const QByteArray head = response.serializeHead(declared, false);
    switch (response.action) {
    case Action::Drop:
        socket->abort();
        return;
    case Action::DropAfterBody:
        socket->disconnectFromHost();
        return;
    case Action::Respond:
        socket->write(head + response.body);
        socket->disconnectFromHost();
        return;
    case Action::Truncate:
        socket->write(head + response.body.left(response.body.size() / 2));
        socket->disconnectFromHost();
        return;
    case Action::Trickle: {
        socket->write(head + response.body);
        auto *drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        drip->start(response.trickleMs);
        return;
    }
    case Action::Hang:
        return;
    }
}

} // namespace voxendo::test
