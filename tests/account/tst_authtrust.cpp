// What the account side trusts: passwords and tokens go only to https addresses, whatever the
// environment or the backend's document says; every answer is read under a size cap and a hard
// deadline; and a failed answer reaches the user as words, never as a raw body.
#include "account/authclient.h"
#include "account/authmanager.h"
#include "support/authtestrig.h"
#include "support/capture.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;
using Endpoint = FakeAuthService::Endpoint;

Q_DECLARE_METATYPE(voxendo::test::FakeResponse)

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");
const QString kInsecureBackend = QStringLiteral(
    "Voxendo's service address is not secure (it must start with https://), so Voxendo will not send your "
    "password or dictations there.");
const QString kInsecureAccountService = QStringLiteral(
    "Voxendo's service named an account address that is not secure (it must start with https://), so Voxendo "
    "will not send your password there.");
const QString kTooSlow = QStringLiteral("The service took too long to answer. Please try again.");
const QString kTooLarge =
    QStringLiteral("The service sent an answer that is far too large, so Voxendo stopped reading it.");

} // namespace

// A plain-text port that records every byte anyone sends it: what an eavesdropper would read.
class PlainListener : public QObject
{
    Q_OBJECT
public:
    PlainListener()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { received += socket->readAll(); });
            }
        });
    }
    QString url(const QString &path = {}) const
    {
        return QStringLiteral("http://localhost:%1").arg(m_server.serverPort()) + path;
    }

    int connections = 0;
    QByteArray received;

private:
    QTcpServer m_server;
};

