// TextInjector's clipboard on a real Wayland compositor (sway, KWin) through data-control, with
// no window and no focus: the user's clipboard saved with every format and restored byte for
// byte after the target has read the transcript, a copy made meanwhile kept, a slow reader
// waited for. The target's read is wl-paste (wl-clipboard), an independent client: what it gets
// is what any application pasting from the clipboard gets.
#include "insertion/textinjector.h"
#include "platform/wayland/datacontrol.h"
#include "support/fakekeysender.h"
#include "support/testsession.h"
#include "helperprocess.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

namespace {

const QString Transcript = QString::fromUtf8("naïve café — 東京");

// Runs a wl-clipboard command while our event loop keeps serving the clipboard.
struct Run
{
    bool finished = false;
    QByteArray out;
};
Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    Run result;
    result.finished = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    if (!result.finished)
        process.kill();
    process.waitForFinished(2000);
    result.out = process.readAllStandardOutput();
    return result;
}

QStringList offeredTypes()
{
    const Run r = run(QStringLiteral("wl-paste"), {"--list-types"});
    QStringList types;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.isEmpty())
            types.append(QString::fromUtf8(line));
    }
    return types;
}

QByteArray paste(const QString &type)
{
    return run(QStringLiteral("wl-paste"), {"--no-newline", "--type", type}).out;
}

QByteArray noisePng()
{
    // Large enough that it cannot go through the pipe in one write.
    QImage noise(512, 512, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate());
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG");
    return png;
}

struct ClipboardOwner : Helper
{
    explicit ClipboardOwner(const QStringList &formatFiles)
        : Helper(QStringLiteral(VOXENDO_WL_CLIPBOARD_OWNER), QStringList{"serve"} + formatFiles)
    {
    }
};

// What the target's paste got: the chord makes wl-paste read the clipboard, now or later.
struct Target
{
    int delayMs = 0;
    QList<QByteArray> pasted;
    QStringList typesAtChord;
    std::unique_ptr<QProcess> reader;

    void onChord()
    {
        typesAtChord = offeredTypes();
        QTimer::singleShot(delayMs, [this] {
            reader = std::make_unique<QProcess>();
            QObject::connect(reader.get(), &QProcess::finished, [this] { pasted.append(reader->readAllStandardOutput()); });
            reader->start(QStringLiteral("wl-paste"), {"--no-newline", "--type", "text/plain;charset=utf-8"});
        });
    }
};

} // namespace

