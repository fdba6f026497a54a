// Capture with libpulse against the session's PulseAudio: the default source the user chose
// (which Qt 6.4 ignores), the microphone open only during a take, and a server that goes away
// and comes back.
#include "platform/linux/pulseaudioinput.h"
#include "support/testsession.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <thread>

using namespace voxendo;
using platform::AudioInputProvider;
using platform::PulseAudioInputProvider;

namespace {

QString runTool(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return program + QStringLiteral(" did not finish");
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAllStandardError());
}

QString pactl(const QStringList &args, QString *out = nullptr)
{
    return runTool(QStringLiteral("pactl"), args, out);
}

QString pulse(const QString &what)
{
    return runTool(qEnvironmentVariable("VOXENDO_TEST_PULSE_RESTART"), {what});
}

// Record streams open on the server (ours are named "Dictation").
int dictationStreams()
{
    QString out;
    if (!pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &out).isEmpty())
        return -1;
    return int(out.count(QStringLiteral("media.name = \"Dictation\"")));
}

} // namespace

class TestPulseAudioInput : public QObject
{
    Q_OBJECT

    QString m_mic;

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(voxendo::test::SessionPart::Pulse);
        QVERIFY2(!qEnvironmentVariableIsEmpty("VOXENDO_TEST_PULSE_RESTART"),
                 "VOXENDO_TEST_PULSE_RESTART is not set (run the tests through scripts/test-session.sh)");
        m_mic = qEnvironmentVariable("VOXENDO_TEST_SOURCE");
    }

    void init()
    {
        if (!pactl({QStringLiteral("info")}).isEmpty())
            QVERIFY2(pulse(QStringLiteral("start")).isEmpty(), "could not start PulseAudio again");
    }

    // Each take records from the default source of the moment: the user's choice in the
    // desktop's sound settings, not the first device listed.
    void recordsFromTheDefaultSource()
    {
        QVERIFY(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                       QStringLiteral("source_name=vox_second"), QStringLiteral("rate=16000"),
                       QStringLiteral("channels=1")})
                    .isEmpty());
        auto restore = qScopeGuard([this] {
            pactl({QStringLiteral("set-default-source"), m_mic});
            pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-source")});
        });
        PulseAudioInputProvider provider;
        for (const QString &source : {m_mic, QStringLiteral("vox_second"), m_mic}) {
            QVERIFY(pactl({QStringLiteral("set-default-source"), source}).isEmpty());
            auto capture = provider.startCapture();
            QVERIFY2(capture.ok(), qPrintable(capture.status.message));
            QCOMPARE((*capture.value)->inputName(), source);
        }
    }

    // Audio flows while a capture exists, and the microphone is closed as soon as it is gone:
    // between takes no record stream of ours is open.
    void theMicrophoneIsOpenOnlyDuringATake()
    {
        PulseAudioInputProvider provider;
        QVERIFY(provider.checkInput().ok());
        QCOMPARE(dictationStreams(), 0);
        {
            auto capture = provider.startCapture();
            QVERIFY2(capture.ok(), qPrintable(capture.status.message));
            QSignalSpy ready(capture.value->get(), &platform::AudioCapture::readyRead);
            QByteArray audio;
            QTRY_VERIFY_WITH_TIMEOUT((audio += (*capture.value)->read()).size() >= 3200, 5000); // 100 ms
            QVERIFY(ready.count() > 0);
            QCOMPARE(audio.size() % 2, 0);
            QCOMPARE(dictationStreams(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(dictationStreams(), 0, 5000);
    }

    // A stream asked for at the press, on the thread that read it, becomes the take's own, with
    // the audio it kept until the take started announced on the main thread; one that no take
    // takes up is closed soon after.
    void aStreamAskedForEarlyIsTakenUpOrClosed()
    {
        PulseAudioInputProvider provider;
        QVERIFY(provider.checkInput().ok());
        const auto askEarly = [&provider] { std::thread([&provider] { provider.startCaptureEarly(); }).join(); };
        askEarly();
        QTRY_COMPARE_WITH_TIMEOUT(dictationStreams(), 1, 5000);
        QCOMPARE(dictationStreams(), 1); // audio flows meanwhile, with nobody listening yet
        QCoreApplication::processEvents();
        {
            auto capture = provider.startCapture();
            QVERIFY2(capture.ok(), qPrintable(capture.status.message));
            QCOMPARE((*capture.value)->thread(), QThread::currentThread());
            QSignalSpy ready(capture.value->get(), &platform::AudioCapture::readyRead);
            QVERIFY(ready.wait(5000));
            QVERIFY(!(*capture.value)->read().isEmpty());
            QCOMPARE(dictationStreams(), 1); // the same stream, not a second one
        }
        QTRY_COMPARE_WITH_TIMEOUT(dictationStreams(), 0, 5000);

        askEarly();
        QTRY_COMPARE_WITH_TIMEOUT(dictationStreams(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(dictationStreams(), 0, 10000); // no take came
    }

    void noUsableInputIsReportedAsSuch_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such source") << QByteArray("vox_missing") << true << int(AudioInputProvider::kNoInput)
                                        << "No microphone is available";
        QTest::newRow("no sound server") << QByteArray() << false << int(AudioInputProvider::kNoInput)
                                         << "No sound server is running";
    }

    void noUsableInputIsReportedAsSuch()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, serverUp);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (!serverUp)
            QVERIFY(pulse(QStringLiteral("stop")).isEmpty());
        PulseAudioInputProvider provider(source);
        const voxendo::Status check = provider.checkInput();
        QCOMPARE(check.code, code);
        QCOMPARE(check.message, message);
        const auto capture = provider.startCapture();
        QCOMPARE(capture.status.code, code);
        QCOMPARE(capture.status.message, message);
        QVERIFY(!capture.value);
        QCOMPARE(dictationStreams(), serverUp ? 0 : -1);
    }

    // The server dies during a take: the capture reports the loss once; the provider connects
    // again by itself once the server is back, with no start asking for it.
    void aServerThatGoesAwayIsFoundAgain()
    {
        PulseAudioInputProvider provider;
        QTRY_VERIFY_WITH_TIMEOUT(provider.isConnected(), 5000);
        auto capture = provider.startCapture();
        QVERIFY2(capture.ok(), qPrintable(capture.status.message));
        QSignalSpy lost(capture.value->get(), &platform::AudioCapture::lost);
        QSignalSpy connected(&provider, &PulseAudioInputProvider::connectedChanged);
        QByteArray audio; // read() takes the audio: the check must not lose what it saw
        QTRY_VERIFY_WITH_TIMEOUT(!(audio += (*capture.value)->read()).isEmpty(), 5000);

        QVERIFY(pulse(QStringLiteral("stop")).isEmpty());
        QVERIFY(lost.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, 5000);
        QCOMPARE(connected.at(0).at(0).toBool(), false);
        capture.value->reset();

        QVERIFY(pulse(QStringLiteral("start")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(provider.isConnected(), 15000);
        QCOMPARE(connected.count(), 2);
        QCOMPARE(lost.count(), 1);
        auto next = provider.startCapture();
        QVERIFY2(next.ok(), qPrintable(next.status.message));
        audio.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!(audio += (*next.value)->read()).isEmpty(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestPulseAudioInput)
#include "tst_pulseaudioinput.moc"
