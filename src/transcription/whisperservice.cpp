#include "transcription/whisperservice.h"

#include "common/config.h"
#include "common/endpoints.h"
#include "common/languages.h"
#include "common/logging.h"
#include "common/network.h"
#include "common/text.h"
#include "common/trace.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <charconv>
#include <cmath>
#include <memory>

namespace voxendo {

namespace {

constexpr int errorBodyCut = 200; // characters of an error body kept in the log

QString unreadableAnswer()
{
    return QCoreApplication::translate("voxendo::WhisperService", "The service sent an answer Voxendo could not read.");
}

using Cause = WhisperError::Cause;

WhisperResult fail(WhisperError error)
{
    return WhisperResult::failure(std::move(error));
}

// Strict, like the URL parsers of other platforms: a string with spaces or stray characters is
// not a URL at all.
QUrl parseUrl(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut at the end is an error, not something to wait for. The initial
    // BOM is kept so the text shows every byte the server sent.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Cuts at user-perceived characters, so an emoji or an accented letter is never split into
// invalid halves.
QString cutBody(const QString &text)
{
    if (Text::characterCount(text) <= errorBodyCut)
        return text;
    return Text::leftCharacters(text, errorBodyCut) + QStringLiteral("...");
}

// For the log only: a person reads the error's description, never the body itself.
void logErrorAnswer(int status, const QByteArray &body)
{
    qCInfo(lcNetwork).noquote().nospace() << "Transcription answered HTTP " << status << ": "
                                          << cutBody(decodeUtf8(body).value_or(QStringLiteral("(not UTF-8)")));
}

// A successful status may carry the transcript under a name we do not expect: its size only.
void logUnreadableAnswer(const QByteArray &body)
{
    qCInfo(lcNetwork).nospace() << "Transcription answered HTTP 200 with " << body.size()
                                << " bytes that hold no text";
}

WhisperResult parseSuccessBody(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        logUnreadableAnswer(body);
        return fail(WhisperError::networkError({Cause::Domain::Json, int(parseError.error), unreadableAnswer()}));
    }
    const QJsonObject object = document.object();
    const QJsonValue text = object.value(QLatin1String("text"));
    if (document.isObject() && text.isString())
        return WhisperResult::success(text.toString());

    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isObject() && error.toObject().value(QLatin1String("message")).isString())
        return fail(WhisperError::apiError(Network::errorMessage(body).value_or(unreadableAnswer())));

