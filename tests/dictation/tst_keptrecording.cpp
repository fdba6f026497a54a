// A recording whose transcription failed for a reason that may pass is kept for one more try:
// the controller with the real transcription client against an HTTPS stand-in of the service,
// and a recorder stand-in that writes known bytes into a private directory. What is kept, where,
// what sends it again, and everything that deletes it.
#include "dictation/appstate.h"
#include "support/fakedictation.h"
#include "support/httpsfakeserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using namespace voxendo;
using namespace voxendo::test;

namespace {

const QByteArray TranscriptionPath = "/v1/audio/transcriptions";
const QString KeptSentence = QStringLiteral("Your recording is kept");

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

QByteArray someAudio()
{
    QByteArray bytes(4096, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

QByteArray sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FakeResponse answer(int status)
{
    if (status == 200)
        return FakeResponse::json(200, QJsonObject{{"text", " sent again \n"}});
    return FakeResponse::json(status, QJsonObject{{"error", QJsonObject{{"message", "Not now"}}}});
}

// The controller over the real transcription client, a recorder stand-in and fakes of the rest.
struct Rig
{
    std::shared_ptr<FakeDictationRecorder> recorder = std::make_shared<FakeDictationRecorder>();
    std::shared_ptr<FakeDictationAccount> account = std::make_shared<FakeDictationAccount>(true);
    std::shared_ptr<FakeDictationKeyStore> keyStore = std::make_shared<FakeDictationKeyStore>();
    std::shared_ptr<RecordingDictationInjector> injector = std::make_shared<RecordingDictationInjector>();
    std::unique_ptr<AppState> app;

    explicit Rig(const QString &dir, std::chrono::milliseconds lifetime = 24h)
    {
        recorder->recordingDirectory = dir;
        DictationCollaborators collaborators{recorder, makeSpeechTranscriber(), account, keyStore, injector};
        collaborators.recordingsDirectory = dir;
        collaborators.keptRecordingLifetime = lifetime;
        app = std::make_unique<AppState>(std::move(collaborators));
        QCoreApplication::processEvents();
    }

    bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return app->phase() == AppState::Phase::Idle; }, 60000);
    }

    // A take whose file holds `audio`, from press to the controller's answer.
    bool dictate(const QByteArray &audio)
    {
        app->toggleRecording();
        if (!QTest::qWaitFor([this] { return app->isRecording(); }, 20000))
            return false;
        QFile file(recorder->lastFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(audio) != audio.size())
            return false;
        file.close();
        app->toggleRecording();
        recorder->finish(recorder->lastFile);
        return waitUntilIdle();
    }
};

} // namespace

