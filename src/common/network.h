#pragma once

#include "common/rest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace voxendo::Network {

// TLS settings for every request: the system's trusted CAs plus, for development and tests,
// the one PEM CA named by VOXENDO_EXTRA_CA_FILE. Verification is never switched off.
QSslConfiguration sslConfiguration();

// A request to `url` carrying sslConfiguration(). Use this instead of constructing
// QNetworkRequest directly so the extra CA is honoured everywhere.
QNetworkRequest request(const QUrl &url);

// The application's one network manager (an IdleReleasingManager). It lives on the main thread;
// call from there only.
QNetworkAccessManager *manager();

// A network manager that lets go of what its exchanges left behind when the process comes to
// rest: the kept-alive connections with their TLS state, and Qt's HTTP thread, which otherwise
// wakes now and then for as long as a connection stays open. A request in flight keeps the
// process from resting. The next request makes them again; that costs a connection set-up
// (a TLS handshake, a round trip or two), which a take pays while its audio flows (see
// preconnect()), never at a press.
// The manager object itself stays, so callers may keep its address.
class IdleReleasingManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit IdleReleasingManager(Rest &rest = Rest::shared(), QObject *parent = nullptr);
    ~IdleReleasingManager() override;

    // Requests started and not yet finished.
    int requestsInFlight() const { return m_inFlight; }

Q_SIGNALS:
    // The connections were let go of: the process came to rest.
    void released();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    void release();

    Rest &m_rest;
    int m_inFlight = 0;
};

// POSTs `body` so that it reaches the server at most once. Qt sends a request again on its own
// when the connection closes before the answer; for a request whose effect must not happen
// twice (a transcription is paid for) that is a silent second copy. Here, once any of the body
// has gone out, such a close fails the reply with QNetworkReply::ContentReSendError instead. A
// close before the body was read still lets Qt retry: the server cannot have the whole request.
// Redirects that keep the body (307, 308) fail the same way. Call on the manager's thread.
QNetworkReply *postOnce(QNetworkAccessManager *manager, QNetworkRequest request, const QByteArray &body);

// Starts the TCP and TLS handshake with `url`'s server (https only), ahead of a request there:
// a request that does not allow HTTP/2 (QNetworkRequest::Http2AllowedAttribute false) then goes
// out on that connection, or waits for it, instead of opening its own. Nothing is sent; errors
// are left for the request to meet. Call on the manager's thread.
void preconnect(QNetworkAccessManager *manager, const QUrl &url);

// True for an https URL with a host: the only kind of address that passwords, tokens, keys and
// recordings are sent to, whatever the environment or a server's document says.
bool isSecure(const QUrl &url);

// ---- bounded answers ----

// The most a JSON answer may hold. Every answer of ours is a few kilobytes.
inline constexpr qint64 maxJsonAnswerBytes = qint64(1) << 20;

// What one exchange may cost. The request's transfer time-out stays the limit on silence; the
// deadline bounds the whole exchange, so a server that sends a byte now and then is cut off too.
struct Limits
{
    qint64 maxBytes = maxJsonAnswerBytes;
    std::chrono::milliseconds deadline{60000};
};

// Why limit() ended a reply early.
enum class Cutoff { none, deadline, tooLarge };

// Puts `reply` under `limits`: aborts it when the deadline passes, or as soon as its answer is
// known to be larger than allowed (by Content-Length or by the bytes that have arrived), so an
// answer is never read past the limit. Call right after starting the request, on the reply's
// thread; after it has finished, cutoff() says whether and why it was cut off.
void limit(QNetworkReply *reply, const Limits &limits);
Cutoff cutoff(const QNetworkReply *reply);
// A cut-off in plain words, for the user; empty for Cutoff::none.
QString cutoffText(Cutoff cutoff);

// ---- one exchange ----

// Whether a finished reply failed in the exchange itself (no connection, host not found, time-out,
// TLS, proxy, a connection closed before the whole answer, an answer that is not HTTP) rather
// than bringing an answer whose status says how it went. Qt reports an error status through
// error() as well (404 as ContentNotFoundError, 407 as ProxyAuthenticationRequiredError, ...):
// those are answers, not transport errors.
bool isTransportError(const QNetworkReply *reply);

// What came of one request.
struct Answer
{
    bool transportFailed = false; // no answer to read; errorString says why
    Cutoff cutoff = Cutoff::none; // set when limit() ended the exchange
    QString errorString;          // in words, when transportFailed
    int status = 0;               // 0: not an HTTP answer
    QByteArray body;              // read under the size cap; empty when transportFailed
};

enum class Method { get, post };

// Sends `request` (a POST carries `body`) under `limits` and reads its answer. Refuses, without
// sending anything, an address that isSecure() rejects, and reports a redirect that the request's
// policy refused in words. Holds nothing of its caller: a caller gone meanwhile is never touched.
// Call on the manager's thread.
QCoro::Task<Answer> exchange(QNetworkAccessManager *manager, QNetworkRequest request, Method method, QByteArray body,
                             Limits limits);

// ---- error answers in words ----

// The message a service put into an error answer: error.message, msg, message,
// error_description, or "error" when it is a string; trimmed and at most 200 characters.
// None when the body is not a JSON object or carries no such text (an HTML page, say).
std::optional<QString> errorMessage(const QByteArray &body);
// A sentence for an error status whose answer carried no message: no numbers, no jargon.
QString statusText(int status);

} // namespace voxendo::Network