class TestTextInjectorWayland : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;
    std::shared_ptr<platform::DataControl> m_connection;

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        return file.fileName();
    }

    std::unique_ptr<TextInjector> makeInjector(Target &target, TextInjectorTiming timing = {})
    {
        auto keys = std::make_unique<FakeKeySender>();
        keys->modifiersUnknown = true;
        keys->onChord = [&target] { target.onChord(); };
        return std::make_unique<TextInjector>(
            TextInjectorPlatform{platform::createClipboard(), std::move(keys), platform::createClipboardFetchWatcher(), nullptr},
            std::make_unique<FakeAlertPresenter>(), timing);
    }

    static bool injectAndFinish(TextInjector &injector, const QString &text)
    {
        QSignalSpy finished(&injector, &TextInjector::insertionFinished);
        injector.injectText(text);
        return finished.wait(20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString missing = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            ? QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set (run through scripts/test.sh)")
            : QString();
        if (!missing.isEmpty()) {
            if (runningInCi())
                QFAIL(qPrintable(missing));
            QSKIP(qPrintable(missing));
        }
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
        m_connection = platform::DataControl::shared();
        QVERIFY2(m_connection->status().ok(), qPrintable(m_connection->status().message));
        QVERIFY(platform::createClipboard()->status().ok());
        QVERIFY(m_files.isValid());
    }

    void cleanup() { run(QStringLiteral("wl-copy"), {"--clear"}); }

    void restoresEveryFormatByteForByte()
    {
        const QByteArray text = QString::fromUtf8("the user's text ✓").toUtf8();
        const QByteArray html = "<p>the user's <b>text</b> ✓</p>";
        const QByteArray png = noisePng();
        QVERIFY(png.size() > 500'000);
        const QStringList types{"text/plain;charset=utf-8", "text/html", "image/png"};

        Target target;
        {
            ClipboardOwner owner({types[0] + "=" + writeFile("text", text), types[1] + "=" + writeFile("html", html),
                                  types[2] + "=" + writeFile("png", png)});
            QVERIFY(owner.waitForLine("OWNED"));
            QCOMPARE(offeredTypes(), types);

            auto injector = makeInjector(target);
            QVERIFY(injectAndFinish(*injector, Transcript));
        } // the original owner is gone: what follows is served from the restored copy

        QCOMPARE(target.pasted, QList<QByteArray>{Transcript.toUtf8()});
        // While it was on the clipboard the transcript was text to every toolkit, and marked for
        // clipboard managers to keep out of their history.
        for (const char *type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING",
                                 TextInjector::secretHintFormat})
            QVERIFY2(target.typesAtChord.contains(QLatin1String(type)), type);

        QCOMPARE(offeredTypes(), types);
        QCOMPARE(paste(types[0]), text);
        QCOMPARE(paste(types[1]), html);
        QCOMPARE(paste(types[2]), png);
    }

    void emptyClipboardKeepsTheTranscript()
    {
        // KWin announces no selection at all while the clipboard is empty.
        QCOMPARE(offeredTypes(), QStringList());
        Target target;
        auto injector = makeInjector(target);
        QVERIFY(injectAndFinish(*injector, Transcript));
        QCOMPARE(target.pasted, QList<QByteArray>{Transcript.toUtf8()});
        QCOMPARE(QString::fromUtf8(paste("text/plain")), Transcript);
        QCOMPARE(paste(TextInjector::secretHintFormat), QByteArray("secret"));
    }

    void keepsWhatTheUserCopiedMeanwhile()
    {
        ClipboardOwner owner({"text/plain=" + writeFile("old", "old contents")});
        QVERIFY(owner.waitForLine("OWNED"));
        Target target;
        TextInjectorTiming timing;
        timing.restoreDelay = 1500ms;
        auto injector = makeInjector(target, timing);
        QSignalSpy finished(injector.get(), &TextInjector::insertionFinished);
        QSignalSpy lost(m_connection.get(), &platform::DataControl::ownershipLost);

        injector->injectText(Transcript);
        QTRY_COMPARE_WITH_TIMEOUT(target.pasted.size(), 1, 20000);
        QCOMPARE(finished.size(), 0);
        QVERIFY(run(QStringLiteral("wl-copy"), {"copied meanwhile"}).finished);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 20000);

        QVERIFY(finished.wait(20000));
        QCOMPARE(paste("text/plain"), QByteArray("copied meanwhile"));
    }

    void slowTargetGetsTheTextNotTheOldClipboard()
    {
        ClipboardOwner owner({"text/plain=" + writeFile("old", "old contents")});
        QVERIFY(owner.waitForLine("OWNED"));
        // Reads over a second after the chord, i.e. past the 0.5 s restore delay.
        Target target;
        target.delayMs = 1200;
        auto injector = makeInjector(target);
        QVERIFY(injectAndFinish(*injector, Transcript));
        QCOMPARE(target.pasted, QList<QByteArray>{Transcript.toUtf8()});
        QCOMPARE(paste("text/plain"), QByteArray("old contents"));
    }

    // foot, a terminal, pastes with Ctrl+Shift+V: sway names the focused window through the
    // foreign-toplevel list, and the real virtual keyboard sends that chord.
    void pastesIntoATerminal()
    {
        if (waylandSession() != QLatin1String("sway"))
            QSKIP("only wlroots compositors tell which window has the focus");
        const QString foot = QStandardPaths::findExecutable(QStringLiteral("foot"));
        if (foot.isEmpty()) {
            if (runningInCi())
                QFAIL("foot is not installed (scripts/deps.sh test)");
            QSKIP("foot is not installed (scripts/deps.sh test)");
        }
        const QString out = m_files.filePath(QStringLiteral("foot-line"));
        QProcess term;
        term.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        term.start(foot, {"sh", "-c", R"(: > "$1.ready"; IFS= read -r line; printf %s "$line" > "$1")", "sh", out});
        auto keys = platform::createKeySender();
        QVERIFY2(keys->canPostSyntheticInput().ok(), qPrintable(keys->canPostSyntheticInput().message));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out + ".ready"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(keys->focusedWindowClasses(), QStringList{"foot"}, 30000);

        auto injector = std::make_unique<TextInjector>(
            TextInjectorPlatform{platform::createClipboard(), std::move(keys), platform::createClipboardFetchWatcher(), nullptr},
            std::make_unique<FakeAlertPresenter>());
        QVERIFY(injectAndFinish(*injector, Transcript));
        Helper typer(QStringLiteral(VOXENDO_WL_KEYS), {});
        QVERIFY(typer.waitForLine(QStringLiteral("READY virtual-keyboard"), 20000));
        typer.write("28\n"); // Return
        QVERIFY(typer.waitForLine(QStringLiteral("SENT"), 20000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0 || term.state() == QProcess::NotRunning, 30000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), Transcript);
        if (term.state() != QProcess::NotRunning) {
            term.kill();
            term.waitForFinished(10000);
        }
    }
};

QTEST_MAIN(TestTextInjectorWayland)
#include "tst_textinjector_wayland.moc"
