// The network manager between dictations: at rest it closes the connection the service kept
// open (and with it Qt's HTTP thread, which would otherwise wake now and then), never while a
// request is under way, and the takes after that transcribe as before. The encoder module goes
// at the same moment, not before a slow transcription has ended.
#include "audio/aacencodermodule.h"
#include "audio/recordingencoder.h"
#include "common/network.h"
#include "common/rest.h"
#include "support/httpsfakeserver.h"
#include "transcription/whisperservice.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

namespace {

// A transcription service that keeps every connection open after its answer, as real ones do,
// and notes when the client closes one. With `holding` set, requests wait for release().
class KeepAliveService : public QObject
{
public:
    KeepAliveService()
    {
        m_server.setSslConfiguration(HttpsFakeServer::serverConfiguration());
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
                socket->setParent(this);
                ++connections;
                ++open;
                connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
                connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                    --open;
                    socket->deleteLater();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString baseUrl() const { return QStringLiteral("https://localhost:%1").arg(m_server.serverPort()); }

    void release()
    {
        holding = false;
        for (const QPointer<QSslSocket> &socket : std::exchange(m_held, {})) {
            if (socket)
                answer(socket);
        }
    }

    int connections = 0; // accepted so far
    int open = 0;        // not yet closed
    int requests = 0;    // read whole
    bool holding = false;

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
        const qsizetype whole = end + 4 + (match.hasMatch() ? match.captured(1).toLongLong() : 0);
        if (buffer.size() < whole)
            return;
        buffer.remove(0, whole);
        ++requests;
        if (holding)
            m_held.append(socket);
        else
            answer(socket);
    }

    static void answer(QSslSocket *socket)
    {
        const QByteArray body = R"({"text":"hello"})";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QSslServer m_server;
    QHash<QSslSocket *, QByteArray> m_buffers;
    QList<QPointer<QSslSocket>> m_held;
};

// A service, and a manager that comes to rest 200 ms after its last request.
struct QuietSetup
{
    KeepAliveService service;
    Rest rest{200ms};
    Network::IdleReleasingManager manager{rest};
    QSignalSpy released{&manager, &Network::IdleReleasingManager::released};

