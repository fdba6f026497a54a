// The configuration phase of the account manager: fetching /config with its retries, the
// document's strictness, the update flags and version comparison.
#include "account/authmanager.h"
#include "support/authtestrig.h"
#include "support/capture.h"
#include "support/memoryauthstorage.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QJsonDocument>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <climits>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

namespace {

// Runs configure() the way the start-up does and checks what a window opened meanwhile sees:
// loading while the fetch runs, not loading once it has ended, whatever the outcome.
void configureObserved(AuthManager &manager)
{
    QVERIFY(manager.isConfiguring()); // from creation on
    QSignalSpy configuring(&manager, &AuthManager::isConfiguringChanged);
    QCoro::Task<> task = manager.configure();
    QVERIFY(manager.isConfiguring() || task.isReady());
    QCoro::waitFor(task);
    QVERIFY(!manager.isConfiguring());
    QCOMPARE(configuring.size(), 1);
}

QString closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://localhost:%1/config").arg(port);
}

} // namespace

// Back-off pauses under the test's control. Each asked-for length is recorded; the first
// `passing` pauses end at once (by default the first round's 2 s and 4 s), later ones last
// until release() or until the manager cuts them short.
class Pauses : public QObject
{
    Q_OBJECT
public:
    explicit Pauses(int passing = 2) : m_passing(passing) {}
    // A pause still held at the end of a test would keep its coroutine suspended for ever. The
    // awaiter hears the signal through a queued call, delivered here before this object goes.
    ~Pauses() override
    {
        release();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    QList<std::chrono::milliseconds> asked;

    AuthManager::Sleep sleep()
    {
        return [self = QPointer<Pauses>(this)](std::chrono::milliseconds pause) -> QCoro::Task<> {
            const QPointer<Pauses> pauses = self; // in the frame: the closure may be gone on resumption
            if (!pauses)
                co_return;
            pauses->asked.append(pause);
            if (pauses->asked.size() <= pauses->m_passing)
                co_return;
            co_await qCoro(pauses.data(), &Pauses::released);
        };
    }
    // Ends the pauses now waiting and lets every later one pass at once.
    void release()
    {
        m_passing = INT_MAX;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();

private:
    int m_passing;
};

// A local port in front of the fake servers: refusing connections until opened, then relaying
// each connection byte for byte to the server it points at (TLS stays end to end).
class FrontDoor : public QObject
{
    Q_OBJECT
public:
    FrontDoor()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        connect(&m_listener, &QTcpServer::newConnection, this, &FrontDoor::relay);
    }

    QString configUrl() const { return QStringLiteral("https://localhost:%1/config").arg(m_port); }
    void pointAt(quint16 target) { m_target = target; }
    bool open() { return m_listener.listen(QHostAddress::LocalHost, m_port); }

private:
    void relay()
    {
        while (QTcpSocket *in = m_listener.nextPendingConnection()) {
            auto *out = new QTcpSocket(in);
            const auto forward = [in, out] {
                if (out->state() == QAbstractSocket::ConnectedState)
                    out->write(in->readAll());
            };
            connect(in, &QTcpSocket::readyRead, out, forward);
            connect(out, &QTcpSocket::connected, in, forward);
            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            connect(out, &QTcpSocket::errorOccurred, in, [in] { in->disconnectFromHost(); });
            connect(in, &QTcpSocket::disconnected, in, [in, out] {
                out->disconnectFromHost();
                in->deleteLater();
            });
            out->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    QTcpServer m_listener;
    quint16 m_port = 0;
    quint16 m_target = 0;
};

namespace {

// A manager on the rig's network and clients whose back-off pauses `pauses` controls.
std::unique_ptr<AuthManager> makeManager(AuthTestRig &rig, Pauses &pauses, const QString &configUrl = {})
{
    const QString url = configUrl.isEmpty() ? rig.server.baseUrl().toString() + QStringLiteral("/config") : configUrl;
    auto manager = std::make_unique<AuthManager>(
        url,
        [&rig](const QUrl &serviceUrl, const QString &anonKey) {
            return std::make_unique<AuthClient>(serviceUrl, anonKey, rig.clientOptions());
        },
        pauses.sleep(), [&rig] { return rig.runningVersion; }, &rig.network);
    manager->setConfigRequestTimeout(rig.requestTimeout);
    return manager;
}

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");
const QString kUnreachable =
    QStringLiteral("Voxendo cannot reach its service. It keeps trying and will connect as soon as the service answers.");
const QString kUnusable = QStringLiteral(
    "Voxendo's service is not answering as expected. It keeps trying and will connect as soon as the service is ready.");

} // namespace

class TestAuthConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void configuresFromTheDocument()
    {
        AuthTestRig rig;
        rig.auth.serveConfig();
        bool configuringDuringFetch = false;
        auto manager = rig.makeManager();
        rig.server.route("GET", "/config", [&](const RecordedRequest &) {
            configuringDuringFetch = manager->isConfiguring();
            return FakeResponse::json(200, rig.auth.configDocument());
        });
        QCOMPARE(manager->isConfigured(), false);
        QCOMPARE(manager->client(), nullptr);

        ConsoleCapture console;
        configureObserved(*manager);
        QVERIFY(configuringDuringFetch);
        QVERIFY(manager->isConfigured());
        QVERIFY(manager->client());
        QCOMPARE(console.lines(), QStringList{"[Auth] Configuration loaded successfully"});
        QVERIFY(rig.pauses.isEmpty());
        QCOMPARE(manager->error(), std::nullopt);

        // A plain GET: no credentials or headers of the application's own.
        QCOMPARE(rig.server.requests().size(), 1);
        const RecordedRequest request = rig.server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/config"));
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("apikey"));
        QVERIFY(request.body.isEmpty());
    }

    // A fetch that brings no usable answer is retried at the short pause: a status other than
    // 200, even with a valid document, or a document whose connection breaks off after the status
    // line (a failed fetch, not a broken document that waits for the long pause).
    void failedFetchesAreRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cutShort");
        QTest::addColumn<QString>("line"); // the first attempt's console line
        const QString badResponse = "[Auth] Failed to fetch config: bad response (attempt 1)";
        QTest::newRow("201") << 201 << false << badResponse;
        QTest::newRow("204") << 204 << false << badResponse;
        QTest::newRow("404") << 404 << false << badResponse;
        QTest::newRow("500") << 500 << false << badResponse;
        QTest::newRow("200, cut short") << 200 << true << "[Auth] Failed to fetch config (attempt 1): Connection closed";
    }
    void failedFetchesAreRetried()
    {
        QFETCH(int, status);
        QFETCH(bool, cutShort);
        QFETCH(QString, line);
        AuthTestRig rig;
        rig.auth.serveConfig();
        const QByteArray document = QJsonDocument(rig.auth.configDocument()).toJson();
        rig.server.enqueue("GET", "/config",
                           cutShort ? FakeResponse::truncated(status, document) : FakeResponse::json(status, document));
        auto manager = rig.makeManager();

        ConsoleCapture console;
        configureObserved(*manager);
        QCOMPARE(console.lines(), (QStringList{line, "[Auth] Configuration loaded successfully"}));
        QCOMPARE(rig.pauses, QList<std::chrono::milliseconds>{2s});
        QCOMPARE(rig.server.requests().size(), 2);
        QCOMPARE(manager->serviceProblem(), QString());
        QVERIFY(manager->isConfigured());
    }

