// WhisperService against a real HTTPS server: the request byte for byte on both routes, every
// answer the client has to read, transport failures, and the failures found before sending.
#include "common/endpoints.h"
#include "support/capture.h"
#include "support/httpsfakeserver.h"
#include "transcription/whisperservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(voxendo::test::FakeResponse)

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kPath = "/v1/audio/transcriptions";
// Bytes a careless body builder would mangle: NUL, CR, LF, high bytes and a line that looks
// like a multipart boundary.
const QByteArray kAudio("\x00\x01\r\n--\r\n--00000000-0000-0000-0000-000000000000--\r\n\xff\xfe\x00\r", 52);
const QString kKey = QStringLiteral("sk-test-Secret-Key-123");
const QString kToken = QStringLiteral("eyJhbGciOi.session-token.sig");

// One transcribe() call as the caller sees it.
struct Run
{
    int calls = 0;
    bool returned = false;
    bool synchronous = false;
    QThread *thread = nullptr;
    std::optional<WhisperResult> result;

    QString description() const { return result ? result->errorDescription() : QString(); }
    std::optional<WhisperError::Cause> cause() const
    {
        return result && result->error() ? result->error()->cause() : std::nullopt;
    }
};

std::shared_ptr<Run> transcribe(const QString &file, const QString &language,
                                std::optional<QString> key, std::optional<QString> token,
                                double duration, QNetworkAccessManager *nam,
                                std::chrono::milliseconds timeout = 10s)
{
    auto run = std::make_shared<Run>();
    WhisperService::transcribe(
        QUrl::fromLocalFile(file), language, key, token, duration,
        [run](const WhisperResult &result) {
            ++run->calls;
            run->synchronous = !run->returned;
            run->thread = QThread::currentThread();
            run->result = result;
        },
        WhisperService::Transport{nam, timeout});
    run->returned = true;
    return run;
}

// Waits for the completion, then a little longer to catch a second call.
bool finished(const Run &run, int settleMs = 100)
{
    if (!QTest::qWaitFor([&] { return run.calls > 0; }, 15000))
        return false;
    QTest::qWait(settleMs);
    return true;
}

// The connections a client has opened to `server` so far, once every connection it opened
// before this call has been accepted. A probe opened now is accepted after all of them (the
// server counts connections as it takes them from the listen queue), so when the probe's
// request has arrived, the count before it is final: no fixed wait involved.
int settledConnectionCount(HttpsFakeServer &server)
{
    server.route("GET", "/probe", [](const RecordedRequest &) { return FakeResponse::noContent(); });
    QNetworkAccessManager probe;
    QNetworkRequest request(server.baseUrl().resolved(QUrl("/probe")));
    request.setSslConfiguration(HttpsFakeServer::trustedClientConfiguration());
    QNetworkReply *reply = probe.get(request);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
        return -1;
    reply->deleteLater();
    return server.connectionCount() - 1;
}

