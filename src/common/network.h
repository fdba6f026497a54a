#pragma once

#include <QNetworkRequest>
#include <QSslConfiguration>

class QByteArray;
class QNetworkAccessManager;
class QNetworkReply;

namespace voxendo::Network {

// TLS settings for every request: the system's trusted CAs plus, for development and tests,
// the one PEM CA named by VOXENDO_EXTRA_CA_FILE. Verification is never switched off.
QSslConfiguration sslConfiguration();

// A request to `url` carrying sslConfiguration(). Use this instead of constructing
// QNetworkRequest directly so the extra CA is honoured everywhere.
QNetworkRequest request(const QUrl &url);

// The application's one network manager. It lives on the main thread; call from there only.
QNetworkAccessManager *manager();

// POSTs `body` so that it reaches the server at most once. Qt sends a request again on its own
// when the connection closes before the answer; for a request whose effect must not happen
// twice (a transcription is paid for) that is a silent second copy. Here, once any of the body
// has gone out, such a close fails the reply with QNetworkReply::ContentReSendError instead. A
// close before the body was read still lets Qt retry: the server cannot have the whole request.
// Redirects that keep the body (307, 308) fail the same way. Call on the manager's thread.
QNetworkReply *postOnce(QNetworkAccessManager *manager, QNetworkRequest request, const QByteArray &body);

} // namespace voxendo::Network
