// The pieces every subsystem builds on: TLS trust through VOXENDO_EXTRA_CA_FILE, the fake
// HTTPS server the network tests rely on, endpoint overrides and the command line.
#include "app/commandline.h"
#include "common/config.h"
#include "common/endpoints.h"
#include "common/memory.h"
#include "common/network.h"
#include "common/settingsfile.h"
#include "platform/sleepcountingtimer.h"
#include "shortcut/hotkeyshortcut.h"
#include "support/httpsfakeserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace voxendo;
using namespace voxendo::test;

class TestFoundation : public QObject
{
    Q_OBJECT

    // A fresh manager per request: one manager reuses a TLS session for the same host and port.
    static QNetworkReply *send(QNetworkAccessManager &nam, const QNetworkRequest &req,
                               const QByteArray &body = {})
    {
        QNetworkReply *reply = body.isNull() ? nam.get(req) : nam.post(req, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            finished.wait(10000);
        return reply;
    }

private Q_SLOTS:
    // A settings file with a value in one of QSettings' typed forms (which Voxendo never
    // writes): that line goes before anything reads it; everything Voxendo wrote stays.
    void settingsValuesVoxendoDidNotWriteAreDropped_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("shortcutLoads");
        const QByteArray plain = "[General]\nhotkeyKeyCode=49\nhotkeyModifiers=2048\nselectedLanguage=de\n";
        QTest::newRow("as Voxendo writes it") << plain << QStringList() << plain << true;
        QTest::newRow("a literal text starting with @") << QByteArray("[General]\nproxyURL=@@x(\n")
                                                        << QStringList() << QByteArray("[General]\nproxyURL=@@x(\n")
                                                        << false;
        // From the fuzzer: a QCursor that aborts the process, and a list that asks for 8 GB.
        QTest::newRow("typed shortcut")
            << QByteArray("[General]\nhotkeyKeyCode=@Variant(\\0\\0\\0\\x4ariaM0\\x31)\nhotkeyModifiers=2048\n")
            << QStringList{"hotkeyKeyCode"} << QByteArray("[General]\nhotkeyModifiers=2048\n") << false;
        QTest::newRow("typed values among plain ones")
            << QByteArray("[General]\nhotkeyKeyCode=49\n  selectedLanguage = @Rect(1 2 3 4)\nhotkeyModifiers=2048")
            << QStringList{"selectedLanguage"} << QByteArray("[General]\nhotkeyKeyCode=49\nhotkeyModifiers=2048")
            << true;
    }
    void settingsValuesVoxendoDidNotWriteAreDropped()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, dropped);
        QFETCH(QByteArray, after);
        QFETCH(bool, shortcutLoads);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Voxendo.conf"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        QCOMPARE(SettingsFile::dropForeignValues(path), dropped);
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), after);
        QCOMPARE(HotkeyShortcut::load(Config(path)).has_value(), shortcutLoads);
    }

    void trustsTheExtraCaOnlyWhenNamed()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.route("GET", "/hello", [](const RecordedRequest &) {
            return FakeResponse::text(200, "hi");
        });

        qunsetenv("VOXENDO_EXTRA_CA_FILE");
        {
            QNetworkAccessManager nam;
            QNetworkReply *reply = send(nam, Network::request(server.baseUrl().resolved(QUrl("/hello"))));
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());
        {
            QNetworkAccessManager nam;
            QNetworkReply *reply = send(nam, Network::request(server.baseUrl().resolved(QUrl("/hello"))));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("hi"));
        }
        // A server whose CA was never named stays untrusted.
        HttpsFakeServer stranger(HttpsFakeServer::Certificate::Untrusted);
        QVERIFY(stranger.listen());
        {
            QNetworkAccessManager nam;
            QNetworkReply *reply = send(nam, Network::request(stranger.baseUrl()));
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }
        QCOMPARE(stranger.requests().size(), 0);
        qunsetenv("VOXENDO_EXTRA_CA_FILE");
    }

    void fakeServerRecordsAndScripts()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("POST", "/v1/x", FakeResponse::json(201, QByteArray(R"({"n":1})")).withHeader("X-Test", "a"));
        server.enqueue("POST", "/v1/x", FakeResponse::truncated(200, QByteArray(100, 'x')));
        server.enqueue("POST", "/v1/x", FakeResponse::hang());
        server.route("POST", "/v1/drop", [](const RecordedRequest &) { return FakeResponse::drop(); });

        QNetworkRequest req(server.baseUrl().resolved(QUrl("/v1/x?a=1&b=two")));
        req.setSslConfiguration(HttpsFakeServer::trustedClientConfiguration());
        req.setRawHeader("Authorization", "Bearer abc");
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        QByteArray body("\x00\x01\r\n--binary--", 15);

        QNetworkAccessManager nam;
        QNetworkReply *first = send(nam, req, body);
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QCOMPARE(first->rawHeader("X-Test"), QByteArray("a"));
        QCOMPARE(first->readAll(), QByteArray(R"({"n":1})"));

        QNetworkReply *second = send(nam, req, body);
        QCOMPARE(second->error(), QNetworkReply::RemoteHostClosedError);

        // Long enough for the request to arrive whole on a slow machine: it is counted below.
        nam.setTransferTimeout(3000);
        QNetworkReply *third = send(nam, req, body);
        QCOMPARE(third->error(), QNetworkReply::OperationCanceledError);

        QVERIFY(server.waitForRequests(3));
        nam.setTransferTimeout(5000);
        QNetworkRequest dropReq = req;
        dropReq.setUrl(server.baseUrl().resolved(QUrl("/v1/drop")));
        QNetworkReply *dropped = send(nam, dropReq, body);
        QCOMPARE(dropped->error(), QNetworkReply::RemoteHostClosedError);

        const RecordedRequest r = server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/v1/x"));
        QCOMPARE(r.query, QByteArray("a=1&b=two"));
        QCOMPARE(r.queryItems().queryItemValue("b"), QString("two"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer abc"));
        QCOMPARE(r.body, body);
        QVERIFY(r.raw.endsWith(body));
        QVERIFY(r.raw.startsWith("POST /v1/x?a=1&b=two HTTP/1.1\r\n"));

        // Unscripted paths get the fallback.
        QNetworkReply *other = send(nam, req);
        QCOMPARE(other->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    }

    // The fake serves one request per connection, whatever the client asks for, so a client
    // never resends a failed request on a reused connection behind a test's back; and a test can
    // cut off a request the fake left hanging.
    void fakeServerConnections()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.route("GET", "/a", [](const RecordedRequest &) { return FakeResponse::text(200, "a"); });
        server.enqueue("GET", "/hang", FakeResponse::hang());
        QNetworkRequest req(server.baseUrl().resolved(QUrl("/a")));
        req.setSslConfiguration(HttpsFakeServer::trustedClientConfiguration());
        req.setRawHeader("Connection", "keep-alive");

        QNetworkAccessManager nam;
        for (int i = 1; i <= 2; ++i) {
            QNetworkReply *reply = send(nam, req);
            QCOMPARE(reply->readAll(), QByteArray("a"));
            QCOMPARE(reply->rawHeader("Connection"), QByteArray("close"));
            QCOMPARE(server.connectionCount(), i);
        }

        QNetworkRequest hangReq = req;
        hangReq.setUrl(server.baseUrl().resolved(QUrl("/hang")));
        QNetworkReply *hung = nam.get(hangReq);
        QSignalSpy finished(hung, &QNetworkReply::finished);
        QVERIFY(server.waitForRequests(3, 10000));
        QVERIFY(!hung->isFinished());
        server.closeConnections();
        // Cut off before any answer, the client sends the request again, and the fallback answers.
        QVERIFY(hung->isFinished() || finished.wait(10000));
        QCOMPARE(hung->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        QCOMPARE(server.requestsTo("/hang").size(), 2);
    }

    void delayedAnswersArriveLate()
    {
        HttpsFakeServer server;
        QVERIFY(server.listen());
        server.enqueue("GET", "/slow", FakeResponse::text(200, "late").after(300));
        QNetworkRequest req(server.baseUrl().resolved(QUrl("/slow")));
        req.setSslConfiguration(HttpsFakeServer::trustedClientConfiguration());
        QNetworkAccessManager nam;
        QElapsedTimer timer;
        timer.start();
        QNetworkReply *reply = send(nam, req);
        QVERIFY(timer.elapsed() >= 290);
        QCOMPARE(reply->readAll(), QByteArray("late"));
    }

    void endpointsFollowTheEnvironment()
    {
        qunsetenv("VOXENDO_BACKEND_URL");
        const QString builtIn = Endpoints::backendBaseUrl();
        QVERIFY(builtIn.startsWith("https://"));
        qputenv("VOXENDO_BACKEND_URL", "https://localhost:1234");
        QCOMPARE(Endpoints::backendBaseUrl(), QString("https://localhost:1234"));
        qputenv("VOXENDO_BACKEND_URL", "   ");
        QCOMPARE(Endpoints::backendBaseUrl(), builtIn);
        qunsetenv("VOXENDO_BACKEND_URL");

        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(Endpoints::appVersion(), QString("0.0.0"));
        QCoreApplication::setApplicationVersion("1.2.3");
        QCOMPARE(Endpoints::appVersion(), QString("1.2.3"));
    }

    // Blocks freed between blocks still in use stay resident until handed back: at rest that
    // is megabytes (a QML engine's worth of small objects among the caches it leaves behind).
    void freedMemoryGoesBackToTheSystem()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's allocator holds freed blocks in quarantine, not glibc's heap");
#elif defined(__GLIBC__)
        const auto anonKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("RssAnon:"))
                    return line.mid(8).trimmed().split(' ').value(0).toLongLong();
            return qint64(-1);
        };
        constexpr size_t blockBytes = 32 * 1024; // below the size glibc maps on its own
        std::vector<void *> freed, kept;
        for (int i = 0; i < 256; ++i) {
            freed.push_back(std::malloc(blockBytes));
            kept.push_back(std::malloc(blockBytes)); // a neighbour in use: no hole joins the top
            std::memset(freed.back(), 1, blockBytes);
            std::memset(kept.back(), 1, blockBytes);
        }
        for (void *block : freed)
            std::free(block);
        const qint64 before = anonKb();
        releaseFreedMemory();
        const qint64 after = anonKb();
        for (void *block : kept)
            std::free(block);
        QVERIFY(before > 0);
        // 8 MB freed in 32 kB holes: all but a page or so of each goes back.
        QVERIFY2(before - after >= 4096, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(before).arg(after)));
