// The recording pill on real headless Wayland compositors (VOXENDO_TEST_SESSION=sway|kwin|mutter).
// sway and KWin get the pill on their overlay layer: it shows above a full-screen field that keeps
// the keyboard, so keys typed by another client (a virtual keyboard, KWin's fake input) still
// reach the field. An ordinary window would take the keyboard there, and does on mutter, which
// has no overlay layer: there is no pill at all. Screenshots go to build/screenshots/.
#include "helperprocess.h"
#include "insertion/recordingoverlaycontroller.h"
#include "insertion/recordingoverlaypanel.h"
#include "insertion/recordingoverlaysurface.h"
#include "platform/overlaysurface.h"
#include "platform/overlaywindow.h"
#include "platform/wayland/layershell.h"
#include "support/testsession.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace voxendo;
using namespace voxendo::test;

namespace {

// Types keys into whatever has the focus, as a second keyboard would (tests/insertion/wlkeys.c).
struct KeyTyper : Helper
{
    KeyTyper() : Helper(QStringLiteral(VOXENDO_WL_KEYS), {}) {}
    bool tap(const QList<int> &codes)
    {
        QByteArray line;
        for (int code : codes)
            line += QByteArray::number(code) + ' ';
        const qsizetype sent = lines().count(QStringLiteral("SENT"));
        write(line + '\n');
        return QTest::qWaitFor([&] { return lines().count(QStringLiteral("SENT")) > sent; }, 10000);
    }
    bool type(const QString &text)
    {
        // evdev codes of a US keyboard.
        static const QHash<QChar, int> codes = {
            {'a', 30}, {'b', 48}, {'c', 46}, {'d', 32}, {'e', 18}, {'f', 33}, {'g', 34}, {'h', 35}, {'i', 23},
            {'j', 36}, {'k', 37}, {'l', 38}, {'m', 50}, {'n', 49}, {'o', 24}, {'p', 25}, {'q', 16}, {'r', 19},
            {'s', 31}, {'t', 20}, {'u', 22}, {'v', 47}, {'w', 17}, {'x', 45}, {'y', 21}, {'z', 44}, {' ', 57},
        };
        QList<int> keys;
        for (QChar c : text)
            keys.append(codes.value(c));
        return tap(keys);
    }
};

constexpr int kLeftShift = 42;

int shiftPresses(const PasteTarget &target)
{
    int n = 0;
    for (const QString &key : target.linesStartingWith(QStringLiteral("KEY "))) {
        if (key.section(' ', 1, 1).toInt() == Qt::Key_Shift)
            ++n;
    }
    return n;
}

// The field has taken a key from the typer. The very first key after a new keyboard appears
// can be lost while the field takes its keymap, so Shift (harmless) goes until one arrives.
bool keysArrive(KeyTyper &typer, const PasteTarget &target)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int before = shiftPresses(target);
        if (!typer.tap({kLeftShift}))
            return false;
        if (QTest::qWaitFor([&] { return shiftPresses(target) > before; }, 3000))
            return true;
    }
    return false;
}

QImage readAll(int fd, const QVariantMap &meta)
{
    QByteArray data;
    char chunk[65536];
    for (;;) {
        // KWin writes from its own thread once it has painted the next frame.
        pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 20000) <= 0) {
            qWarning("KWin screenshot: KWin sent no picture");
            break;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            data.append(chunk, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    const int width = meta.value(QStringLiteral("width")).toInt();
    const int height = meta.value(QStringLiteral("height")).toInt();
    const int stride = meta.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(meta.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || data.size() < qsizetype(stride) * height)
        return {};
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format).copy();
}

// The whole screen as the compositor composes it.
QImage screenshot()
{
    if (waylandSession() == QLatin1String("sway")) {
        const QString path = QDir(sessionScratchDir()).filePath(QStringLiteral("grim.png"));
        QProcess grim;
        grim.setProcessChannelMode(QProcess::ForwardedChannels);
        grim.start(QStringLiteral("grim"), {path});
        if (!grim.waitForFinished(20000) || grim.exitCode() != 0)
            return {};
        return QImage(path);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    QDBusReply<QVariantMap> reply;
    {
        // The message holds a copy of the pipe's write end: it must be gone before we read to
        // the end.
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"),
                                                           QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                           QStringLiteral("org.kde.KWin.ScreenShot2"),
                                                           QStringLiteral("CaptureActiveScreen"));
        call << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
        ::close(fds[1]);
        reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 20000);
    }
    if (!reply.isValid()) {
        qWarning() << "KWin screenshot:" << reply.error().message();
        ::close(fds[0]);
        return {};
    }
    return readAll(fds[0], reply.value());
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

bool surfaceSession()
{
    const QString session = waylandSession();
    return session == QLatin1String("sway") || session == QLatin1String("kwin");
}

} // namespace

class RecordingOverlayWaylandTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::Wayland);
        QVERIFY(QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
        // As the application does: the pill is drawn by the software scene graph.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY(QDir().mkpath(QStringLiteral(VOXENDO_SCREENSHOT_DIR)));
    }

    void choosesThePillOfTheDesktop()
    {
        const platform::OverlaySupport support = platform::overlaySupport();
        if (surfaceSession()) {
            QCOMPARE(support.route, platform::OverlayRoute::Surface);
            QVERIFY(support.surfaces && support.surfaces->status().ok());
        } else {
            QCOMPARE(support.route, platform::OverlayRoute::None);
            QVERIFY2(support.reason.contains(QLatin1String("zwlr_layer_shell_v1")), qPrintable(support.reason));
            // Nothing shows at all, and nothing breaks.
            RecordingOverlayController overlay(platform::overlaySupport());
            overlay.showListening();
            overlay.showInserting();
            QVERIFY(!overlay.panel() && !overlay.surfacePill());
            QVERIFY(QGuiApplication::topLevelWindows().isEmpty());
            overlay.hide();
        }
    }

    // A compositor that is not there (or went away) means no pill, said once in the log, and
    // shows and hides that do nothing harmful.
    void withoutTheCompositorThereIsNoPill()
    {
        auto shell = std::make_unique<platform::LayerShell>(QStringLiteral("voxendo-no-such-compositor"));
        QCOMPARE(shell->status().code, int(platform::LayerShellNoCompositor));
        platform::OverlaySupport support;
        support.route = platform::OverlayRoute::Surface;
        support.surfaces = std::move(shell);
        RecordingOverlayController overlay(std::move(support));
        overlay.showListening();
        QVERIFY(overlay.surfacePill());
        QVERIFY(!overlay.surfacePill()->surface());
        overlay.showInserting();
        overlay.hide();
        QVERIFY(!overlay.surfacePill());
    }

    // Why no window is used: on these compositors a new window, whatever its flags, takes the
    // keyboard from the field the user types into.
    void anOrdinaryWindowWouldTakeTheFocus()
    {
        PasteTarget target;
        QVERIFY(target.waitForLine(QStringLiteral("READY"), 20000));
        RecordingOverlayController overlay(platform::createOverlayWindowHints());
        overlay.showListening();
        QVERIFY2(target.waitForLine(QStringLiteral("FOCUS out"), 20000), qPrintable(target.lines().join('\n')));
        // The keys the user types now go to the pill.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::focusWindow(), static_cast<QWindow *>(overlay.panel()), 20000);
        overlay.hide();
    }

    // The field keeps the keyboard through a whole dictation's pills, and each pill is on screen
    // above it, centred at the top.
    void showsAboveTheFocusedFieldWithoutTakingTheKeyboard()
    {
        if (!surfaceSession())
            QSKIP("no overlay layer on this compositor: no pill");
        KeyTyper typer;
        QVERIFY(typer.waitForLine(QStringLiteral("READY virtual-keyboard"))
                || typer.waitForLine(QStringLiteral("READY fake-input")));
        PasteTarget target({QStringLiteral("--fullscreen")});
        QVERIFY(target.waitForLine(QStringLiteral("READY"), 20000));
        QVERIFY2(keysArrive(typer, target), qPrintable(target.lines().join('\n')));

        RecordingOverlayController overlay(platform::overlaySupport());
        QCOMPARE(overlay.route(), platform::OverlayRoute::Surface);
        QString typed;
        QPointer<RecordingOverlaySurface> previous;
        QPoint capsuleAt;
        struct Step
        {
            OverlayMode mode;
            QString words;
            const char *suffix;
        };
        for (const Step &step : {Step{OverlayMode::listening, QStringLiteral("heard "), ""},
                                 Step{OverlayMode::inserting, QStringLiteral("inserted"), "-inserting"}}) {
            overlay.show(step.mode);
            QPointer<RecordingOverlaySurface> pill = overlay.surfacePill();
            QVERIFY(pill && pill != previous);
            QCOMPARE(pill->mode(), step.mode);
            QTRY_VERIFY_WITH_TIMEOUT(pill->isShown(), 20000);
            QTRY_VERIFY(!previous); // the last show's pill is gone, not only hidden

            QVERIFY(typer.type(step.words));
            typed += step.words;
            QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 20000);

            const QImage shot = screenshot();
            QVERIFY(!shot.isNull());
            QVERIFY(shot.save(QStringLiteral(VOXENDO_SCREENSHOT_DIR "/pill-%1%2.png").arg(waylandSession(), QLatin1String(step.suffix))));
            // Centred at the top, RecordingOverlayPanel::topMargin down (no panels here).
            const QPoint origin((shot.width() - pill->size().width()) / 2, RecordingOverlayPanel::topMargin);
            QQuickItem *dot = pill->rootObject()->findChild<QQuickItem *>(QStringLiteral("overlayDot"));
            const QPoint dotCentre = origin + dot->mapToScene(QPointF(5, 5)).toPoint();
            const QColor accent = overlayModeColor(step.mode);
            QVERIFY2(near(shot.pixelColor(dotCentre), accent, 8), qPrintable(shot.pixelColor(dotCentre).name()));
            // The dark capsule between dot and text, over the light field that fills the screen.
            capsuleAt = origin + QPoint(14 + 10 + 4, pill->size().height() / 2);
            const QColor capsule = shot.pixelColor(capsuleAt);
            const QColor field = shot.pixelColor(origin + QPoint(14 + 10 + 4, pill->size().height() + 20));
            QVERIFY2(field.lightness() > 180 && capsule.lightness() < field.lightness() - 70,
                     qPrintable(capsule.name() + ' ' + field.name()));
            previous = pill;
        }
        QVERIFY2(!target.lines().contains(QStringLiteral("FOCUS out")), qPrintable(target.lines().join('\n')));

        QPointer<RecordingOverlaySurface> last = overlay.surfacePill();
        overlay.hide();
        QVERIFY(!overlay.surfacePill());
        QTRY_VERIFY(!last);
        // Gone from the screen too: the field shows where the capsule was.
        QTRY_VERIFY_WITH_TIMEOUT(screenshot().pixelColor(capsuleAt).lightness() > 180, 20000);
    }
};

QTEST_MAIN(RecordingOverlayWaylandTest)
#include "tst_recordingoverlay_wayland.moc"