QByteArray boundaryOf(const RecordedRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

// A raw TLS server for answers HttpsFakeServer cannot give: it waits for a whole request and
// then hands the socket to `onRequest`.
class RawServer : public QObject
{
public:
    explicit RawServer(std::function<void(QSslSocket *)> onRequest)
        : m_onRequest(std::move(onRequest))
    {
        m_server.setSslConfiguration(HttpsFakeServer::serverConfiguration());
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                socket->setParent(this);
                connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString baseUrl() const { return QStringLiteral("https://localhost:%1").arg(m_server.serverPort()); }

private:
    void onReadyRead(QSslSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QRegularExpression length(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const auto match = length.match(QString::fromLatin1(buffer.left(end)));
        if (buffer.size() < end + 4 + (match.hasMatch() ? match.captured(1).toLongLong() : 0))
            return;
        m_buffers.remove(socket);
        socket->disconnect(this);
        m_onRequest(socket);
    }

    QSslServer m_server;
    QHash<QSslSocket *, QByteArray> m_buffers;
    std::function<void(QSslSocket *)> m_onRequest;
};

} // namespace

class TestWhisperService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_audio;

    // A fresh manager per exchange: one manager reuses TLS sessions for the same host and port.
    std::unique_ptr<QNetworkAccessManager> freshManager() { return std::make_unique<QNetworkAccessManager>(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Settings go to a private directory, whatever HOME the tests run with.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        QCoreApplication::setOrganizationName("Voxendo");
        QCoreApplication::setApplicationName("Voxendo");
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());

        m_audio = m_dir.filePath("voxendo_FIXTURE.m4a");
        QFile file(m_audio);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kAudio);
    }

    void init()
    {
        QSettings().remove(QStringLiteral("proxyURL"));
        qunsetenv("VOXENDO_BACKEND_URL");
        qunsetenv("VOXENDO_OPENAI_API_BASE");
        QCoreApplication::setApplicationVersion("1.2.3");
    }

    void requestIsExact_data()
    {
        QTest::addColumn<QString>("route"); // "key", "token" or "anonymous"
        QTest::addColumn<QString>("language");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("sentFileName");
        QTest::addColumn<QByteArray>("tail"); // the parts after the model part; {B} = boundary
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("appVersionHeader");

        const QByteArray language = "--{B}\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n";
        const QByteArray duration = "--{B}\r\nContent-Disposition: form-data; name=\"durationSeconds\"\r\n\r\n";
        const QByteArray close = "--{B}--\r\n";
        const QByteArray plain = "voxendo_FIXTURE.m4a";

        QTest::newRow("own key: language sent, duration never")
            << "key" << "en" << 4.2 << "1.2.3" << QString(plain) << plain
            << language + "en\r\n" + close << "Bearer " + kKey.toUtf8() << QByteArray();
        QTest::newRow("own key, auto: neither part")
            << "key" << "auto" << 0.0 << "1.2.3" << QString(plain) << plain
            << close << "Bearer " + kKey.toUtf8() << QByteArray();
        QTest::newRow("token, auto, 4.2")
            << "token" << "auto" << 4.2 << "1.2.3" << QString(plain) << plain
            << duration + "4.2\r\n" + close << "Bearer " + kToken.toUtf8() << QByteArray("1.2.3");
        QTest::newRow("token, AUTO is sent as passed, 3 s")
            << "token" << "AUTO" << 3.0 << "1.2.3" << QString(plain) << plain
            << language + "AUTO\r\n" + duration + "3.0\r\n" + close << "Bearer " + kToken.toUtf8()
            << QByteArray("1.2.3");
        QTest::newRow("token, no app version, duration 0")
            << "token" << "de" << 0.0 << "" << QString(plain) << plain
            << language + "de\r\n" + close << "Bearer " + kToken.toUtf8() << QByteArray("0.0.0");
        QTest::newRow("no token: no credentials, still sent")
            << "anonymous" << "Uk" << 2.5 << "1.2.3" << QString(plain) << plain
            << language + "Uk\r\n" + duration + "2.5\r\n" + close << QByteArray() << QByteArray();
        QTest::newRow("quote and line break in the file name stay inside the header")
            << "token" << "auto" << 0.0 << "1.2.3" << QStringLiteral("a\"b\r\nX: y.m4a")
            << QByteArray("a%22b%0D%0AX: y.m4a") << close << "Bearer " + kToken.toUtf8()
            << QByteArray("1.2.3");
    }

    void requestIsExact()
    {
        QFETCH(QString, route);
        QFETCH(QString, language);
        QFETCH(double, duration);
        QFETCH(QString, appVersion);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, sentFileName);
        QFETCH(QByteArray, tail);
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, appVersionHeader);

        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::json(200, QByteArray(R"({"text":"  Hello\n world \n","x":1})")));
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        qputenv("VOXENDO_OPENAI_API_BASE", server.baseUrlString().toUtf8());
        QCoreApplication::setApplicationVersion(appVersion);

        const QString file = m_dir.filePath(fileName);
        if (file != m_audio)
            QVERIFY(QFile::copy(m_audio, file));

        auto nam = freshManager();
        const auto run = transcribe(file, language, route == "key" ? std::optional(kKey) : std::nullopt,
                                    route == "token" ? std::optional(kToken) : std::nullopt, duration,
                                    nam.get());
        QVERIFY(finished(*run));
        QCOMPARE(run->calls, 1);
        QVERIFY(!run->synchronous);
        QVERIFY(run->result->isSuccess());
        QCOMPARE(run->result->text(), QString("  Hello\n world \n")); // exactly as sent

        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, kPath);

        const QByteArray boundary = boundaryOf(request);
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                     .match(QString::fromLatin1(boundary)).hasMatch(),
                 boundary.constData());
        QByteArray expected = "--{B}\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
            + sentFileName + "\"\r\nContent-Type: audio/m4a\r\n\r\n" + kAudio
            + "\r\n--{B}\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + tail;
        expected.replace("{B}", boundary);
        QCOMPARE(request.body, expected);

        QCOMPARE(request.hasHeader("Authorization"), !authorization.isEmpty());
        QCOMPARE(request.header("Authorization"), authorization);
        QCOMPARE(request.hasHeader("X-App-Version"), !appVersionHeader.isEmpty());
        QCOMPARE(request.header("X-App-Version"), appVersionHeader);

        // Our headers go out in the order Authorization, X-App-Version, Content-Type.
        QList<QByteArray> ours;
        for (const QByteArray &name : request.headerNames()) {
            if (name == "Authorization" || name == "X-App-Version" || name == "Content-Type")
                ours.append(name);
        }
        QList<QByteArray> expectedOrder;
        if (!authorization.isEmpty())
            expectedOrder << "Authorization";
        if (!appVersionHeader.isEmpty())
            expectedOrder << "X-App-Version";
        expectedOrder << "Content-Type";
        QCOMPARE(ours, expectedOrder);
    }

    void boundaryIsFreshPerRequest()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.route("POST", kPath, [](const RecordedRequest &) {
            return FakeResponse::json(200, QByteArray(R"({"text":"ok"})"));
        });
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        auto nam = freshManager();
        const auto first = transcribe(m_audio, "auto", std::nullopt, kToken, 1.0, nam.get());
        const auto second = transcribe(m_audio, "auto", std::nullopt, kToken, 1.0, nam.get());
        QVERIFY(finished(*first));
        QVERIFY(finished(*second));
        QCOMPARE(server.requests().size(), 2);
        const QByteArray a = boundaryOf(server.requests()[0]);
        const QByteArray b = boundaryOf(server.requests()[1]);
        QCOMPARE(a.size(), 36);
        QVERIFY(a != b);
        QVERIFY(server.requests()[1].body.endsWith("\r\n--" + b + "--\r\n"));
    }

    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 3.0 << QByteArray("3.0");
        QTest::newRow("half") << 2.5 << QByteArray("2.5");
        QTest::newRow("not exact in binary") << 4.2 << QByteArray("4.2");
        QTest::newRow("limit") << 120.0 << QByteArray("120.0");
        QTest::newRow("just below the limit") << 119.99999 << QByteArray("119.99999");
        QTest::newRow("a third") << 1.0 / 3 << QByteArray("0.3333333333333333");
        QTest::newRow("tiny, no exponent") << 0.0001 << QByteArray("0.0001");
    }

    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QByteArray, text);
        QCOMPARE(WhisperService::durationText(seconds), text);
        QCOMPARE(text.toDouble(), seconds); // reads back as the same double
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("expected"); // the text on success, else the error description

        const QByteArray longBody(300, 'x');
        QByteArray emoji;
        for (int i = 0; i < 201; ++i)
            emoji += "\xF0\x9F\x91\x8D"; // one character, two UTF-16 units

        const QString unreadable = "The service sent an answer Voxendo could not read.";
        const QString notJson = "Network error: " + unreadable;
        const QString notAuthorised = "Voxendo is not authorised to use the service. Please sign in again.";
        const QByteArray page = "<!DOCTYPE html><html><head><title>413 Request Entity Too Large</title></head>"
                                "<body><h1>413 Request Entity Too Large</h1><hr>nginx</body></html>";
        const QByteArray huge = "{\"text\":\"" + QByteArray(2 << 20, 'a') + "\"}";

        QTest::newRow("text") << 200 << QByteArray(R"({"text":"Hi there."})") << true << "Hi there.";
        QTest::newRow("empty text") << 200 << QByteArray(R"({"text":""})") << true << "";
        QTest::newRow("text wins over error")
            << 200 << QByteArray(R"({"error":{"message":"m"},"text":"t"})") << true << "t";
        QTest::newRow("error message in a 200")
            << 200 << QByteArray(R"({"error":{"message":"m"}})") << false << "m";
        QTest::newRow("text is a number") << 200 << QByteArray(R"({"text":5})") << false << unreadable;
        QTest::newRow("error without message string")
            << 200 << QByteArray(R"({"error":{"message":7}})") << false << unreadable;
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << false << unreadable;
        QTest::newRow("empty body") << 200 << QByteArray() << false << notJson;
        QTest::newRow("bare number") << 200 << QByteArray("5") << false << notJson;
        QTest::newRow("html") << 200 << QByteArray("<html>oops</html>") << false << notJson;
        QTest::newRow("far too large an answer")
            << 200 << huge << false << "The service sent an answer that is far too large, so Voxendo stopped reading it.";
        QTest::newRow("426, body ignored") << 426 << QByteArray(R"({"text":"x"})") << false
            << "Please update Voxendo to continue using it.";
        QTest::newRow("500, a message of 300 characters is cut")
            << 500 << "{\"error\":{\"message\":\"" + QByteArray(300, 'x') + "\"}}" << false << QString(200, 'x') + "...";
        QTest::newRow("500, a message of exactly 200 characters")
            << 500 << "{\"error\":{\"message\":\"" + QByteArray(200, 'y') + "\"}}" << false << QString(200, 'y');
        QTest::newRow("503, cut between characters, not inside one")
            << 503 << "{\"message\":\"" + emoji + "\"}" << false << QString::fromUtf8(emoji.left(800)) + "...";
        QTest::newRow("500, plain text body") << 500 << longBody << false << "The service had a problem. Please try again.";
        QTest::newRow("502, HTML page") << 502 << page << false << "The service had a problem. Please try again.";
        QTest::newRow("413, HTML page") << 413 << page << false << "The recording is too large for the service.";
        QTest::newRow("429, no body") << 429 << QByteArray() << false << "The service is busy. Please try again in a moment.";
        QTest::newRow("401, empty body") << 401 << QByteArray() << false << notAuthorised;
        QTest::newRow("403, not UTF-8") << 403 << QByteArray("bad \xC3\x28 bytes") << false << notAuthorised;
        QTest::newRow("400 error envelope shows its message")
            << 400 << QByteArray(R"({"error":{"message":"Invalid file format."}})") << false << "Invalid file format.";
        QTest::newRow("422, msg shape") << 422 << QByteArray(R"({"code":422,"msg":"Audio is empty"})") << false
                                        << "Audio is empty";
        QTest::newRow("400, error as a string") << 400 << QByteArray(R"({"error":"Audio file is too short"})") << false
                                                << "Audio file is too short";
        QTest::newRow("404") << 404 << QByteArray("not here") << false << "The service could not be found at its address.";
        QTest::newRow("407 from the server is an answer too")
            << 407 << QByteArray("proxy says no") << false << "The service could not handle the request.";
        QTest::newRow("201 is not 200") << 201 << QByteArray(R"({"text":"t"})") << false
            << "The service gave an unexpected answer.";
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, expected);

        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::json(status, body));
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        auto nam = freshManager();
        const auto run = transcribe(m_audio, "en", std::nullopt, kToken, 1.5, nam.get());
        QVERIFY(finished(*run));
        QCOMPARE(run->calls, 1);
        QVERIFY(!run->synchronous);
        QCOMPARE(run->result->isSuccess(), success);
        QCOMPARE(success ? run->result->text() : run->description(), expected);
    }

    // OpenAI's answers on the own-key route. Its message for a refused key repeats part of the
    // key, and the description is logged: that one is replaced by our own words.
    void ownKeyAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("401 echoing the key")
            << 401
            << QByteArray(R"({"error":{"message":"Incorrect API key provided: sk-test-***********-123.","type":"invalid_request_error","code":"invalid_api_key"}})")
            << "OpenAI did not accept your API key. Please check it in Settings.";
        QTest::newRow("403 without a message") << 403 << QByteArray("{}")
                                               << "OpenAI did not allow this request with your API key.";
        QTest::newRow("429 quota")
            << 429 << QByteArray(R"({"error":{"message":"You exceeded your current quota.","type":"insufficient_quota"}})")
            << "You exceeded your current quota.";
    }
    void ownKeyAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::json(status, body));
        qputenv("VOXENDO_OPENAI_API_BASE", server.baseUrlString().toUtf8());
        auto nam = freshManager();
        LogCapture log;
        const auto run = transcribe(m_audio, "en", kKey, std::nullopt, 1.5, nam.get());
        QVERIFY(finished(*run));
        QCOMPARE(run->result->error()->kind(), WhisperError::Kind::apiError);
        QCOMPARE(run->description(), expected);
        QVERIFY(!log.contains(kKey));
    }

    void transportFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code"); // QNetworkReply::NetworkError, or -1 for any
        QTest::addColumn<QString>("expected"); // the description, or its start when it ends in '*'
        // The request time-out: short only where running out is the failure under test, else so
        // long that a busy machine still sees the refusal, the close or the garbage first.
        QTest::addColumn<int>("timeoutMs");

        const int eventEnds = 60000, deadlineEnds = 400;
        QTest::newRow("connection refused") << "refused" << int(QNetworkReply::ConnectionRefusedError)
                                            << "Network error: Connection refused" << eventEnds;
        QTest::newRow("untrusted certificate")
            << "untrusted" << int(QNetworkReply::SslHandshakeFailedError) << "Network error: SSL handshake failed*"
            << eventEnds;
        QTest::newRow("never answers") << "hang" << int(QNetworkReply::TimeoutError)
                                       << "Network error: The request timed out" << deadlineEnds;
        QTest::newRow("trickles forever") << "trickle" << int(QNetworkReply::TimeoutError)
                                          << "Network error: The request timed out" << deadlineEnds;
        QTest::newRow("body cut short") << "truncated" << int(QNetworkReply::RemoteHostClosedError)
                                        << "Network error: The connection was closed before the whole answer arrived."
                                        << eventEnds;
        // Qt reports the resend it was refused (ContentReSendError) or the close itself.
        QTest::newRow("closed without answer") << "drop" << -1
                                               << "Network error: The connection was closed before the answer arrived."
                                               << eventEnds;
        QTest::newRow("not HTTP") << "garbage" << -1 << "Network error: *" << eventEnds;
    }

    void transportFailures()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QFETCH(int, timeoutMs);

        HttpsFakeServer server;
        HttpsFakeServer untrusted(HttpsFakeServer::Certificate::Untrusted);
        QVERIFY(server.listen());
        QVERIFY(untrusted.listen());
        std::unique_ptr<RawServer> raw;
        QString base = server.baseUrlString();

        if (kind == "refused") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            base = QStringLiteral("https://localhost:%1").arg(probe.serverPort());
            probe.close();
        } else if (kind == "untrusted") {
            base = untrusted.baseUrlString();
        } else if (kind == "hang") {
            server.enqueue("POST", kPath, FakeResponse::hang());
        } else if (kind == "truncated") {
            server.enqueue("POST", kPath, FakeResponse::truncated(200, R"({"text":"the whole sentence"})"));
        } else if (kind == "drop") {
            server.route("POST", kPath, [](const RecordedRequest &) { return FakeResponse::drop(); });
        } else if (kind == "trickle") {
            // Never silent for as long as the time-out, never done: only a hard deadline ends it.
            raw = std::make_unique<RawServer>([](QSslSocket *socket) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
                auto *drip = new QTimer(socket);
                QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                drip->start(40);
            });
            base = raw->baseUrl();
        } else if (kind == "garbage") {
            raw = std::make_unique<RawServer>([](QSslSocket *socket) {
                socket->write("SSH-2.0-OpenSSH\r\n\r\n\x00\x01\x02 not http at all");
                socket->disconnectFromHost();
            });
            base = raw->baseUrl();
        }
        qputenv("VOXENDO_BACKEND_URL", base.toUtf8());

        auto nam = freshManager();
        const auto run = transcribe(m_audio, "auto", std::nullopt, kToken, 2.0, nam.get(),
                                    std::chrono::milliseconds(timeoutMs));
        // Past a short time-out too: the deadline firing after the end gives no second call.
        QVERIFY(finished(*run, qMin(timeoutMs + 200, 600)));
        QCOMPARE(run->calls, 1);
        QVERIFY(!run->synchronous);
        QVERIFY(run->result->error());
        QCOMPARE(run->result->error()->kind(), WhisperError::Kind::networkError);
        const auto cause = run->cause();
        QVERIFY(cause);
        QCOMPARE(cause->domain, WhisperError::Cause::Domain::Network);
        if (code >= 0)
            QCOMPARE(cause->code, code);
        QVERIFY2(!cause->description.isEmpty(), "the underlying error has a readable text");
        if (expected.endsWith('*'))
            QVERIFY2(run->description().startsWith(expected.chopped(1)), qPrintable(run->description()));
        else
            QCOMPARE(run->description(), expected);
    }

    // A server that read the whole upload and closed without answering may already be
    // transcribing (and billing) it: the upload must not go out a second time on its own,
    // whatever the next attempt would get, and the user gets one clear error.
    void droppedUploadIsSentOnce_data()
    {
        QTest::addColumn<FakeResponse>("first");
        QTest::addColumn<bool>("everyAttempt"); // else later attempts would be answered with text

        QTest::newRow("closed in order after the body, a resend would succeed")
            << FakeResponse::dropAfterBody() << false;
        QTest::newRow("closed in order after the body, every time") << FakeResponse::dropAfterBody() << true;
        QTest::newRow("aborted after the body, a resend would succeed") << FakeResponse::drop() << false;
    }

    void droppedUploadIsSentOnce()
    {
        QFETCH(FakeResponse, first);
        QFETCH(bool, everyAttempt);

        HttpsFakeServer server;
        QVERIFY(server.listen());
        if (!everyAttempt)
            server.enqueue("POST", kPath, first);
        server.route("POST", kPath, [=](const RecordedRequest &) {
            return everyAttempt ? first : FakeResponse::json(200, QByteArray(R"({"text":"a second copy"})"));
        });
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());

        auto nam = freshManager();
        const auto run = transcribe(m_audio, "en", std::nullopt, kToken, 2.0, nam.get(), 60s);
        QVERIFY(finished(*run));
        QCOMPARE(settledConnectionCount(server), 1);
        QCOMPARE(server.requestsTo(kPath).size(), 1);
        QVERIFY(server.requestsTo(kPath).first().body.contains(kAudio)); // the whole body was there

        QCOMPARE(run->calls, 1);
        QVERIFY(run->result->error());
        QCOMPARE(run->result->error()->kind(), WhisperError::Kind::networkError);
        QCOMPARE(run->description(), QString("Network error: The connection was closed before the answer arrived."));
    }

    void failuresBeforeSending_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("file"); // "fixture", "missing" or "directory"
        QTest::addColumn<bool>("ownKey");
        QTest::addColumn<QString>("base"); // for the chosen route; {S} = the fake server
        QTest::addColumn<QString>("expected");

        QTest::newRow("unknown language") << "xx" << "fixture" << false << "{S}" << "Invalid language code";
        QTest::newRow("empty language") << "" << "fixture" << true << "{S}" << "Invalid language code";
        QTest::newRow("language checked before the file")
            << "english" << "missing" << false << "{S}" << "Invalid language code";
        QTest::newRow("missing file") << "en" << "missing" << false << "{S}"
                                      << "Network error: No such file or directory";
        QTest::newRow("missing file, own key") << "auto" << "missing" << true << "{S}"
                                               << "Network error: No such file or directory";
        QTest::newRow("directory instead of a file") << "en" << "directory" << false << "{S}"
                                                     << "Network error: *";
        QTest::newRow("backend over http") << "en" << "fixture" << false << "http://localhost:9"
                                           << "Invalid proxy URL - must use HTTPS";
        QTest::newRow("backend as host and port") << "en" << "fixture" << false << "localhost:9"
                                                << "Invalid proxy URL - must use HTTPS";
        QTest::newRow("backend unparsable") << "en" << "fixture" << false << "https://bad host"
                                            << "Proxy server URL not configured";
        QTest::newRow("address checked before the file") << "en" << "missing" << false
                                                         << "http://localhost:9"
                                                         << "Invalid proxy URL - must use HTTPS";
        QTest::newRow("own key never over http") << "en" << "fixture" << true << "http://localhost:9"
                                                 << "Invalid proxy URL - must use HTTPS";
        QTest::newRow("own key, unparsable") << "en" << "fixture" << true << "https://bad host"
                                             << "Proxy server URL not configured";
    }

    void failuresBeforeSending()
    {
        QFETCH(QString, language);
        QFETCH(QString, file);
        QFETCH(bool, ownKey);
        QFETCH(QString, base);
        QFETCH(QString, expected);

        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.route("POST", kPath, [](const RecordedRequest &) {
            return FakeResponse::json(200, QByteArray(R"({"text":"should not be asked"})"));
        });
        base.replace("{S}", server.baseUrlString());
        qputenv(ownKey ? "VOXENDO_OPENAI_API_BASE" : "VOXENDO_BACKEND_URL", base.toUtf8());
        qputenv(ownKey ? "VOXENDO_BACKEND_URL" : "VOXENDO_OPENAI_API_BASE", server.baseUrlString().toUtf8());

        const QString path = file == "missing" ? m_dir.filePath("voxendo_gone.m4a")
            : file == "directory"              ? m_dir.path()
                                               : m_audio;
        auto nam = freshManager();
        const auto run = transcribe(path, language, ownKey ? std::optional(kKey) : std::nullopt,
                                    ownKey ? std::nullopt : std::optional(kToken), 2.0, nam.get());
        QCOMPARE(run->calls, 1); // before transcribe returned
        QVERIFY(run->synchronous);
        if (expected.endsWith('*'))
            QVERIFY2(run->description().startsWith(expected.chopped(1)) && run->description() != expected.chopped(1),
                     qPrintable(run->description()));
        else
            QCOMPARE(run->description(), expected);
        if (file != "fixture" && run->cause())
            QCOMPARE(run->cause()->domain, WhisperError::Cause::Domain::File);

        QTest::qWait(100);
        QCOMPARE(run->calls, 1);
        QCOMPARE(server.requests().size(), 0);
    }

    void proxyUrlSetting_data()
    {
        QTest::addColumn<QString>("stored"); // {O} = the override server
        QTest::addColumn<bool>("overrideUsed");
        QTest::addColumn<QByteArray>("path");

        QTest::newRow("https") << "https://localhost:{O}" << true << kPath;
        QTest::newRow("HTTPS, upper case") << "HTTPS://localhost:{O}" << true << kPath;
        // The composed path has a double slash; Qt's HTTP layer sends it normalised.
        QTest::newRow("trailing slash") << "https://localhost:{O}/" << true << kPath;
        QTest::newRow("http is ignored") << "http://localhost:{O}" << false << kPath;
        QTest::newRow("garbage is ignored") << "not a url at all" << false << kPath;
        QTest::newRow("no scheme is ignored") << "localhost:{O}" << false << kPath;
        QTest::newRow("empty is ignored") << "" << false << kPath;
    }

    void proxyUrlSetting()
    {
        QFETCH(QString, stored);
        QFETCH(bool, overrideUsed);
        QFETCH(QByteArray, path);

        HttpsFakeServer builtIn, override;
        QVERIFY(builtIn.listen());
        QVERIFY(override.listen());
        for (HttpsFakeServer *s : {&builtIn, &override}) {
            s->setFallback([](const RecordedRequest &) {
                return FakeResponse::json(200, QByteArray(R"({"text":"ok"})"));
            });
        }
        qputenv("VOXENDO_BACKEND_URL", builtIn.baseUrlString().toUtf8());
        QSettings().setValue(QStringLiteral("proxyURL"),
                             QString(stored).replace("{O}", QString::number(override.port())));

        auto nam = freshManager();
        const auto run = transcribe(m_audio, "auto", std::nullopt, kToken, 1.0, nam.get());
        QVERIFY(finished(*run));
        QVERIFY2(run->result->isSuccess(), qPrintable(run->description()));
        HttpsFakeServer &used = overrideUsed ? override : builtIn;
        HttpsFakeServer &unused = overrideUsed ? builtIn : override;
        QCOMPARE(used.requests().size(), 1);
        QCOMPARE(unused.requests().size(), 0);
        QCOMPARE(used.requests().first().path, path);
    }

    void callableFromAnotherThread()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::json(200, QByteArray(R"({"text":"from afar"})")));
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        auto nam = freshManager();

        std::shared_ptr<Run> run;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            run = transcribe(m_audio, "auto", std::nullopt, kToken, 1.0, nam.get());
        }));
        worker->start();
        QVERIFY(worker->wait(5000));
        QVERIFY(finished(*run));
        QCOMPARE(run->calls, 1);
        QCOMPARE(run->result->text(), QString("from afar"));
        QCOMPARE(run->thread, nam->thread()); // the manager's thread, never the worker's
    }

    void managerGoneStillAnswersOnce()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::hang());
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        auto nam = freshManager();
        const auto run = transcribe(m_audio, "auto", std::nullopt, kToken, 1.0, nam.get());
        QVERIFY(server.waitForRequests(1));
        nam.reset();
        QVERIFY(finished(*run));
        QCOMPARE(run->calls, 1);
        QCOMPARE(run->result->error()->kind(), WhisperError::Kind::networkError);
    }

    void secretsNeverLogged()
    {
        LogCapture log;
        ConsoleCapture console;
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", kPath, FakeResponse::json(200, QByteArray(R"({"text":"spoken words"})")));
        server.enqueue("POST", kPath, FakeResponse::json(401, QByteArray(R"({"error":{"message":"bad"}})")));
        server.enqueue("POST", kPath, FakeResponse::hang());
        qputenv("VOXENDO_BACKEND_URL", server.baseUrlString().toUtf8());
        // Text under a name the client does not expect is still a transcript.
        server.enqueue("POST", kPath, FakeResponse::json(200, QByteArray(R"({"transcript":"spoken words"})")));
        qputenv("VOXENDO_OPENAI_API_BASE", server.baseUrlString().toUtf8());

        auto nam = freshManager();
        QVERIFY(finished(*transcribe(m_audio, "en", kKey, std::nullopt, 1.0, nam.get())));
        QVERIFY(finished(*transcribe(m_audio, "en", std::nullopt, kToken, 1.0, nam.get())));
        // The hang is cut by the client's deadline, which must also leave the upload time to
        // arrive whole on a slow (sanitizer, loaded) machine: the request is counted below.
        QVERIFY(finished(*transcribe(m_audio, "en", std::nullopt, kToken, 1.0, nam.get(), 3s)));
        QVERIFY(finished(*transcribe(m_audio, "en", std::nullopt, kToken, 1.0, nam.get())));
        QCOMPARE(server.requests().size(), 4);

        for (const QString &secret : {kKey, kToken, QStringLiteral("spoken words")})
            QVERIFY2(!log.contains(secret), qPrintable(secret));
    }
};

QTEST_GUILESS_MAIN(TestWhisperService)
#include "tst_whisperservice.moc"