#else
        QSKIP("only glibc keeps freed pages");
#endif
    }

    // The timer behind the token refresh: one timeout per start, none after a stop, and an
    // expiry that was not yet handled when the timer was set anew does not end the new wait.
    void sleepCountingTimerFiresOncePerStart()
    {
        using namespace std::chrono_literals;
        platform::SleepCountingTimer timer;
        QSignalSpy fired(&timer, &platform::SleepCountingTimer::timeout);

        timer.start(20ms);
        QVERIFY(timer.isActive());
        QVERIFY(fired.wait(15000));
        QCOMPARE(fired.size(), 1);
        QVERIFY(!timer.isActive());

        timer.start(0ms);
        QTest::qSleep(20); // expired, its expiry not yet handled
        timer.start(1h);
        QTest::qWait(100);
        QCOMPARE(fired.size(), 1);
        QVERIFY(timer.isActive());

        timer.stop();
        timer.start(0ms);
        QTest::qSleep(20);
        timer.stop();
        QTest::qWait(100);
        QCOMPARE(fired.size(), 1);

        timer.start(10ms);
        QVERIFY(fired.wait(15000));
        QCOMPARE(fired.size(), 2);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        using A = CommandLine::Action;
        QTest::newRow("none") << QStringList{"voxendo"} << int(A::Run);
        QTest::newRow("help") << QStringList{"voxendo", "--help"} << int(A::ShowHelp);
        QTest::newRow("-h") << QStringList{"voxendo", "-h"} << int(A::ShowHelp);
        QTest::newRow("version") << QStringList{"voxendo", "--version"} << int(A::ShowVersion);
        QTest::newRow("qt option") << QStringList{"voxendo", "-platform", "offscreen"} << int(A::Run);
        QTest::newRow("unknown") << QStringList{"voxendo", "--frobnicate"} << int(A::Fail);
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QCOMPARE(int(CommandLine::parse(args).action), action);
    }
};

QTEST_MAIN(TestFoundation)
#include "tst_foundation.moc"