    QuietSetup() { qputenv("VOXENDO_BACKEND_URL", service.baseUrl().toUtf8()); }
};

struct Take
{
    bool done = false;
    std::optional<WhisperResult> result;
};

std::shared_ptr<Take> transcribe(const QString &audio, QNetworkAccessManager *manager)
{
    auto take = std::make_shared<Take>();
    WhisperService::transcribe(QUrl::fromLocalFile(audio), "en", std::nullopt, QStringLiteral("token"), 1.0,
                               [take](const WhisperResult &result) {
                                   take->result = result;
                                   take->done = true;
                               },
                               WhisperService::Transport{manager, 30s});
    return take;
}

bool transcribed(const Take &take)
{
    return QTest::qWaitFor([&] { return take.done; }, 30000) && take.result
           && take.result->text() == QStringLiteral("hello");
}

} // namespace

class TestNetworkIdle : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_audio;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());
        m_audio = m_dir.filePath("voxendo_take.m4a");
        QFile audio(m_audio);
        QVERIFY(audio.open(QIODevice::WriteOnly));
        audio.write(QByteArray(2048, 'a'));
    }

    void closesTheKeptConnectionOnceQuietAndTranscribesAfterward()
    {
        QuietSetup setup;
        auto &[service, rest, manager, released] = setup;

        QVERIFY(transcribed(*transcribe(m_audio, &manager)));
        QCOMPARE(service.connections, 1);
        // Closed by the client, not by the service, once the manager has been quiet.
        QVERIFY(released.wait(15000));
        QTRY_COMPARE_WITH_TIMEOUT(service.open, 0, 15000);

        // Two takes in a row after the release: a new connection, and the text as before.
        QVERIFY(transcribed(*transcribe(m_audio, &manager)));
        QVERIFY(transcribed(*transcribe(m_audio, &manager)));
        QCOMPARE(service.requests, 3);
        QVERIFY(service.connections >= 2);
        QTRY_VERIFY_WITH_TIMEOUT(released.size() >= 2 && service.open == 0, 15000);
    }

    // A take is encoded, then its transcription is slow. Nothing is let go of while it runs (the
    // encoder module going first would leave the connection's release to wake the process after
    // it had seemed to settle); when it ends, the connection and the module go together.
    void keepsEverythingWhileATranscriptionIsUnderWay()
    {
        KeepAliveService service;
        service.holding = true;
        qputenv("VOXENDO_BACKEND_URL", service.baseUrl().toUtf8());
        // Rest comes at once: a release that did not wait for the request would come now.
        Rest rest(1ms);
        QSignalSpy settled(&rest, &Rest::settled);
        Network::IdleReleasingManager manager(rest);
        QSignalSpy released(&manager, &Network::IdleReleasingManager::released);
        RecordingEncoder encoder(nullptr, rest);
        std::optional<voxendo::Status> encoded;
        connect(&encoder, &RecordingEncoder::finished, this,
                [&](quint64, const voxendo::Status &status) { encoded = status; });

        auto file = RecordingFile::create(m_dir.filePath("voxendo_encoded.m4a"));
        QVERIFY(file.ok());
        const quint64 session = encoder.begin(std::move(*file.value));
        encoder.append(session, QByteArray(32000, '\0'));
        const auto take = transcribe(m_audio, &manager); // begun before the encoding has ended
        encoder.finish(session);
        QTRY_VERIFY_WITH_TIMEOUT(encoded.has_value(), 15000);
        QVERIFY2(encoded->ok(), qPrintable(encoded->message));
        QTRY_COMPARE_WITH_TIMEOUT(service.requests, 1, 15000);
        QCOMPARE(manager.requestsInFlight(), 1);
        QTest::qWait(100); // time for a wrongly started release; passing does not depend on it
        QCOMPARE(settled.size(), 0);
        QCOMPARE(released.size(), 0);
        QVERIFY(AacEncoderModule::shared().isLoaded());
        QCOMPARE(service.open, 1);

        service.release();
        QVERIFY(transcribed(*take));
        QVERIFY(released.wait(15000));
        QCOMPARE(settled.size(), 1);
        QCOMPARE(manager.requestsInFlight(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!AacEncoderModule::shared().isLoaded(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(service.open, 0, 15000);
    }

    // The connection opened ahead of an upload (once a take's audio flows, and at its stop) is
    // the one the upload goes out on, whether the upload comes after the handshake or during
    // it; a connection that cannot be opened leaves nothing behind that keeps the process from
    // resting.
    void theConnectionOpenedAheadCarriesTheUpload()
    {
        QuietSetup setup;
        auto &[service, rest, manager, released] = setup;
        const WhisperService::Transport transport{&manager, 30s};

        WhisperService::prepareConnection(false, transport);
        QTRY_COMPARE_WITH_TIMEOUT(service.connections, 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(manager.requestsInFlight(), 0, 15000); // the handshake is done
        QVERIFY(transcribed(*transcribe(m_audio, &manager)));
        // Opened already (as at the stop of a take whose audio opened it): nothing new.
        WhisperService::prepareConnection(false, transport);
        QVERIFY(transcribed(*transcribe(m_audio, &manager)));
        QCOMPARE(service.connections, 1);
        QVERIFY(released.wait(15000));
        QTRY_COMPARE_WITH_TIMEOUT(service.open, 0, 15000);

        WhisperService::prepareConnection(false, transport);
        QVERIFY(transcribed(*transcribe(m_audio, &manager))); // at once, the handshake under way
        QCOMPARE(service.connections, 2);
        QCOMPARE(service.requests, 3);
        QVERIFY(released.wait(15000));

        // Nobody listening there.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("VOXENDO_BACKEND_URL", QStringLiteral("https://localhost:%1").arg(port).toUtf8());
        WhisperService::prepareConnection(false, transport);
        QVERIFY(released.wait(15000));
        QCOMPARE(manager.requestsInFlight(), 0);
        QCOMPARE(manager.findChildren<QNetworkReply *>().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNetworkIdle)
#include "tst_networkidle.moc"