    // The first round's three attempts end the loading state; the fetch goes on behind it, and a
    // sign-in meanwhile asks for one more attempt and reports the problem in words.
    void firstRoundGivesUpAfterThreeFailures()
    {
        AuthTestRig rig;
        Pauses pauses;
        auto manager = makeManager(rig, pauses, closedPortUrl());
        QSignalSpy problem(manager.get(), &AuthManager::serviceProblemChanged);
        ConsoleCapture console;
        QCoro::Task<> task = manager->configure();
        QCOMPARE(manager->serviceProblem(), QString()); // nothing to say during the first attempt
        QCoro::waitFor(task);
        QVERIFY(!manager->isConfiguring());

        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 4);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const QString prefix = QStringLiteral("[Auth] Failed to fetch config (attempt %1): ").arg(attempt);
            QVERIFY2(lines[attempt - 1].startsWith(prefix), qPrintable(lines[attempt - 1]));
            QVERIFY(lines[attempt - 1].size() > prefix.size()); // the error's description follows
        }
        QCOMPARE(lines[3], QString("[Auth] All config fetch retries exhausted"));
        QTRY_COMPARE(pauses.asked, (QList<std::chrono::milliseconds>{2s, 4s, 15s}));
        QVERIFY(!manager->isConfigured());
        QCOMPARE(manager->client(), nullptr);
        QCOMPARE(manager->error(), std::nullopt);
        QCOMPARE(manager->serviceProblem(), kUnreachable);
        QCOMPARE(problem.size(), 1); // set once, not at every attempt

        QList<bool> loading;
        connect(manager.get(), &AuthManager::isLoadingChanged, this, [&] { loading.append(manager->isLoading()); });
        QVERIFY(!QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QCOMPARE(manager->error(), std::optional<QString>(kUnreachable));
        QCOMPARE(loading, (QList<bool>{true, false}));
        QVERIFY2(console.lines().value(4).startsWith("[Auth] Failed to fetch config (attempt 4): "),
                 qPrintable(console.lines().join('|'))); // the sign-in did not wait out the pause
    }

    void stalledServerFailsTheAttempt()
    {
        AuthTestRig rig;
        rig.requestTimeout = 200ms;
        rig.server.route("GET", "/config", [](const RecordedRequest &) { return FakeResponse::hang(); });
        Pauses pauses;
        auto manager = makeManager(rig, pauses);
        ConsoleCapture console;
        configureObserved(*manager);
        QCOMPARE(console.lines().size(), 4);
        QVERIFY2(console.lines().first().startsWith("[Auth] Failed to fetch config (attempt 1): "),
                 qPrintable(console.lines().first()));
        QCOMPARE(console.lines().last(), QString("[Auth] All config fetch retries exhausted"));
        QVERIFY(!manager->isConfigured());
        QCOMPARE(manager->serviceProblem(), kUnreachable);
    }

    void mixedFailuresThenSuccess()
    {
        AuthTestRig rig;
        rig.auth.serveConfig();
        rig.server.enqueue("GET", "/config", FakeResponse::noContent(503));
        rig.server.enqueue("GET", "/config", FakeResponse::noContent(502));
        auto manager = rig.makeManager();
        ConsoleCapture console;
        configureObserved(*manager);
        QCOMPARE(console.lines(), (QStringList{"[Auth] Failed to fetch config: bad response (attempt 1)",
                                               "[Auth] Failed to fetch config: bad response (attempt 2)",
                                               "[Auth] Configuration loaded successfully"}));
        QCOMPARE(rig.pauses, (QList<std::chrono::milliseconds>{2s, 4s}));
        QVERIFY(manager->isConfigured());
    }

    // The backend is down at start in each of the ways it can be, and comes back later: the
    // manager configures without a restart and the stored session signs the user in.
    void recoversWhenTheServiceComesBack_data()
    {
        QTest::addColumn<QString>("outage");
        QTest::newRow("server error") << "500";
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("server hangs") << "hang";
        QTest::newRow("untrusted certificate") << "untrusted";
    }
    void recoversWhenTheServiceComesBack()
    {
        QFETCH(QString, outage);
        auto storage = std::make_shared<MemoryAuthStorage>();
        AuthTestRig rig(storage);
        rig.auth.addUser(kEmail, QStringLiteral("correct horse"));
        storage->setValue(QStringLiteral("supabase.auth.token"), QJsonDocument(rig.auth.issueSession(kEmail)).toJson());
        if (outage == "hang")
            rig.requestTimeout = 300ms; // fails each hanging attempt; the service answers at once once up

        bool up = false;
        rig.server.route("GET", "/config", [&](const RecordedRequest &) {
            if (up)
                return FakeResponse::json(200, rig.auth.configDocument());
            return outage == "hang" ? FakeResponse::hang() : FakeResponse::noContent(500);
        });
        HttpsFakeServer untrusted(HttpsFakeServer::Certificate::Untrusted);
        QVERIFY(untrusted.listen());
        FrontDoor door;
        door.pointAt(outage == "untrusted" ? untrusted.port() : rig.server.port());
        if (outage == "untrusted")
            QVERIFY(door.open());
        const bool throughDoor = outage == "refused" || outage == "untrusted";

        Pauses pauses;
        auto manager = makeManager(rig, pauses, throughDoor ? door.configUrl() : QString());
        QStringList problems;
        connect(manager.get(), &AuthManager::serviceProblemChanged, this,
                [&] { problems.append(manager->serviceProblem()); });
        ConsoleCapture console;
        configureObserved(*manager);
        QVERIFY(!manager->isConfigured());
        QVERIFY(!manager->isAuthenticated());
        QCOMPARE(problems, QStringList{kUnreachable});
        QCOMPARE(console.lines().size(), 4);
        QCOMPARE(console.lines().last(), QString("[Auth] All config fetch retries exhausted"));
        QTRY_COMPARE(pauses.asked.size(), 3); // waiting in the background

        // The service comes back.
        up = true;
        if (outage == "refused")
            QVERIFY(door.open());
        if (outage == "untrusted")
            door.pointAt(rig.server.port());
        pauses.release();
        QTRY_VERIFY_WITH_TIMEOUT(manager->isConfigured(), 20000);
        QCOMPARE(problems, (QStringList{kUnreachable, QString()}));
        QVERIFY(manager->client());
        QVERIFY(console.lines().contains("[Auth] Configuration loaded successfully"));
        QVERIFY(!manager->isConfiguring());
        QTRY_VERIFY_WITH_TIMEOUT(manager->isAuthenticated(), 20000);
        QCOMPARE(manager->userEmail(), std::optional<QString>(kEmail));
        QCOMPARE(rig.auth.requestCount(FakeAuthService::Endpoint::passwordGrant), 0);
    }

    // Each user action or network change cuts the pause at hand short, in the first round as
    // in the background; the pauses here would otherwise never end.
    void retryNowCutsThePauseShort()
    {
        AuthTestRig rig;
        bool up = false;
        rig.server.route("GET", "/config", [&](const RecordedRequest &) {
            return up ? FakeResponse::json(200, rig.auth.configDocument()) : FakeResponse::noContent(503);
        });
        Pauses pauses(0);
        auto manager = makeManager(rig, pauses);
        QCoro::Task<> configure = manager->configure();
        for (int attempt = 1; attempt <= 4; ++attempt) {
            QTRY_COMPARE(pauses.asked.size(), attempt); // failed, now pausing
            QCOMPARE(rig.server.requests().size(), attempt);
            QCOMPARE(manager->isConfiguring(), attempt < 3);
            if (attempt == 4)
                up = true;
            manager->retryConfigurationNow();
        }
        QTRY_VERIFY(manager->isConfigured());
        QVERIFY(configure.isReady());
        QCOMPARE(pauses.asked, (QList<std::chrono::milliseconds>{2s, 4s, 15s, 30s}));
        QCOMPARE(rig.server.requests().size(), 5);
        QCOMPARE(manager->serviceProblem(), QString());
    }

    // After the first round the pause doubles from 15 s and stays at 5 minutes.
    void backgroundPausesGrowToACap()
    {
        AuthTestRig rig;
        rig.server.route("GET", "/config", [](const RecordedRequest &) { return FakeResponse::noContent(500); });
        Pauses pauses(8);
        auto manager = makeManager(rig, pauses);
        QSignalSpy configuring(manager.get(), &AuthManager::isConfiguringChanged);
        ConsoleCapture console;
        QCoro::Task<> configure = manager->configure();
        QTRY_COMPARE(pauses.asked.size(), 9);
        QCOMPARE(pauses.asked, (QList<std::chrono::milliseconds>{2s, 4s, 15s, 30s, 60s, 120s, 240s, 300s, 300s}));
        QCOMPARE(rig.server.requests().size(), 9);
        QVERIFY(configure.isReady());
        QCOMPARE(configuring.size(), 1); // the loading state ended once, with the first round
        QVERIFY(!manager->isConfigured());
        QCOMPARE(manager->serviceProblem(), kUnreachable);
        QStringList expected;
        for (int attempt = 1; attempt <= 9; ++attempt) {
            expected << QStringLiteral("[Auth] Failed to fetch config: bad response (attempt %1)").arg(attempt);
            if (attempt == 3)
                expected << "[Auth] All config fetch retries exhausted";
        }
        QCOMPARE(console.lines(), expected);
    }

    // A sign-in while unconfigured does not wait out the pause: it asks now, and signs in if
    // the service is back.
    void signInAsksTheServiceAgain()
    {
        AuthTestRig rig;
        rig.auth.addUser(kEmail, kPassword);
        bool up = false;
        rig.server.route("GET", "/config", [&](const RecordedRequest &) {
            return up ? FakeResponse::json(200, rig.auth.configDocument()) : FakeResponse::noContent(500);
        });
        Pauses pauses;
        auto manager = makeManager(rig, pauses);
        QCoro::waitFor(manager->configure());
        QTRY_COMPARE(pauses.asked.size(), 3);

        up = true;
        QList<bool> loading;
        connect(manager.get(), &AuthManager::isLoadingChanged, this, [&] { loading.append(manager->isLoading()); });
        ConsoleCapture console;
        QVERIFY(QCoro::waitFor(manager->signIn(kEmail, kPassword)));
        QVERIFY(manager->isAuthenticated());
        QVERIFY(manager->isConfigured());
        QCOMPARE(manager->error(), std::nullopt);
        QCOMPARE(loading, (QList<bool>{true, false})); // busy from the request to the end
        QCOMPARE(console.lines(), (QStringList{"[Auth] Configuration loaded successfully", "[Auth] Signed in successfully"}));
        QCOMPARE(pauses.asked.size(), 3);
    }

    void unusableDocumentFailsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        const QString decode = "[Auth] Failed to decode config";
        const QByteArray url = "\"supabaseURL\":\"https://auth.example.com\"";
        QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>") << decode;
        QTest::newRow("array") << QByteArray("[]") << decode;
        QTest::newRow("no anon key") << "{" + url + "}" << decode;
        QTest::newRow("anon key null") << "{" + url + ",\"supabaseAnonKey\":null}" << decode;
        QTest::newRow("anon key number") << "{" + url + ",\"supabaseAnonKey\":42}" << decode;
        QTest::newRow("latestVersion number")
            << "{" + url + ",\"supabaseAnonKey\":\"k\",\"latestVersion\":2}" << decode;
        QTest::newRow("minVersion object")
            << "{" + url + ",\"supabaseAnonKey\":\"k\",\"minVersion\":{}}" << decode;
        QTest::newRow("service URL unparsable")
            << QByteArray("{\"supabaseURL\":\"https://exa mple.com\",\"supabaseAnonKey\":\"k\"}")
            << "[Auth] Invalid Supabase URL";
        QTest::newRow("service URL empty")
            << QByteArray("{\"supabaseURL\":\"\",\"supabaseAnonKey\":\"k\"}") << "[Auth] Invalid Supabase URL";
    }
    // An unusable document ends the first round at once, without the short retries; it is asked
    // for again at the long pause (the service may be mid-deployment) and used once it is fixed.
    void unusableDocumentFailsAtOnce()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        AuthTestRig rig;
        bool fixed = false;
        rig.server.route("GET", "/config", [&](const RecordedRequest &) {
            return fixed ? FakeResponse::json(200, rig.auth.configDocument()) : FakeResponse::json(200, body);
        });
        Pauses pauses(0);
        auto manager = makeManager(rig, pauses);
        ConsoleCapture console;
        configureObserved(*manager);
        QCOMPARE(console.lines(), QStringList{line});
        QCOMPARE(rig.server.requests().size(), 1);
        QVERIFY(!manager->isConfigured());
        QCOMPARE(manager->client(), nullptr);
        QCOMPARE(manager->serviceProblem(), kUnusable);
        QTRY_COMPARE(pauses.asked, QList<std::chrono::milliseconds>{15s});

        fixed = true;
        pauses.release();
        QTRY_VERIFY(manager->isConfigured());
        QCOMPARE(manager->serviceProblem(), QString());
        QCOMPARE(rig.server.requests().size(), 2);
        QCOMPARE(console.lines(), (QStringList{line, "[Auth] Configuration loaded successfully"}));
    }

    void unparsableConfigUrlMakesNoRequest()
    {
        AuthTestRig rig;
        auto manager = rig.makeManager("https://local host/config");
        ConsoleCapture console;
        configureObserved(*manager);
        QCOMPARE(console.lines(), QStringList{"[Auth] Invalid config URL"});
        QCOMPARE(rig.server.requests().size(), 0);
        QVERIFY(!manager->isConfigured());
        QVERIFY(!manager->serviceProblem().isEmpty()); // the views say why, in words
        QVERIFY(!manager->serviceProblem().contains("config"));
        QVERIFY(rig.pauses.isEmpty());
    }

    // Running version against the document's policy; optional members may be missing or null.
    void updateFlags_data()
    {
        QTest::addColumn<QVariant>("running");  // null: unreadable
        QTest::addColumn<QByteArray>("policy"); // the document's version members
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("required");
        QTest::newRow("no policy") << QVariant("1.2.3") << QByteArray() << false << false;
        QTest::newRow("policy null") << QVariant("1.2.3") << QByteArray(",\"latestVersion\":null,\"minVersion\":null")
                                     << false << false;
        QTest::newRow("newer exists") << QVariant("1.2.3") << QByteArray(",\"latestVersion\":\"1.3.0\"") << true << false;
        QTest::newRow("up to date") << QVariant("1.3.0") << QByteArray(",\"latestVersion\":\"1.3.0\"") << false << false;
        QTest::newRow("ahead of latest") << QVariant("2.0.0") << QByteArray(",\"latestVersion\":\"1.9.9\"") << false << false;
        QTest::newRow("required beats available")
            << QVariant("1.2.3") << QByteArray(",\"latestVersion\":\"2.0.0\",\"minVersion\":\"1.3.0\"") << false << true;
        QTest::newRow("at the minimum")
            << QVariant("1.3.0") << QByteArray(",\"latestVersion\":\"1.4.0\",\"minVersion\":\"1.3.0\"") << true << false;
        QTest::newRow("at minimum and latest")
            << QVariant("1.3.0") << QByteArray(",\"latestVersion\":\"1.3.0\",\"minVersion\":\"1.3.0\"") << false << false;
        QTest::newRow("version unreadable")
            << QVariant() << QByteArray(",\"latestVersion\":\"9.0.0\",\"minVersion\":\"9.0.0\"") << false << false;
    }
    void updateFlags()
    {
        QFETCH(QVariant, running);
        QFETCH(QByteArray, policy);
        QFETCH(bool, available);
        QFETCH(bool, required);
        AuthTestRig rig;
        rig.runningVersion = running.isNull() ? std::nullopt : std::optional<QString>(running.toString());
        const QByteArray body = "{\"supabaseURL\":\"" + rig.auth.serviceUrl().toString().toUtf8()
                                + "\",\"supabaseAnonKey\":\"k\"" + policy + "}";
        rig.server.route("GET", "/config", [body](const RecordedRequest &) { return FakeResponse::json(200, body); });
        auto manager = rig.makeManager();
        QSignalSpy availableSpy(manager.get(), &AuthManager::updateAvailableChanged);
        QSignalSpy requiredSpy(manager.get(), &AuthManager::updateRequiredChanged);
        configureObserved(*manager);
        QVERIFY(manager->isConfigured());
        QCOMPARE(manager->updateAvailable(), available);
        QCOMPARE(manager->updateRequired(), required);
        QCOMPARE(availableSpy.size(), available ? 1 : 0);
        QCOMPARE(requiredSpy.size(), required ? 1 : 0);
    }

    // The Account tab reads the process-wide manager through the QML module.
    void qmlSeesTheSharedManager()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Voxendo\n"
                          "QtObject { property bool configuring: AuthManager.isConfiguring;"
                          " property bool signedIn: AuthManager.isAuthenticated;"
                          " property string error: AuthManager.error;"
                          " function signIn() { AuthManager.beginSignIn('ada@example.com', 'correct horse') } }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("configuring").toBool(), true);
        QCOMPARE(object->property("signedIn").toBool(), false);
        QCOMPARE(object->property("error").toString(), QString());
        AuthManager::shared()->setErrorText("shown in red");
        QCOMPARE(object->property("error").toString(), QString("shown in red"));

        // Before configuration a sign-in from the view is refused with the manager's message.
        QSignalSpy finished(AuthManager::shared(), &AuthManager::signInFinished);
        QVERIFY(QMetaObject::invokeMethod(object.get(), "signIn"));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(object->property("error").toString(), QString("Not configured. Please try again."));
        AuthManager::shared()->clearError();
    }
};

QTEST_MAIN(TestAuthConfig)
#include "tst_authconfig.moc"
