// Whole dictations that meet a fault: the controller over the real recorder (the session's
// PulseAudio and virtual microphone) and the real transcription client (an HTTPS stand-in of the
// backend). For each fault: no crash, the state and words the user sees, no recording left on
// disk but one kept for another try, at most one upload, and a next dictation that works.
#include "audio/audiocheck.h"
#include "audio/audiorecorder.h"
#include "common/rest.h"
#include "dictation/appstate.h"
#include "platform/audioinput.h"
#include "support/fakedictation.h"
#include "support/httpsfakeserver.h"
#include "support/testsession.h"

#include <QDir>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using namespace voxendo;
using namespace voxendo::test;

namespace {

const QByteArray TranscriptionPath = "/v1/audio/transcriptions";

// Kills the session's PulseAudio ("stop") or starts it again ("start").
QString pulse(const QString &what)
{
    return run(qEnvironmentVariable("VOXENDO_TEST_PULSE_RESTART"), {what}, 60000);
}

// The audio file of a recorded upload, as sent.
QByteArray uploadedAudio(const RecordedRequest &request)
{
    const QByteArray marker = "Content-Type: audio/m4a\r\n\r\n";
    const qsizetype start = request.body.indexOf(marker);
    if (start < 0)
        return {};
    const qsizetype from = start + marker.size();
    const qsizetype end = request.body.indexOf("\r\n--", from);
    return end < 0 ? QByteArray() : request.body.mid(from, end - from);
}

} // namespace

class TestDictationFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    HttpsFakeServer m_server;
    QString m_speech;            // the phrase as espeak-ng says it (WAV)
    QVector<qint16> m_speechPcm; // the same, 16 kHz mono

    // One controller over a recorder of its own, built afresh for each test.
    QString m_dir;
    std::unique_ptr<AudioRecorder> m_recorder;
    std::shared_ptr<FakeDictationAccount> m_account;
    std::shared_ptr<RecordingDictationInjector> m_injector;
    std::unique_ptr<AppState> m_app;

    void build(const QString &dir)
    {
        m_app.reset();
        m_recorder = std::make_unique<AudioRecorder>(platform::createAudioInputProvider(), dir, 60s);
        m_account = std::make_shared<FakeDictationAccount>(true);
        m_account->token = QStringLiteral("session-token");
        m_injector = std::make_shared<RecordingDictationInjector>();
        m_app = std::make_unique<AppState>(DictationCollaborators{
            makeMicrophoneRecorder(*m_recorder), makeSpeechTranscriber(), m_account,
            std::make_shared<FakeDictationKeyStore>(), m_injector});
        QCoreApplication::processEvents();
    }

    QStringList leftovers() const
    {
        return QDir(m_dir).entryList({QStringLiteral("voxendo_*.m4a")}, QDir::Files);
    }

    // The shortcut pressed once; true once the microphone delivers audio.
    bool startAndWaitForAudio()
    {
        QSignalSpy live(m_recorder.get(), &AudioRecorder::captureStarted);
        m_app->toggleRecording();
        if (!QTest::qWaitFor([this] { return m_app->isRecording(); }, 20000))
            return false;
        return !live.isEmpty() || live.wait(20000);
    }

    bool play()
    {
        const QString err = run(QStringLiteral("paplay"),
                                {QStringLiteral("-d"), qEnvironmentVariable("VOXENDO_TEST_SINK", "vsink"), m_speech});
        if (!err.isEmpty())
            qWarning() << err;
        return err.isEmpty();
    }

    bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return m_app->phase() == AppState::Phase::Idle; }, 60000);
    }

    // Shortcut, speech, shortcut; true once the controller is idle again.
    bool dictate()
    {
        if (!startAndWaitForAudio() || !play())
            return false;
        QTest::qWait(300); // the tail of the speech through the sink's latency
        m_app->toggleRecording();
        return waitUntilIdle();
    }

    // The upload carries the speech that was played, not silence.
    void expectSpeechIn(const RecordedRequest &upload)
    {
        const QString file = m_scratch.filePath(QStringLiteral("uploaded.m4a"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(uploadedAudio(upload));
        out.close();
        const double correlation = bestCorrelation(decodeToPcm(file), m_speechPcm);
        QVERIFY2(correlation > 0.8, qPrintable(QString::number(correlation)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::Pulse);
        QVERIFY2(!qEnvironmentVariableIsEmpty("VOXENDO_TEST_PULSE_RESTART"),
                 "VOXENDO_TEST_PULSE_RESTART is not set (run the tests through scripts/test-session.sh)");
        QVERIFY(m_scratch.isValid());
        QVERIFY(m_server.listen());
        qputenv("VOXENDO_BACKEND_URL", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());
        m_speech = m_scratch.filePath(QStringLiteral("speech.wav"));
        const QString err = run(QStringLiteral("espeak-ng"),
                                {"-v", "en-us+m3", "-s", "140", "-w", m_speech, "hello world"});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        m_speechPcm = decodeToPcm(m_speech);
        QVERIFY(m_speechPcm.size() > 8000);
    }

    void init()
    {
        m_server.clearRequests();
        m_dir = m_scratch.filePath(QStringLiteral("run-%1").arg(QTest::currentTestFunction()));
        QVERIFY(QDir().mkpath(m_dir));
        QVERIFY(QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup()
    {
        // However the take ended, nothing it began (an encoding, a request) is left holding the
        // process from its rest, where the encoder module and the connections are let go of.
        if (m_app && !QTest::currentTestFailed())
            QTRY_COMPARE_WITH_TIMEOUT(Rest::shared().busy(), 0, 30000);
        pulse(QStringLiteral("start")); // whatever a failed test left behind
        m_app.reset();
        m_recorder.reset();
    }

    // The sound server dies mid-sentence: what was said is transcribed and pasted, the user is
    // told why the take ended, and once the server is back the next dictation works.
    void soundServerGoneMidTake()
    {
        build(m_dir);
        m_server.route("POST", TranscriptionPath,
                       [](const RecordedRequest &) { return FakeResponse::json(200, QJsonObject{{"text", "hello world"}}); });
        QVERIFY(startAndWaitForAudio());
        QVERIFY(play());
        QTest::qWait(300);
        QVERIFY(pulse(QStringLiteral("stop")).isEmpty());

        QVERIFY(waitUntilIdle());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_app->lastError(), AppState::MessageMicrophoneLost);
        QCOMPARE(m_injector->texts, QStringList{"hello world"});
        const QList<RecordedRequest> uploads = m_server.requestsTo(TranscriptionPath);
        QCOMPARE(uploads.size(), 1);
        expectSpeechIn(uploads.first());
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(' ')));

        QVERIFY(pulse(QStringLiteral("start")).isEmpty());
        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_app->lastError(), QString());
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 2);
        QVERIFY(leftovers().isEmpty());
    }

    // No sound server at all: the press answers at once, with no listening state; it works
    // again as soon as a server is there.
    void noSoundServer()
    {
        build(m_dir);
        m_server.route("POST", TranscriptionPath,
                       [](const RecordedRequest &) { return FakeResponse::json(200, QJsonObject{{"text", "hi"}}); });
        QVERIFY(pulse(QStringLiteral("stop")).isEmpty());
        QSignalSpy recording(m_app.get(), &AppState::isRecordingChanged);
        m_app->toggleRecording();
        QTRY_COMPARE_WITH_TIMEOUT(m_app->statusText(), AppState::StatusRecordingFailed, 20000);
        QCOMPARE(m_app->lastError(), AppState::MessageNoMicrophone);
        QCOMPARE(m_app->phase(), AppState::Phase::Idle);
        QCOMPARE(recording.size(), 0);
        QVERIFY(leftovers().isEmpty());

        QVERIFY(pulse(QStringLiteral("start")).isEmpty());
        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 1);
    }

    // The disk fills up mid-take: the take stops at once with words, nothing is uploaded or left
    // behind, and the next dictation works once there is room again.
    void diskFullMidTake()
    {
        const QString err = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=8k,mode=0700", "tmpfs", m_dir});
        if (!err.isEmpty()) {
            const QString why = QStringLiteral("cannot mount a small tmpfs (needs root): ") + err;
            if (runningInCi())
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        const auto unmount = qScopeGuard([this] { run(QStringLiteral("umount"), {m_dir}); });
        build(m_dir);
        m_server.route("POST", TranscriptionPath,
                       [](const RecordedRequest &) { return FakeResponse::json(200, QJsonObject{{"text", "hi"}}); });

        QVERIFY(startAndWaitForAudio());
        for (int i = 0; i < 6 && m_app->isRecording(); ++i)
            QVERIFY(play());
        QTRY_COMPARE_WITH_TIMEOUT(m_app->statusText(), AppState::StatusRecordingFailed, 20000);
        QCOMPARE(m_app->lastError(), AppState::MessageNoSpace);
        QCOMPARE(m_app->phase(), AppState::Phase::Idle);
        QVERIFY(!m_app->isProcessing());
        QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(' ')));
        QVERIFY(m_server.requestsTo(TranscriptionPath).isEmpty());

        QVERIFY(run(QStringLiteral("mount"), {"-o", "remount,size=4m", m_dir}).isEmpty());
        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 1);
        QVERIFY(leftovers().isEmpty());
    }

    // The service reads the whole upload and drops the connection: one upload, one clear error,
    // and the next dictation works. That failure may pass, so the recording is kept (exactly
    // what was uploaded) for another try, until the next dictation's success deletes it.
    void connectionDroppedAfterTheUpload()
    {
        build(m_dir);
        m_server.enqueue("POST", TranscriptionPath, FakeResponse::dropAfterBody());
        m_server.enqueue("POST", TranscriptionPath, FakeResponse::json(200, QJsonObject{{"text", "second copy"}}));
        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusError);
        QVERIFY2(m_app->lastError().contains(QStringLiteral("connection was closed")), qPrintable(m_app->lastError()));
        QVERIFY(m_injector->texts.isEmpty());
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 1);
        QVERIFY(leftovers().isEmpty());
        const QString kept = KeptRecording::pathIn(m_dir);
        QVERIFY(m_app->canRetry());
        QFile keptFile(kept);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), uploadedAudio(m_server.requestsTo(TranscriptionPath).first()));
        keptFile.close();

        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_injector->texts, QStringList{"second copy"});
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 2);
        QVERIFY(!QFile::exists(kept));
        QVERIFY(!m_app->canRetry());
    }

    // The backend refuses a revoked session: it is renewed once and the same recording is sent
    // once more with the new token.
    void refusedSessionIsRenewedAndTheSameRecordingSent()
    {
        build(m_dir);
        m_server.enqueue("POST", TranscriptionPath,
                         FakeResponse::json(401, QJsonObject{{"error", QJsonObject{{"message", "Unauthorized"}}}}));
        m_server.enqueue("POST", TranscriptionPath, FakeResponse::json(200, QJsonObject{{"text", "kept"}}));
        QVERIFY(dictate());
        QCOMPARE(m_app->statusText(), AppState::StatusReady);
        QCOMPARE(m_injector->texts, QStringList{"kept"});
        QCOMPARE(m_account->renewals, 1);
        const QList<RecordedRequest> uploads = m_server.requestsTo(TranscriptionPath);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads.at(0).header("Authorization"), QByteArray("Bearer session-token"));
        QCOMPARE(uploads.at(1).header("Authorization"), QByteArray("Bearer renewed-token"));
        QVERIFY(!uploadedAudio(uploads.at(0)).isEmpty());
        QCOMPARE(uploadedAudio(uploads.at(1)), uploadedAudio(uploads.at(0)));
        QVERIFY(leftovers().isEmpty());
    }
};

QTEST_MAIN(TestDictationFaults)
#include "tst_dictationfaults.moc"
