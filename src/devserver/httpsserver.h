#pragma once

#include "devserver/httpmessage.h"
#include "common/status.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

namespace voxendo::devserver {

// Delivers the answer to one request. Copies share one answer: the first call wins, calls after
// the client went away do nothing. Server thread only.
class HttpResponder
{
public:
    void operator()(HttpResponse response) const { m_answer(std::move(response)); }
    // Takes the connection instead of answering: the server neither answers nor reads on it any
    // more, and the caller writes, closes or aborts the socket as it pleases (a fake server's
    // faults). Null when the client went away or the request was answered already.
    QSslSocket *takeOver() const { return m_takeOver(); }

private:
    friend class HttpConnection;
    std::function<void(HttpResponse)> m_answer;
    std::function<QSslSocket *()> m_takeOver;
};

// A small HTTPS/1.1 server: TLS through QSslServer, persistent connections, one request at a
// time per connection, answers that may come later (work done off the server thread). Bodies
// are bounded per request before they are read; a refused upload is drained, not buffered, so
// the client still receives the answer.
class HttpsServer : public QObject
{
    Q_OBJECT
public:
    using Respond = HttpResponder;
    using Handler = std::function<void(const HttpRequest &, Respond)>;
    // The answer to a request the server refused itself (bad framing, too large, bad headers).
    // `head` is null when not even the request line could be read.
    using ErrorResponder =
        std::function<HttpResponse(int status, const QByteArray &message, const HttpRequest *head)>;

    // Judges a request from its head alone while its body is still to come (credentials): an
    // answer refuses it at once, with no "100 Continue", and the body is dropped as it arrives,
    // never buffered. None lets the body be read and the request go to the handler.
    using HeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest &head)>;

    static constexpr int kDefaultMaxConnections = 64;

    explicit HttpsServer(QObject *parent = nullptr);
    ~HttpsServer() override;

    void setTlsConfiguration(const QSslConfiguration &config);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setBodyLimit(HttpRequestParser::BodyLimit limit) { m_bodyLimit = std::move(limit); }
    void setErrorResponder(ErrorResponder responder) { m_errorResponder = std::move(responder); }
    void setHeadCheck(HeadCheck check) { m_headCheck = std::move(check); }
    // Connections served at once; each one beyond is closed as soon as it is accepted.
    void setMaxConnections(int count) { m_maxConnections = count; }
    int connectionCount() const { return *m_connections; }
    // A connection with no traffic for this long is closed (not while its request is handled).
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    // Off: every answer closes its connection, whatever the client asked for.
    void setPersistentConnections(bool on) { m_persistent = on; }
    // Requests then carry their bytes as read (HttpRequest::raw).
    void setKeepRawRequests(bool keep) { m_keepRaw = keep; }
    // Connections taken so far, counted when the TLS handshake starts, so a connection opened
    // earlier than another is counted first.
    int connectionsAccepted() const { return m_accepted; }
    // Aborts every open connection, keep-alive and taken-over ones included.
    void closeConnections();

    voxendo::Status listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    bool isListening() const;
    void close();

Q_SIGNALS:
    // One per answered request, for the access log.
    void requestFinished(const QByteArray &method, const QByteArray &path, int status,
                         qint64 elapsedMs);
    // The same request's marks on CLOCK_MONOTONIC, in microseconds: its connection's TLS
    // handshake done, its first byte read, its last byte, and the answer handed to the socket;
    // `sequence` counts the requests on the connection from 1. Comparable with the marks of
    // other processes on this machine (latency benchmarks).
    void requestTimed(const QByteArray &method, const QByteArray &path, int status, int sequence,
                      qint64 connectedUs, qint64 firstByteUs, qint64 receivedUs, qint64 answeredUs);

private:
    friend class HttpConnection;
    void onPendingConnection();

    QSslServer *m_server;
    Handler m_handler;
    HttpRequestParser::BodyLimit m_bodyLimit;
    ErrorResponder m_errorResponder;
    HeadCheck m_headCheck;
    int m_idleTimeoutMs = 60000;
    int m_maxConnections = kDefaultMaxConnections;
    int m_accepted = 0;
    bool m_persistent = true;
    bool m_keepRaw = false;
    // Shared with the connections, which may outlive the server object by a moment.
    std::shared_ptr<int> m_connections = std::make_shared<int>(0);
};

} // namespace voxendo::devserver