// Back-off pauses that are recorded and then held until the test ends, so a manager that keeps
// retrying shows it in `asked` instead of spinning.
class HeldPauses : public QObject
{
    Q_OBJECT
public:
    QList<std::chrono::milliseconds> asked;
    int passing = 0; // this many pauses end at once
    // A pause still held at the end of a test would keep its coroutine suspended for ever. The
    // awaiter hears the signal through a queued call, delivered here before this object goes.
    ~HeldPauses() override
    {
        Q_EMIT released();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    AuthManager::Sleep sleep()
    {
        return [self = QPointer<HeldPauses>(this)](std::chrono::milliseconds pause) -> QCoro::Task<> {
            const QPointer<HeldPauses> pauses = self;
            if (!pauses)
                co_return;
            pauses->asked.append(pause);
            if (pauses->asked.size() <= pauses->passing)
                co_return;
            co_await qCoro(pauses.data(), &HeldPauses::released);
        };
    }

Q_SIGNALS:
    void released();
};

namespace {

// A manager on the rig's network whose clients and configuration requests have the given limits.
std::unique_ptr<AuthManager> makeManager(AuthTestRig &rig, HeldPauses &pauses, const QString &configUrl,
                                         std::chrono::milliseconds deadline = 60s)
{
    auto manager = std::make_unique<AuthManager>(
        configUrl,
        [&rig, deadline](const QUrl &serviceUrl, const QString &anonKey) {
            AuthClient::Options options = rig.clientOptions();
            options.requestDeadline = deadline;
            return std::make_unique<AuthClient>(serviceUrl, anonKey, std::move(options));
        },
        pauses.sleep(), [&rig] { return rig.runningVersion; }, &rig.network);
    manager->setConfigRequestTimeout(rig.requestTimeout);
    manager->setConfigRequestDeadline(deadline);
    return manager;
}

QString configUrlOf(const AuthTestRig &rig)
{
    return rig.server.baseUrl().toString() + QStringLiteral("/config");
}

} // namespace

class TestAuthTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each way an http address could reach the sign-in: from the environment, from the
    // backend's document, or by a redirect. The password never reaches the plain port.
    void passwordsGoOnlyOverHttps_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("problem");  // serviceProblem afterwards
        QTest::addColumn<QStringList>("lines"); // console lines of the configuration
        QTest::addColumn<QString>("error");    // the sign-in's error
        QTest::newRow("backend address is http")
            << "backend" << kInsecureBackend << QStringList{"[Auth] Insecure config URL (HTTPS required)"}
            << kInsecureBackend;
        QTest::newRow("backend address is HTTP, upper case")
            << "BACKEND" << kInsecureBackend << QStringList{"[Auth] Insecure config URL (HTTPS required)"}
            << kInsecureBackend;
        QTest::newRow("the document names an http account service")
            << "service" << kInsecureAccountService << QStringList{"[Auth] Insecure Supabase URL (HTTPS required)"}
            << kInsecureAccountService;
        QTest::newRow("the sign-in is redirected to http")
            << "redirect" << QString() << QStringList{"[Auth] Configuration loaded successfully"}
            << "The service sent Voxendo on to an address it does not trust, so nothing more was sent.";
        // Qt keeps our headers on a redirect: the service's key and a token would go along.
        QTest::newRow("the sign-in is redirected to another https host")
            << "elsewhere" << QString() << QStringList{"[Auth] Configuration loaded successfully"}
            << "The service sent Voxendo on to an address it does not trust, so nothing more was sent.";
    }
    void passwordsGoOnlyOverHttps()
    {
        QFETCH(QString, route);
        QFETCH(QString, problem);
        QFETCH(QStringList, lines);
        QFETCH(QString, error);

        AuthTestRig rig;
        HeldPauses pauses;
        PlainListener plain;
        HttpsFakeServer elsewhere;
        QVERIFY(elsewhere.listen());
        rig.auth.addUser(kEmail, kPassword);
        QString configUrl = configUrlOf(rig);
        if (route.compare("backend", Qt::CaseInsensitive) == 0) {
            configUrl = plain.url("/config");
            if (route == "BACKEND")
                configUrl.replace("http://", "HTTP://");
        } else if (route == "service") {
            QJsonObject document = rig.auth.configDocument();
            document.insert("supabaseURL", plain.url());
            rig.server.route("GET", "/config", [document](const RecordedRequest &) {
                return FakeResponse::json(200, document);
            });
        } else {
            const QString target = route == "redirect" ? plain.url() : elsewhere.baseUrlString();
            rig.auth.serveConfig();
            rig.auth.scriptNext(Endpoint::passwordGrant,
                                FakeResponse::noContent(307).withHeader(
                                    "Location", (target + "/auth/v1/token?grant_type=password").toUtf8()));
        }

        auto manager = makeManager(rig, pauses, configUrl);
        ConsoleCapture console;
        QCoro::waitFor(manager->configure());
        QCOMPARE(console.lines(), lines);
        QCOMPARE(manager->serviceProblem(), problem);
        const bool redirected = route == "redirect" || route == "elsewhere";
        QCOMPARE(manager->isConfigured(), redirected);
        if (route == "service") {
            // A fault of the document, not of the network: asked for again only at the long,
            // capped pause, never in a tight loop.
            QTRY_COMPARE(pauses.asked, QList<std::chrono::milliseconds>{15s});
            QCOMPARE(rig.server.requestsTo("/config").size(), 1);
        } else {
            QVERIFY(pauses.asked.isEmpty());
        }

        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCOMPARE(manager->error(), std::optional<QString>(error));
        QVERIFY(!manager->isAuthenticated());
        QVERIFY(!manager->isLoading());

        // Nothing at all reached the plain port, the password least of all.
        QCOMPARE(plain.connections, 0);
        QVERIFY(!plain.received.contains(kPassword.toUtf8()));
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(rig.auth.requestCount(Endpoint::passwordGrant), redirected ? 1 : 0);
    }

    // A client made with an http address (a caller that skipped the manager's check) still
    // sends nothing: the check sits where the requests are made.
    void clientRefusesAnHttpServiceItself()
    {
        AuthTestRig rig;
        PlainListener plain;
        AuthClient client(QUrl(plain.url()), rig.auth.anonKey(), rig.clientOptions());
        const AuthResult<AuthSession> result = QCoro::waitFor(client.signInWithPassword(kEmail, kPassword));
        QVERIFY(!result.ok());
        QVERIFY2(result.error().localizedDescription().contains("not secure"),
                 qPrintable(result.error().localizedDescription()));
        QTest::qWait(100); // a request sent anyway would have connected by now
        QCOMPARE(plain.connections, 0);
    }

    // A server that never stops sending, or sends too much, is cut off: the configuration
    // attempt fails and is retried like any other, the sign-in ends with words.
    void answersAreBounded_data()
    {
        QTest::addColumn<QString>("endpoint"); // "config" or "signin"
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("expected"); // console line of the attempt, or the sign-in's error
        QTest::addColumn<bool>("shortDeadline");

        const QByteArray big = "{\"pad\":\"" + QByteArray(2 << 20, 'x') + "\"}";
        FakeResponse lying = FakeResponse::json(200, QByteArray("{}"));
        lying.headers.append({"Content-Length", QByteArray::number(qint64(5) << 30)});
        lying.action = FakeResponse::Action::Trickle;

        QTest::newRow("config trickles forever")
            << "config" << FakeResponse::trickle() << "[Auth] Failed to fetch config (attempt 1): " + kTooSlow << true;
        QTest::newRow("config far too large")
            << "config" << FakeResponse::json(200, big) << "[Auth] Failed to fetch config (attempt 1): " + kTooLarge
            << false;
        QTest::newRow("config announces 5 GB")
            << "config" << lying << "[Auth] Failed to fetch config (attempt 1): " + kTooLarge << false;
        QTest::newRow("sign-in trickles forever") << "signin" << FakeResponse::trickle() << kTooSlow << true;
        QTest::newRow("sign-in answer far too large") << "signin" << FakeResponse::json(200, big) << kTooLarge << false;
        QTest::newRow("sign-in error far too large") << "signin" << FakeResponse::json(400, big) << kTooLarge << false;
    }
    void answersAreBounded()
    {
        QFETCH(QString, endpoint);
        QFETCH(FakeResponse, answer);
        QFETCH(QString, expected);
        QFETCH(bool, shortDeadline);

        AuthTestRig rig;
        HeldPauses pauses;
        pauses.passing = 2;
        rig.auth.addUser(kEmail, kPassword);
        rig.auth.serveConfig();
        if (endpoint == "config")
            rig.server.enqueue("GET", "/config", answer);
        else
            rig.auth.scriptNext(Endpoint::passwordGrant, answer);
        // The silence limit stays long: only the deadline can end a trickle. Where the deadline
        // is not under test it is long too, so the size cap is what ends the exchange.
        rig.requestTimeout = 60s;
        auto manager = makeManager(rig, pauses, configUrlOf(rig), shortDeadline ? 2s : 60s);

        ConsoleCapture console;
        QCoro::waitFor(manager->configure());
        if (endpoint == "config") {
            QCOMPARE(console.lines().value(0), expected);
            QCOMPARE(console.lines().value(1), QString("[Auth] Configuration loaded successfully"));
            QCOMPARE(pauses.asked, QList<std::chrono::milliseconds>{2s});
            return;
        }
        QVERIFY(manager->isConfigured());
        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCOMPARE(manager->error(), std::optional<QString>(expected));
        QVERIFY(!manager->isAuthenticated());
    }

    // What a person reads when the account service fails: its own message when it gave one,
    // else a sentence for the kind of failure; never a status number, JSON or HTML.
    void errorsAreInWords_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        QTest::addColumn<QString>("expected");
        const QByteArray page = "<!DOCTYPE html><html><head><title>413 Request Entity Too Large</title></head>"
                                "<body><center><h1>413 Request Entity Too Large</h1></center></body></html>";
        QTest::newRow("HTML page for 413")
            << FakeResponse::text(413, page, "text/html") << "The request is too large for the service.";
        QTest::newRow("HTML page for 500")
            << FakeResponse::text(500, page, "text/html") << "The service had a problem. Please try again.";
        QTest::newRow("503 without body")
            << FakeResponse::noContent(503) << "The account service is unavailable right now. Please try again.";
        QTest::newRow("429, empty object")
            << FakeResponse::json(429, QByteArray("{}")) << "The service is busy. Please try again in a moment.";
        QTest::newRow("401, plain text")
            << FakeResponse::text(401, "Unauthorized") << "Voxendo is not authorised to use the service.";
        QTest::newRow("OpenAI-style envelope")
            << FakeResponse::json(500, QByteArray(R"({"error":{"message":"Database unavailable","code":"x"}})"))
            << "Database unavailable";
        QTest::newRow("message on several lines, cut to one")
            << FakeResponse::json(400, QJsonObject{{"msg", "First line\nsecond line\r\n" + QString(300, 'z')}})
            << "First line second line " + QString(177, 'z') + "...";
    }
    void errorsAreInWords()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(QString, expected);
        AuthTestRig rig;
        rig.auth.addUser(kEmail, kPassword);
        rig.auth.scriptNext(Endpoint::passwordGrant, answer);
        auto manager = rig.configuredManager();
        ConsoleCapture console;
        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCOMPARE(manager->error(), std::optional<QString>(expected));
        // The console keeps the details for whoever reads the log.
        QVERIFY2(console.lines().value(0).startsWith("[Auth] Sign in error: AuthError."), qPrintable(console.lines().value(0)));
    }
};

QTEST_GUILESS_MAIN(TestAuthTrust)
#include "tst_authtrust.moc"
