// The start of a take against the session's real PulseAudio: the microphone is open only while
// a dictation runs, and a user who starts talking right after the press keeps the first word,
// whether the press finds the recorder cold (just made, encoder module unloaded) or warm.
#include "audio/aacencodermodule.h"
#include "audio/audiorecorder.h"
#include "audiocheck.h"
#include "platform/audioinput.h"
#include "support/testsession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace voxendo;
using namespace voxendo::test;

namespace {

// Record streams that this process has open on the sound server, or -1 if it cannot be asked.
int ourRecordStreams()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString mine = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    return int(out.count(mine));
}

// Stops the take and waits for its file; empty if none came.
QString stopAndWait(AudioRecorder &recorder)
{
    auto answer = std::make_shared<std::optional<std::optional<QUrl>>>();
    recorder.stopRecording([answer](std::optional<QUrl> url) { *answer = std::move(url); });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, 10000) || !answer->value())
        return {};
    return answer->value()->toLocalFile();
}

// Plays into the sink the virtual microphone hears, with the speech already on the server: the
// stream waits corked, and uncorking it starts the sound at the sink's next cycle (a few ms), so
// the speech reaches the microphone when the test says, not after a process start or a buffer.
class Player
{
public:
    ~Player()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_stop(m_loop);
        if (m_stream)
            pa_stream_unref(m_stream);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
    }

    bool load(const QVector<qint16> &pcm)
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        const auto unlock = qScopeGuard([this] { pa_threaded_mainloop_unlock(m_loop); });
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "capture start test");
        pa_context_set_state_callback(m_context, &Player::wake, m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)) && pa_context_get_state(m_context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(m_loop);
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return false;
        const pa_sample_spec spec{PA_SAMPLE_S16NE, 16000, 1};
        m_stream = pa_stream_new(m_context, "speech", &spec, nullptr);
        pa_stream_set_state_callback(m_stream, &Player::wake, m_loop);
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = uint32_t(-1);
        attr.tlength = uint32_t(pcm.size() * 2 + 32000); // all of it fits
        const QByteArray sink = qEnvironmentVariable("VOXENDO_TEST_SINK", QStringLiteral("vsink")).toUtf8();
        if (pa_stream_connect_playback(m_stream, sink.constData(), &attr, PA_STREAM_START_CORKED, nullptr, nullptr) < 0)
            return false;
        while (pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY || pa_stream_writable_size(m_stream) < size_t(pcm.size() * 2))
            return false;
        return pa_stream_write(m_stream, pcm.constData(), size_t(pcm.size() * 2), nullptr, 0, PA_SEEK_RELATIVE) == 0;
    }

    void play()
    {
        pa_threaded_mainloop_lock(m_loop);
        if (pa_operation *op = pa_stream_cork(m_stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        if (pa_operation *op = pa_stream_drain(m_stream, [](pa_stream *, int, void *self) {
                static_cast<Player *>(self)->m_played = true;
            }, this))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool waitPlayed() { return QTest::qWaitFor([this] { return m_played.load(); }, 30000); }

private:
    static void wake(pa_context *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }
    static void wake(pa_stream *, void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    std::atomic<bool> m_played = false;
};

} // namespace

class TestCaptureStart : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QVector<qint16> m_speech; // starts with its first voiced sample

    static std::unique_ptr<AudioRecorder> makeRecorder(const QString &dir)
    {
        return std::make_unique<AudioRecorder>(platform::createAudioInputProvider(), dir, 60s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(voxendo::test::SessionPart::Pulse);
        QVERIFY(m_scratch.isValid());
        const QString wav = m_scratch.filePath(QStringLiteral("speech.wav"));
        const QString raw = m_scratch.filePath(QStringLiteral("speech.raw"));
        QString err = run(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us+m3"),
                                                        QStringLiteral("-w"), wav, QStringLiteral("five tall towers")});
        if (err.isEmpty())
            err = run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                                                 QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                                                 QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"), raw});
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QFile f(raw);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVector<qint16> pcm(bytes.size() / 2);
        memcpy(pcm.data(), bytes.constData(), size_t(pcm.size()) * 2);
        // The word begins at the first clearly audible sample: a "f" that is cut shows.
        const auto onset = std::find_if(pcm.begin(), pcm.end(), [](qint16 s) { return std::abs(s) > 600; });
        QVERIFY(onset != pcm.end());
        m_speech = QVector<qint16>(onset, pcm.end());
    }

    // No record stream of ours exists after start-up (the launch check included) nor after a
    // dictation; one exists while a dictation runs. The desktop's "microphone in use"
    // indicator follows exactly these streams.
    void theMicrophoneIsClosedBetweenDictations()
    {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        QSignalSpy checked(recorder.get(), &AudioRecorder::microphoneAccessChecked);
        recorder->requestMicrophoneAccess();
        QVERIFY(checked.wait(30000));
        QCOMPARE(ourRecordStreams(), 0);

        for (int take = 1; take <= 2; ++take) {
            QSignalSpy live(recorder.get(), &AudioRecorder::captureStarted);
            QCOMPARE(recorder->startRecording(), std::nullopt);
            QVERIFY(live.wait(10000));
            QCOMPARE(ourRecordStreams(), 1);
            QVERIFY(!stopAndWait(*recorder).isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(ourRecordStreams(), 0, 10000);
        }
    }

    void speechRightAfterThePressIsWhole_data()
    {
        QTest::addColumn<bool>("cold");
        QTest::addColumn<bool>("lateStart");
        QTest::newRow("cold: recorder just made, encoder module unloaded") << true << false;
        QTest::newRow("warm: the take after another") << false << false;
        QTest::newRow("warm: asked for at the press, started after the speech began") << false << true;
    }

    // The user starts talking 30 ms after the press. Whatever the first take costs (connecting
    // to the sound server, loading the encoder), the recording must begin before the speech: the
    // spoken words sit wholly inside the file, preceded by the silence before them. The stream
    // asked for at the press (by the shortcut's own thread) keeps the speech even when the main
    // thread gets to the start only after the user began.
    void speechRightAfterThePressIsWhole()
    {
        QFETCH(bool, cold);
        QFETCH(bool, lateStart);
        QTemporaryDir dir;
        std::unique_ptr<AudioRecorder> recorder;
        if (cold) {
            AacEncoderModule::shared().unloadIfUnused();
            QVERIFY(!AacEncoderModule::shared().isLoaded());
        } else {
            recorder = makeRecorder(dir.path());
            QSignalSpy live(recorder.get(), &AudioRecorder::captureStarted);
            QCOMPARE(recorder->startRecording(), std::nullopt);
            QVERIFY(live.wait(10000));
            QVERIFY(!stopAndWait(*recorder).isEmpty());
        }
        Player player;
        QVERIFY(player.load(m_speech));

        if (cold)
            recorder = makeRecorder(dir.path()); // the press comes while it still connects
        if (lateStart) {
            std::thread([&] { recorder->prepareStart(); }).join();
            // Until the server has the stream, this thread runs no events: as the main thread
            // that has not woken up yet.
            for (int i = 0; i < 3000 && ourRecordStreams() == 0; ++i)
                QThread::msleep(10);
            QCOMPARE(ourRecordStreams(), 1);
            player.play();
            QThread::msleep(400); // the user talks; the start step is still to come
            QCOMPARE(recorder->startRecording(), std::nullopt);
        } else {
            QElapsedTimer sincePress;
            sincePress.start();
            QCOMPARE(recorder->startRecording(), std::nullopt);
            // The speech goes out 30 ms after the press, or at once if the start took longer.
            QTimer speech;
            speech.setSingleShot(true);
            speech.setTimerType(Qt::PreciseTimer);
            connect(&speech, &QTimer::timeout, this, [&] { player.play(); });
            speech.start(std::max<qint64>(0, 30 - sincePress.elapsed()));
            QVERIFY(QTest::qWaitFor([&] { return !speech.isActive(); }, 30000));
        }
        QVERIFY(player.waitPlayed());
        // What the server still holds of the tail: the end of the speech is not what is tested.
        QTest::qWait(200);
        const QString path = stopAndWait(*recorder);
        QVERIFY(!path.isEmpty());

        const QVector<qint16> recorded = decodeToPcm(path);
        const Alignment at = bestAlignment(recorded, m_speech);
        qInfo() << "speech found at" << double(at.lag) / 16.0 << "ms into the file, correlation" << at.correlation;
        QVERIFY2(at.correlation > 0.9, qPrintable(QString::number(at.correlation)));
        QVERIFY2(at.lag >= 0, qPrintable(QStringLiteral("the file begins %1 ms into the speech").arg(-double(at.lag) / 16.0)));
        // Before the speech, the file holds the quiet room (here: the silence fed to the sink).
        const auto loudest = [&](qsizetype from, qsizetype to) {
            int peak = 0;
            for (qsizetype i = std::max<qsizetype>(0, from); i < std::min(to, recorded.size()); ++i)
                peak = std::max(peak, std::abs(int(recorded[i])));
            return peak;
        };
        QVERIFY2(loudest(0, at.lag - 80) < 300, qPrintable(QString::number(loudest(0, at.lag - 80))));
        QVERIFY(loudest(at.lag, at.lag + 1600) > 3000);
    }
};

QTEST_GUILESS_MAIN(TestCaptureStart)
#include "tst_capturestart.moc"
