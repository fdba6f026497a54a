#pragma once

#include "devserver/httpsserver.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <deque>
#include <functional>

namespace voxendo::test {

using HeaderList = devserver::HeaderList;

// One request as it arrived: method, target, path, query (undecoded), headers in arrival order
// with names as sent, the body (decoded from chunked coding) and `raw`, the bytes as read.
struct RecordedRequest : devserver::HttpRequest
{
    RecordedRequest() = default;
    RecordedRequest(devserver::HttpRequest request) : HttpRequest(std::move(request)) {}

    QList<QByteArray> headerNames() const;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// What the server does with one request.
struct FakeResponse : devserver::HttpResponse
{
    enum class Action {
        Respond, // send status, headers and body
        // Close the connection without a byte of answer. QNetworkAccessManager resends a request
        // whose connection closed before any answer (up to twice), so to fail a request this
        // way answer every attempt with drop(): route() it rather than enqueue() it once. A
        // body sent with Network::postOnce is never sent again.
        Drop,
        // Read the whole request, body included, then close the connection in good order (TLS
        // close_notify, then FIN) without a byte of answer: a server that took the upload and
        // went away before answering. Enqueue it once and count requests() to see whether the
        // client sent the request again on its own.
        DropAfterBody,
        Hang,      // read the request and never answer
        Truncate,  // send the status, headers and half the body, then close the connection
        // Send the status, headers (Content-Length: 100000 unless given) and `body`, then one space
        // every `trickleMs`, never finishing: a server that is never silent for long enough to
        // trip an inactivity time-out.
        Trickle,
    };

    Action action = Action::Respond;
    int delayMs = 0; // wait this long before acting
    int trickleMs = 20; // Trickle: pause between two bytes

    static FakeResponse json(int status, const QJsonObject &object);
    static FakeResponse json(int status, const QByteArray &rawJson);
    static FakeResponse text(int status, const QByteArray &body,
                             const QByteArray &contentType = "text/plain; charset=utf-8");
    static FakeResponse noContent(int status = 204);
    static FakeResponse drop();
    static FakeResponse dropAfterBody();
    static FakeResponse hang();
    static FakeResponse truncated(int status, const QByteArray &fullBody);
    static FakeResponse trickle(int status = 200, const QByteArray &body = "{");
    FakeResponse &after(int ms) { delayMs = ms; return *this; }
    // A Content-Length given here is sent as it is, whatever the body's size.
    FakeResponse &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.append({name, value});
        return *this;
    }
};

// An in-process HTTPS/1.1 server on 127.0.0.1 for tests. It runs on the thread that created it
// (the test's event loop), answers from scripted responses and records every request.
//
//   HttpsFakeServer server;                        // certificate signed by the trusted test CA
//   server.enqueue("POST", "/v1/audio/transcriptions", FakeResponse::json(200, R"({"text":"hi"})"));
//   server.route("GET", "/config", [](const RecordedRequest &) { return FakeResponse::json(...); });
//   ... client talks to server.baseUrl() with trustedClientConfiguration() or
//       VOXENDO_EXTRA_CA_FILE=trustedCaPath() ...
//   QCOMPARE(server.requests().size(), 1);
//
// It is the devserver's HTTPS server with scripted answers: requests are read by the same parser.
// Every answer closes its connection, so each request arrives on a fresh connection.
// Answer order per request: the oldest queued response for its method+path, else its route
// handler, else a forward whose prefix the path starts with, else the fallback (404 with a JSON
// body).
class HttpsFakeServer : public QObject
{
    Q_OBJECT
public:
    enum class Certificate { Trusted, Untrusted };
    using Handler = std::function<FakeResponse(const RecordedRequest &)>;
    using Respond = devserver::HttpResponder;
    // Answers through `respond`, now or later (a service that works off the thread).
    using AsyncHandler = std::function<void(const RecordedRequest &, Respond respond)>;

    explicit HttpsFakeServer(Certificate cert = Certificate::Trusted, QObject *parent = nullptr);
    ~HttpsFakeServer() override;

    // Listens on 127.0.0.1 with a free port; false (and a warning) if that fails.
    bool listen();
    quint16 port() const;
    // "https://localhost:<port>" (the certificate names localhost and 127.0.0.1).
    QUrl baseUrl() const;
    QString baseUrlString() const { return baseUrl().toString(); }

    void enqueue(const QByteArray &method, const QByteArray &path, const FakeResponse &response);
    void route(const QByteArray &method, const QByteArray &path, Handler handler);
    // Requests under `pathPrefix` that have no queued answer and no route go to `handler`.
    void forward(const QByteArray &pathPrefix, AsyncHandler handler);
    void setFallback(Handler handler);
    // Carries `response` out on the request that `respond` belongs to (faults included).
    void answer(const Respond &respond, const FakeResponse &response);

    QList<RecordedRequest> requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }
    // Spins the event loop until `count` requests have arrived; false on time-out.
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Closes every open connection (keep-alive ones included).
    void closeConnections();
    // Connections accepted so far, counted when the TCP connection is taken, before its TLS
    // handshake: a connection a client opened earlier than another is counted first.
    int connectionCount() const;

    // The CA that signs the Trusted server certificate, as a PEM file and as a client config.
    static QString trustedCaPath();
    static QSslConfiguration trustedClientConfiguration();
    // The server side of `cert`, for a test's own TLS server.
    static QSslConfiguration serverConfiguration(Certificate cert = Certificate::Trusted);

Q_SIGNALS:
    void requestReceived(const voxendo::test::RecordedRequest &request);

private:
    void onRequest(const devserver::HttpRequest &request, Respond respond);

    devserver::HttpsServer *m_server;
    QHash<QByteArray, std::deque<FakeResponse>> m_queued;
    QHash<QByteArray, Handler> m_routes;
    QList<QPair<QByteArray, AsyncHandler>> m_forwards;
    Handler m_fallback;
    QList<RecordedRequest> m_requests;
};

} // namespace voxendo::test