class TestKeptRecording : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    HttpsFakeServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir; // private (0700), like the recorder's

    QStringList filesInDir() const
    {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QString keptPath() const { return KeptRecording::pathIn(m_dir->path()); }

    // A take that failed with a 503 and was kept, with these bytes.
    bool keepOne(Rig &rig, const QByteArray &audio)
    {
        m_server.enqueue("POST", TranscriptionPath, answer(503));
        return rig.dictate(audio) && rig.app->canRetry() && readAll(keptPath()) == audio;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Voxendo"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxendo"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
        QVERIFY(m_server.listen());
        qputenv("VOXENDO_BACKEND_URL", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_OPENAI_API_BASE", m_server.baseUrlString().toUtf8());
        qputenv("VOXENDO_EXTRA_CA_FILE", HttpsFakeServer::trustedCaPath().toUtf8());
    }

    void init()
    {
        m_server.clearRequests();
        QSettings().remove(QStringLiteral("selectedLanguage"));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    // A failure that may pass keeps that recording, privately, with the words for it; "Try
    // Again" sends exactly those bytes once more, on the same route, and pastes the text.
    void failureThatMayPassIsKeptAndSentAgain_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("says");
        QTest::newRow("503") << "503" << "try again in a moment";
        QTest::newRow("429") << "429" << "try again in a moment";
        QTest::newRow("502 with a page") << "502 page" << "try again in a moment";
        QTest::newRow("connection dropped after the upload") << "drop" << "back online";
        QTest::newRow("session not renewed for now") << "401 not renewed" << "back online";
    }
    void failureThatMayPassIsKeptAndSentAgain()
    {
        QFETCH(QString, failure);
        QFETCH(QString, says);
        Rig rig(m_dir->path());
        if (failure == "drop") {
            m_server.enqueue("POST", TranscriptionPath, FakeResponse::dropAfterBody());
        } else if (failure == "502 page") {
            m_server.enqueue("POST", TranscriptionPath, FakeResponse::text(502, "<html>Bad gateway</html>", "text/html"));
        } else if (failure == "401 not renewed") {
            rig.account->renewal = DictationAccount::Renewal::Failed;
            m_server.enqueue("POST", TranscriptionPath, answer(401));
        } else {
            m_server.enqueue("POST", TranscriptionPath, answer(failure.toInt()));
        }
        const QByteArray audio = someAudio();
        QVERIFY(rig.dictate(audio));

        QCOMPARE(rig.app->statusText(), AppState::StatusError);
        QVERIFY2(rig.app->lastError().contains(KeptSentence) && rig.app->lastError().contains(says),
                 qPrintable(rig.app->lastError()));
        QVERIFY(!rig.app->lastError().contains(QStringLiteral("html")));
        QVERIFY(rig.app->canRetry());
        // Only the kept one, in the recordings directory, readable by the user alone.
        QCOMPARE(filesInDir(), QStringList{QFileInfo(keptPath()).fileName()});
        QCOMPARE(rig.app->keptRecordingPath(), keptPath());
        QCOMPARE(QFile::permissions(keptPath()) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(sha(readAll(keptPath())), sha(audio));
        QCOMPARE(m_server.requestsTo(TranscriptionPath).size(), 1);

        m_server.enqueue("POST", TranscriptionPath, answer(200));
        QSignalSpy processing(rig.app.get(), &AppState::isProcessingChanged);
        rig.app->retryTranscription();
        QVERIFY(rig.app->isProcessing());
        QCOMPARE(rig.app->statusText(), AppState::StatusProcessing);
        QVERIFY(!rig.app->canRetry());
        // A press meanwhile is dropped, as during any transcription; so is a second "Try Again".
        rig.app->toggleRecording();
        rig.app->retryTranscription();
        QVERIFY(rig.waitUntilIdle());

        QCOMPARE(rig.recorder->startCount, 1);
        const QList<RecordedRequest> uploads = m_server.requestsTo(TranscriptionPath);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(sha(uploadedAudio(uploads.last())), sha(audio));
        QCOMPARE(uploads.last().header("Authorization"), QByteArray("Bearer session-token"));
        QCOMPARE(rig.injector->texts, QStringList{"sent again"});
        QCOMPARE(rig.app->statusText(), AppState::StatusReady);
        QCOMPARE(rig.app->lastError(), QString());
        QVERIFY(!rig.app->canRetry());
        QCOMPARE(processing.size(), 2); // shown as processing, then done
        QVERIFY2(filesInDir().isEmpty(), qPrintable(filesInDir().join(' ')));
    }

    // A failure that waiting does not change keeps nothing, and ends one kept before it too:
    // the message on Home is about the latest take only.
    void failureThatWillNotPassKeepsNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("400") << "400";
        QTest::newRow("413") << "413";
        QTest::newRow("update required") << "426";
        QTest::newRow("own key refused") << "own key 401";
        QTest::newRow("unknown language") << "language";
        QTest::newRow("answer not readable") << "garbage";
    }
    void failureThatWillNotPassKeepsNothing()
    {
        QFETCH(QString, failure);
        Rig rig(m_dir->path());
        QVERIFY(keepOne(rig, someAudio()));

        if (failure == "own key 401") {
            rig.keyStore->hasKey = true;
            rig.keyStore->key = QStringLiteral("sk-own-key-000000000000");
            m_server.enqueue("POST", TranscriptionPath, answer(401));
        } else if (failure == "language") {
            QSettings().setValue(QStringLiteral("selectedLanguage"), QStringLiteral("xx"));
        } else if (failure == "garbage") {
            m_server.enqueue("POST", TranscriptionPath, FakeResponse::text(200, "<html>login</html>", "text/html"));
        } else {
            m_server.enqueue("POST", TranscriptionPath, answer(failure.toInt()));
        }
        QVERIFY(rig.dictate(someAudio()));
        QCOMPARE(rig.app->statusText(), AppState::StatusError);
        QVERIFY2(!rig.app->lastError().contains(KeptSentence), qPrintable(rig.app->lastError()));
        QVERIFY(!rig.app->canRetry());
        QVERIFY(!rig.app->hasKeptRecording());
        QVERIFY2(filesInDir().isEmpty(), qPrintable(filesInDir().join(' ')));
        QCOMPARE(rig.account->renewals, 0);
    }

    // Everything else that ends a kept recording, and the one thing that replaces it.
    void whatEndsAKeptRecording_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("Dismiss") << "dismiss";
        QTest::newRow("a new dictation succeeds") << "success";
        QTest::newRow("a new take fails the same way") << "replaced";
    }
    void whatEndsAKeptRecording()
    {
        QFETCH(QString, event);
        Rig rig(m_dir->path());
        QVERIFY(keepOne(rig, someAudio()));
        QSignalSpy canRetry(rig.app.get(), &AppState::canRetryChanged);

        const QByteArray newer = someAudio();
        if (event == "dismiss") {
            rig.app->dismissKeptRecording();
            QCOMPARE(rig.app->lastError(), QString());
        } else if (event == "success") {
            m_server.enqueue("POST", TranscriptionPath, answer(200));
            QVERIFY(rig.dictate(newer));
            QCOMPARE(rig.injector->texts, QStringList{"sent again"});
        } else {
            QVERIFY(keepOne(rig, newer));
            QCOMPARE(filesInDir(), QStringList{QFileInfo(keptPath()).fileName()});
            QCOMPARE(sha(readAll(keptPath())), sha(newer));
            QVERIFY(rig.app->canRetry());
            return;
        }
        QVERIFY(!rig.app->canRetry());
        QCOMPARE(canRetry.last().first().toBool(), false);
        QVERIFY2(filesInDir().isEmpty(), qPrintable(filesInDir().join(' ')));
    }

    // The single-shot expiry while running: the recording goes, and so does the offer.
    void keptRecordingExpires()
    {
        Rig rig(m_dir->path(), 300ms);
        QSignalSpy canRetry(rig.app.get(), &AppState::canRetryChanged);
        m_server.enqueue("POST", TranscriptionPath, answer(503));
        QVERIFY(rig.dictate(someAudio()));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(keptPath()), 30000);
        QVERIFY(!rig.app->canRetry());
        QCOMPARE(canRetry.size(), 2); // offered, then withdrawn
        QVERIFY(!rig.app->lastError().contains(KeptSentence));
        QVERIFY2(filesInDir().isEmpty(), qPrintable(filesInDir().join(' ')));
    }

    // A recording an earlier run kept (it crashed) is offered again at start while young, and
    // deleted unsent once 24 hours old. A file planted through a link is not trusted.
    void keptByAnEarlierRun_data()
    {
        QTest::addColumn<int>("ageHours");
        QTest::addColumn<bool>("offered");
        QTest::newRow("one hour old") << 1 << true;
        QTest::newRow("23 hours old") << 23 << true;
        QTest::newRow("25 hours old") << 25 << false;
    }
    void keptByAnEarlierRun()
    {
        QFETCH(int, ageHours);
        QFETCH(bool, offered);
        const QByteArray audio = someAudio();
        {
            QFile file(keptPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(audio);
            QVERIFY(file.flush()); // a later flush would make the file new again
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * ageHours),
                                     QFileDevice::FileModificationTime));
        }
        Rig rig(m_dir->path());
        QCOMPARE(rig.app->canRetry(), offered);
        QCOMPARE(QFile::exists(keptPath()), offered);
        QCOMPARE(rig.app->lastError().contains(KeptSentence), offered);
        QCOMPARE(rig.app->statusText(), AppState::StatusReady);
        if (!offered)
            return;

        m_server.enqueue("POST", TranscriptionPath, answer(200));
        rig.app->retryTranscription();
        QVERIFY(rig.waitUntilIdle());
        const QList<RecordedRequest> uploads = m_server.requestsTo(TranscriptionPath);
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(sha(uploadedAudio(uploads.first())), sha(audio));
        QVERIFY(!uploads.first().body.contains("durationSeconds")); // not known after a restart
        QCOMPARE(rig.injector->texts, QStringList{"sent again"});
        QVERIFY(filesInDir().isEmpty());
    }

    void linkedKeptRecordingIsNotTrusted()
    {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("someone-elses.m4a"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a recording of ours");
        file.close();
        QVERIFY(QFile::link(target, keptPath()));
        Rig rig(m_dir->path());
        QVERIFY(!rig.app->canRetry());
        QVERIFY(QFile::exists(target));
    }

    // The application's quit path (the event loop ends) deletes the kept recording. Last: a
    // process quits only once.
    void quittingDeletesIt()
    {
        Rig rig(m_dir->path());
        QVERIFY(keepOne(rig, someAudio()));
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        QVERIFY(!QFile::exists(keptPath()));
        QVERIFY(!rig.app->canRetry());
    }
};

QTEST_GUILESS_MAIN(TestKeptRecording)
#include "tst_keptrecording.moc"
