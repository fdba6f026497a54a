// The microphone chosen in Settings, against the session's PulseAudio with a second virtual
// microphone made here: a take records the chosen one and not the default, falls back to the
// default while it is unplugged and returns to it when it is plugged in again, the choice
// survives a restart, and the level meter listens to the chosen input only while it is active.
#include "audio/audiorecorder.h"
#include "audiocheck.h"
#include "common/config.h"
#include "platform/audioinput.h"
#include "platform/linux/pulseaudioinput.h"
#include "secondmicrophone.h"
#include "settings_ui/microphonesettings.h"
#include "support/testsession.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace voxendo;
using namespace voxendo::test;

namespace {

constexpr int kRate = 16000;

QStringList names(const QVariantList &inputs)
{
    QStringList result;
    for (const QVariant &input : inputs)
        result.append(input.toMap().value(QStringLiteral("name")).toString());
    return result;
}

} // namespace

class TestMicrophoneChoice : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;
    QVector<qint16> m_speech;
    QVector<qint16> m_tone;
    QString m_speechFile;
    QString m_toneFile;
    QString m_defaultSink;
    QByteArray m_defaultMic;

    QString writeRaw(const QString &name, const QVector<qint16> &pcm)
    {
        const QString path = m_scratch.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(reinterpret_cast<const char *>(pcm.constData()), pcm.size() * 2);
        return path;
    }

    static QProcess *play(const QString &file, const QString &sink, QObject *parent)
    {
        auto *p = new QProcess(parent);
        p->start(QStringLiteral("paplay"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                            QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                                            QStringLiteral("-d"), sink, file});
        return p;
    }

    // One take while the speech plays into `speechSink` and, at the same time, the tone into
    // `toneSink` (if any). Answers the recording as samples.
    QVector<qint16> take(AudioRecorder &recorder, const QString &speechSink, const QString &toneSink)
    {
        QSignalSpy live(&recorder, &AudioRecorder::captureStarted);
        if (const auto fault = recorder.startRecording()) {
            qWarning() << "the recording did not start:" << int(*fault);
            return {};
        }
        if (!live.wait(10000))
            qWarning() << "no audio arrived from the microphone";
        QObject players;
        QList<QProcess *> running{play(m_speechFile, speechSink, &players)};
        if (!toneSink.isEmpty())
            running.append(play(m_toneFile, toneSink, &players));
        for (QProcess *p : running) {
            if (!p->waitForFinished(60000) || p->exitCode() != 0)
                qWarning() << "paplay failed:" << p->readAllStandardError();
        }
        std::optional<QUrl> url;
        bool answered = false;
        recorder.stopRecording([&](std::optional<QUrl> result) {
            url = std::move(result);
            answered = true;
        });
        if (!QTest::qWaitFor([&] { return answered; }, 30000) || !url)
            return {};
        return decodeToPcm(url->toLocalFile());
    }

    // The recording holds the speech and none of the tone played elsewhere at the same time.
    void verifyHeardTheSpeechOnly(const QVector<qint16> &recorded)
    {
        QVERIFY2(!recorded.isEmpty(), "nothing was recorded");
        const double speech = bestCorrelation(recorded, m_speech);
        const double tone = bestCorrelation(recorded, m_tone);
        qInfo() << "speech" << speech << "tone" << tone;
        QVERIFY2(speech > 0.8, qPrintable(QStringLiteral("the speech scored %1").arg(speech)));
        QVERIFY2(tone < 0.5, qPrintable(QStringLiteral("the tone scored %1").arg(tone)));
    }

    std::unique_ptr<AudioRecorder> makeRecorder()
    {
        return std::make_unique<AudioRecorder>(std::make_unique<platform::PulseAudioInputProvider>(),
                                               m_scratch.filePath(QStringLiteral("recordings")), 60s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(voxendo::test::SessionPart::Pulse);
        QVERIFY(m_scratch.isValid());
        m_defaultSink = qEnvironmentVariable("VOXENDO_TEST_SINK", QStringLiteral("vsink"));
        m_defaultMic = qEnvironmentVariable("VOXENDO_TEST_SOURCE", QStringLiteral("vmic")).toUtf8();
        m_speech = speechLike(kRate * 3 / 2, 7);
        m_tone = tone(kRate * 3 / 2, 440);
        m_speechFile = writeRaw(QStringLiteral("speech.raw"), m_speech);
        m_toneFile = writeRaw(QStringLiteral("tone.raw"), m_tone);
        QVERIFY(!m_speechFile.isEmpty() && !m_toneFile.isEmpty());
    }

    void cleanup()
    {
        pactl({QStringLiteral("set-default-source"), QString::fromUtf8(m_defaultMic)});
    }

    // Chosen, unplugged, plugged in again and restarted, with the list in Settings following
    // the server's events all along and nothing restarted in between.
    void takesRecordTheChosenMicrophoneWhileItIsThere()
    {
        Config config(m_scratch.filePath(QStringLiteral("choice.ini")));
        auto recorder = makeRecorder();
        MicrophoneSettings settings(recorder->inputProvider(), config);
        QCOMPARE(settings.selectedInput(), QString());

        // The default first, named after the input it stands for; the speakers' monitors are no
        // microphones.
        QTRY_VERIFY_WITH_TIMEOUT(names(settings.inputs()).contains(QString::fromUtf8(m_defaultMic)), 10000);
        QCOMPARE(settings.inputs().first().toMap().value(QStringLiteral("label")).toString(),
                 QStringLiteral("System default (VirtualMic)"));
        QCOMPARE(names(settings.inputs()).first(), QString());
        for (const QString &name : names(settings.inputs()))
            QVERIFY2(!name.endsWith(QLatin1String(".monitor")), qPrintable(name));

        SecondMicrophone usb;
        QSignalSpy listed(&settings, &MicrophoneSettings::inputsChanged);
        QCOMPARE(usb.plugIn(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(names(settings.inputs()).contains(QString::fromUtf8(kSecondMic)), 10000);
        QVERIFY(listed.count() > 0);
        QCOMPARE(settings.inputs().last().toMap().value(QStringLiteral("label")).toString(), kSecondMicDescription);

        settings.setSelectedInput(QString::fromUtf8(kSecondMic));
        QCOMPARE(config.get<QString>(Config::Key::MicrophoneInput), QString::fromUtf8(kSecondMic));
        QCOMPARE(settings.note(), QString());
        QCOMPARE(settings.activeInput(), kSecondMicDescription);
        verifyHeardTheSpeechOnly(take(*recorder, kSecondSink, m_defaultSink));
        if (QTest::currentTestFailed())
            return;

        // Unplugged: the list drops it, the note says so, the default records.
        usb.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!names(settings.inputs()).contains(QString::fromUtf8(kSecondMic)), 10000);
        QCOMPARE(settings.note(),
                 QStringLiteral("\u201cUSB Microphone\u201d is not connected \u2014 using the system default."));
        QCOMPARE(settings.activeInput(), QStringLiteral("VirtualMic"));
        QCOMPARE(settings.selectedInput(), QString::fromUtf8(kSecondMic)); // still the choice
        verifyHeardTheSpeechOnly(take(*recorder, m_defaultSink, {}));
        if (QTest::currentTestFailed())
            return;

        // Plugged in again: listed, and recorded from at the next take.
        QCOMPARE(usb.plugIn(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(names(settings.inputs()).contains(QString::fromUtf8(kSecondMic)), 10000);
        QCOMPARE(settings.note(), QString());
        verifyHeardTheSpeechOnly(take(*recorder, kSecondSink, m_defaultSink));
        if (QTest::currentTestFailed())
            return;

        // A new run reads the same file.
        Config again(config.fileName());
        auto restarted = makeRecorder();
        MicrophoneSettings reread(restarted->inputProvider(), again);
        QCOMPARE(reread.selectedInput(), QString::fromUtf8(kSecondMic));
        verifyHeardTheSpeechOnly(take(*restarted, kSecondSink, m_defaultSink));
        if (QTest::currentTestFailed())
            return;

        // Back to the default: the tone played into the default microphone is what is heard.
        reread.setSelectedInput(QString());
        QCOMPARE(again.get<QString>(Config::Key::MicrophoneInput), QString());
        verifyHeardTheSpeechOnly(take(*restarted, m_defaultSink, kSecondSink));
        if (QTest::currentTestFailed())
            return;
    }

    // The meter listens to the chosen input, follows a new choice at once, and leaves no
    // stream of ours open once it is inactive.
    void theLevelMeterFollowsTheChoiceWhileActive()
    {
        Config config(m_scratch.filePath(QStringLiteral("meter.ini")));
        platform::PulseAudioInputProvider provider;
        MicrophoneSettings settings(&provider, config);
        SecondMicrophone usb;
        QCOMPARE(usb.plugIn(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(names(settings.inputs()).contains(QString::fromUtf8(kSecondMic)), 10000);
        settings.setSelectedInput(QString::fromUtf8(kSecondMic));
        QCOMPARE(ourStreams(), 0);

        MicrophoneMeter meter;
        meter.setSettings(&settings);
        QCOMPARE(ourStreams(), 0); // not before it is active
        meter.setActive(true);
        QVERIFY(meter.isOpen());
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 1, 10000);

        // The tone into the chosen microphone raises the level; into the other one, it does not.
        std::unique_ptr<QProcess> chosen(play(m_toneFile, kSecondSink, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(meter.level() > 0.2, 30000);
        QVERIFY(chosen->waitForFinished(60000));
        QTRY_VERIFY_WITH_TIMEOUT(meter.level() < 0.05, 30000); // the keep-alive's silence
        double highest = 0;
        connect(&meter, &MicrophoneMeter::levelChanged, this, [&] { highest = std::max(highest, meter.level()); });
        std::unique_ptr<QProcess> elsewhere(play(m_toneFile, m_defaultSink, nullptr));
        QVERIFY(elsewhere->waitForFinished(60000));
        QVERIFY2(highest < 0.05, qPrintable(QString::number(highest)));

        // A new choice: the meter moves over at once.
        QSignalSpy reopened(&meter, &MicrophoneMeter::openChanged);
        settings.setSelectedInput(QString());
        QVERIFY(reopened.count() >= 2 && meter.isOpen());
        std::unique_ptr<QProcess> onDefault(play(m_toneFile, m_defaultSink, nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(meter.level() > 0.2, 30000);
        QVERIFY(onDefault->waitForFinished(60000));
        QCOMPARE(ourStreams(), 1);

        meter.setActive(false);
        QVERIFY(!meter.isOpen());
        QCOMPARE(meter.level(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneChoice)
#include "tst_microphonechoice.moc"
