#pragma once

// A second virtual microphone made inside a test, as a USB one would appear and go away: a null
// sink to play into and a source that hears it. The session's own "vmic"/"vsink" stay untouched.
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

namespace voxendo::test {

inline const QString kSecondSink = QStringLiteral("vox_usb_sink");
inline const QByteArray kSecondMic = "vox_usb_mic";
inline const QString kSecondMicDescription = QStringLiteral("USB Microphone");

inline QString pactl(const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(60000))
        return QStringLiteral("pactl did not finish");
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAllStandardError());
}

// Record streams of ours on the server: takes and level meters; -1 when pactl failed.
inline int ourStreams()
{
    QString out;
    if (!pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &out).isEmpty())
        return -1;
    return int(out.count(QStringLiteral("media.name = \"Dictation\""))
               + out.count(QStringLiteral("media.name = \"Level meter\"")));
}

// The sources our level meters listen to, by name; {"?"} when pactl failed.
inline QStringList meterSources()
{
    QString outputs, sources;
    if (!pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &outputs).isEmpty()
        || !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}, &sources).isEmpty())
        return {QStringLiteral("?")};
    QHash<QString, QString> names; // index -> name
    for (const QString &line : sources.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 1)
            names.insert(fields.at(0), fields.at(1));
    }
    QStringList result;
    for (const QString &block : outputs.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (!block.contains(QStringLiteral("media.name = \"Level meter\"")))
            continue;
        const QRegularExpressionMatch source =
            QRegularExpression(QStringLiteral("\\n\\s*Source: (\\d+)")).match(block);
        result.append(names.value(source.captured(1), QStringLiteral("?")));
    }
    return result;
}

class SecondMicrophone
{
public:
    ~SecondMicrophone() { unplug(); }

    QString plugIn()
    {
        QString err = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=") + kSecondSink, QStringLiteral("rate=16000"),
                             QStringLiteral("channels=1")},
                            &m_sinkModule);
        if (err.isEmpty()) {
            err = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                         QStringLiteral("master=") + kSecondSink + QStringLiteral(".monitor"),
                         QStringLiteral("source_name=") + QString::fromUtf8(kSecondMic),
                         QStringLiteral("source_properties='device.description=\"%1\"'").arg(kSecondMicDescription)},
                        &m_sourceModule);
        }
        if (!err.isEmpty())
            return err;
        // As in the session script: an idle null sink wakes only now and then without a writer.
        m_keepAlive.start(QStringLiteral("pacat"),
                          {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                           QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                           QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), kSecondSink,
                           QStringLiteral("/dev/zero")});
        return m_keepAlive.waitForStarted(30000) ? QString() : QStringLiteral("pacat did not start");
    }

    void unplug()
    {
        if (!m_sourceModule.isEmpty())
            pactl({QStringLiteral("unload-module"), std::exchange(m_sourceModule, QString())});
        if (!m_sinkModule.isEmpty())
            pactl({QStringLiteral("unload-module"), std::exchange(m_sinkModule, QString())});
        if (m_keepAlive.state() != QProcess::NotRunning) {
            m_keepAlive.kill();
            m_keepAlive.waitForFinished(30000);
        }
    }

private:
    QString m_sinkModule;
    QString m_sourceModule;
    QProcess m_keepAlive;
};

} // namespace voxendo::test