    logUnreadableAnswer(body);
    return fail(WhisperError::apiError(unreadableAnswer()));
}

// What a person reads for an error status: the service's own message when it gave one, else a
// sentence for the kind of failure.
QString errorStatusText(int status, const QByteArray &body, bool ownKey)
{
    // OpenAI's message for a refused key repeats part of the key, and the description is logged.
    if (ownKey && status == 401)
        return QCoreApplication::translate("voxendo::WhisperService",
            "OpenAI did not accept your API key. Please check it in Settings.");
    if (const std::optional<QString> message = Network::errorMessage(body))
        return *message;
    if (status == 401 || status == 403) {
        return ownKey ? QCoreApplication::translate("voxendo::WhisperService",
            "OpenAI did not allow this request with your API key.")
                      : QCoreApplication::translate("voxendo::WhisperService",
                          "Voxendo is not authorised to use the service. Please sign in again.");
    }
    if (status == 413)
        return QCoreApplication::translate("voxendo::WhisperService", "The recording is too large for the service.");
    return Network::statusText(status);
}

WhisperResult handleResponse(QNetworkReply *reply, bool ownKey)
{
    switch (Network::cutoff(reply)) {
    case Network::Cutoff::deadline:
        return fail(WhisperError::networkError({Cause::Domain::Network, QNetworkReply::TimeoutError,
                                                QCoreApplication::translate("voxendo::WhisperService",
                                                    "The request timed out")}));
    case Network::Cutoff::tooLarge:
        return fail(WhisperError::apiError(Network::cutoffText(Network::Cutoff::tooLarge)));
    case Network::Cutoff::none:
        break;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (Network::isTransportError(reply)) {
        // A close, or the resend of the upload that Network::postOnce refuses after one: Qt's
        // own texts for these say little to a user, who needs to know that no answer came.
        if (error == QNetworkReply::RemoteHostClosedError || error == QNetworkReply::ContentReSendError) {
            return fail(WhisperError::networkError(
                {Cause::Domain::Network, int(error),
                 statusAttribute.isValid() ? QCoreApplication::translate("voxendo::WhisperService",
                     "The connection was closed before the whole answer arrived.")
                                           : QCoreApplication::translate("voxendo::WhisperService",
                                               "The connection was closed before the answer arrived.")}));
        }
        return fail(WhisperError::networkError({Cause::Domain::Network, int(error), reply->errorString()}));
    }
    if (!statusAttribute.isValid())
        return fail(WhisperError::invalidResponse());

    const int status = statusAttribute.toInt();
    if (status == 426)
        return fail(WhisperError::updateRequired());
    const QByteArray body = reply->readAll();
    if (status != 200) {
        logErrorAnswer(status, body);
        return fail(WhisperError::apiError(errorStatusText(status, body, ownKey), status));
    }
    return parseSuccessBody(body);
}

// Calls the completion once, whichever of "finished", the deadline or the reply's destruction
// comes first.
struct Exchange
{
    WhisperService::Completion completion;
    bool done = false;

    void complete(const WhisperResult &result)
    {
        if (done)
            return;
        done = true;
        auto callback = std::move(completion);
        completion = nullptr;
        if (callback)
            callback(result);
    }
};

// The route's address; invalid when the backend route has no base.
QUrl transcriptionUrl(bool ownKey)
{
    if (ownKey)
        return parseUrl(Endpoints::openAiApiBase() + WhisperService::transcriptionPath);
    const QString base = WhisperService::proxyBaseURL().trimmed();
    return base.isEmpty() ? QUrl() : parseUrl(base + WhisperService::transcriptionPath);
}

// Runs on the manager's thread.
void startExchange(QNetworkAccessManager *manager, const QNetworkRequest &request,
                   const QByteArray &body, WhisperService::Completion completion,
                   std::chrono::milliseconds timeout, bool ownKey)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->completion = std::move(completion);

    // At most once: a server that read the upload and closed without answering may be
    // transcribing it already.
    QNetworkReply *reply = Network::postOnce(manager, request, body);
    trace("upload-started");

    // A hard deadline for the whole exchange, not an inactivity timer: the user is watching
    // "Processing..." and must get text or an error within this time whatever the server does,
    // trickling a byte now and then included. 60 s covers the upload of a full-length recording
    // on a slow uplink plus the transcription itself. The answer is a short JSON object.
    Network::limit(reply, {Network::maxJsonAnswerBytes, timeout});

    const auto onFinished = [reply, exchange, ownKey] {
        trace("answer-received");
        const WhisperResult result = handleResponse(reply, ownKey);
        reply->deleteLater();
        exchange->complete(result);
    };
    // Qt reports early failures from the event loop, but make sure a reply that is already
    // finished is still answered later, never inside transcribe().
    if (reply->isFinished())
        QTimer::singleShot(0, reply, onFinished);
    else
        QObject::connect(reply, &QNetworkReply::finished, reply, onFinished);

    // The manager deletes its replies when it goes away; the caller still gets its answer.
    QObject::connect(reply, &QObject::destroyed, [exchange] {
        exchange->complete(fail(WhisperError::networkError(
            {Cause::Domain::Network, QNetworkReply::OperationCanceledError,
             QCoreApplication::translate("voxendo::WhisperService", "The request was cancelled")})));
    });
}

} // namespace

const QSet<QString> &WhisperService::supportedLanguages()
{
    return Languages::accepted();
}

QString WhisperService::proxyBaseURL()
{
    return Config::shared().get<QString>(Config::Key::ProxyURL);
}

QByteArray WhisperService::durationText(double seconds)
{
    if (!std::isfinite(seconds))
        return {};
    char buffer[400]; // fixed notation of any finite double fits
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (ec != std::errc())
        return {};
    QByteArray text(buffer, end - buffer);
    if (!text.contains('.'))
        text += ".0";
    return text;
}

QByteArray WhisperService::createMultipartBody(const QByteArray &audio, const QString &fileName,
                                               const QString &language, double duration,
                                               const QString &boundary)
{
    static constexpr char crlf[] = "\r\n";
    const QByteArray b = boundary.toUtf8();

    // Recorder names are plain, but a quote or a line break in a name would end the header
    // early and let the name write its own header lines: escape those three as browsers do.
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");

    QByteArray body;
    body.reserve(audio.size() + 512);
    body += "--" + b + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + '"' + crlf;
    body += QByteArray("Content-Type: audio/m4a") + crlf + crlf;
    body += audio;
    body += crlf;
    body += "--" + b + crlf;
    body += QByteArray("Content-Disposition: form-data; name=\"model\"") + crlf + crlf;
    body += QByteArray("whisper-1") + crlf;
    if (language != QLatin1String("auto")) {
        body += "--" + b + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"language\"") + crlf + crlf;
        body += language.toUtf8() + crlf;
    }
    if (std::isfinite(duration) && duration > 0) {
        body += "--" + b + crlf;
        body += QByteArray("Content-Disposition: form-data; name=\"durationSeconds\"") + crlf + crlf;
        body += durationText(duration) + crlf;
    }
    body += "--" + b + "--" + crlf;
    return body;
}

void WhisperService::prepareConnection(bool ownKey)
{
    prepareConnection(ownKey, Transport{});
}

void WhisperService::prepareConnection(bool ownKey, const Transport &transport)
{
    const QUrl url = transcriptionUrl(ownKey);
    if (Network::isSecure(url))
        Network::preconnect(transport.manager ? transport.manager : Network::manager(), url);
}

void WhisperService::transcribe(const QUrl &audioURL, const QString &language,
                                const std::optional<QString> &apiKey,
                                const std::optional<QString> &accessToken, double duration,
                                Completion completion)
{
    transcribe(audioURL, language, apiKey, accessToken, duration, std::move(completion), Transport{});
}

void WhisperService::transcribe(const QUrl &audioURL, const QString &language,
                                const std::optional<QString> &apiKey,
                                const std::optional<QString> &accessToken, double duration,
                                Completion completion, const Transport &transport)
{
    if (!completion)
        completion = [](const WhisperResult &) {};

    if (!supportedLanguages().contains(language.toLower())) {
        completion(fail(WhisperError::invalidLanguage()));
        return;
    }

    // Both routes must be https: the request carries a bearer secret. The own-key address is
    // built in, but a development override could make it plain http.
    const QUrl url = transcriptionUrl(apiKey.has_value());
    if (!url.isValid()) {
        completion(fail(WhisperError::noProxyURL()));
        return;
    }
    if (!Network::isSecure(url)) {
        completion(fail(WhisperError::invalidProxyURL()));
        return;
    }

    const QString boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QNetworkRequest request = Network::request(url);
    // On the connection prepareConnection opened, which speaks HTTP/1.1: one upload per
    // connection gains nothing from HTTP/2.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Follow redirects only within the same origin, so the bearer secret never goes elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    if (apiKey) {
        request.setRawHeader("Authorization", "Bearer " + apiKey->toUtf8());
    } else if (accessToken) {
        request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
        request.setRawHeader("X-App-Version", Endpoints::appVersion().toUtf8());
    }
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());

    QFile file(audioURL.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        completion(fail(WhisperError::networkError({Cause::Domain::File, int(file.error()), file.errorString()})));
        return;
    }
    const QByteArray audio = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        completion(fail(WhisperError::networkError({Cause::Domain::File, int(file.error()), file.errorString()})));
        return;
    }
    file.close();

    const double durationToSend = apiKey ? 0.0 : duration;
    const QByteArray body = createMultipartBody(audio, audioURL.fileName(), language, durationToSend, boundary);

    QNetworkAccessManager *manager = transport.manager ? transport.manager : Network::manager();
    const auto timeout = transport.timeout;
    const bool ownKey = apiKey.has_value();
    if (QThread::currentThread() == manager->thread()) {
        startExchange(manager, request, body, std::move(completion), timeout, ownKey);
    } else {
        // QNetworkAccessManager may only be used from its own thread.
        QMetaObject::invokeMethod(
            manager,
            [manager, request, body, completion = std::move(completion), timeout, ownKey]() mutable {
                startExchange(manager, request, body, std::move(completion), timeout, ownKey);
            },
            Qt::QueuedConnection);
    }
}

WhisperResult WhisperService::parseAnswerBody(const QByteArray &body)
{
    return parseSuccessBody(body);
}

} // namespace voxendo
