// The pill drawn offscreen onto an overlay surface, against a fake surface that records every
// picture and says when the "compositor" is ready for the next: what is drawn, that drawing
// follows the compositor's pace, and that nothing is drawn once the pill is hidden.
#include "insertion/recordingoverlaycontroller.h"
#include "insertion/recordingoverlaypanel.h"
#include "insertion/recordingoverlaysurface.h"
#include "platform/overlaysurface.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtTest>

using namespace voxendo;

namespace {

struct SurfaceLog
{
    QList<QSize> created;
    QList<int> margins;
    int destroyed = 0;
};

class FakeSurface final : public platform::OverlaySurface
{
public:
    explicit FakeSurface(SurfaceLog &log) : m_log(log) {}
    ~FakeSurface() override { ++m_log.destroyed; }

    Status status() const override { return Status::success(); }
    bool isShown() const override { return !pictures.isEmpty() && !waiting; }
    bool readyForFrame() const override { return !waiting; }
    void present(const QImage &image) override
    {
        pictures.append(image.copy());
        waiting = true; // until the test plays the compositor's frame callback
    }
    // The compositor has shown the last picture and asks for the next.
    void frameDone()
    {
        waiting = false;
        Q_EMIT frameRequested();
    }

    QList<QImage> pictures;
    bool waiting = false;

private:
    SurfaceLog &m_log;
};

class FakeSurfaces final : public platform::OverlaySurfaceFactory
{
public:
    explicit FakeSurfaces(SurfaceLog &log) : m_log(log) {}
    Status status() const override { return Status::success(); }
    std::unique_ptr<platform::OverlaySurface> create(QSize size, int topMargin) override
    {
        m_log.created.append(size);
        m_log.margins.append(topMargin);
        auto surface = std::make_unique<FakeSurface>(m_log);
        last = surface.get();
        return surface;
    }
    QPointer<FakeSurface> last;

private:
    SurfaceLog &m_log;
};

platform::OverlaySupport surfaceSupport(SurfaceLog &log, FakeSurfaces **factory)
{
    platform::OverlaySupport support;
    support.route = platform::OverlayRoute::Surface;
    auto surfaces = std::make_unique<FakeSurfaces>(log);
    *factory = surfaces.get();
    support.surfaces = std::move(surfaces);
    return support;
}

QPoint dotCentre(RecordingOverlaySurface *pill)
{
    auto *dot = pill->rootObject()->findChild<QQuickItem *>(QStringLiteral("overlayDot"));
    return dot->mapToScene(QPointF(5, 5)).toPoint();
}

// Opaque pixels in the dot's row around its centre: grows and shrinks with the pulse.
int dotWidth(const QImage &picture, QPoint centre, const QColor &accent)
{
    int n = 0;
    for (int x = centre.x() - 10; x <= centre.x() + 10; ++x) {
        const QColor c = picture.pixelColor(x, centre.y());
        if (qAbs(c.red() - accent.red()) < 40 && qAbs(c.blue() - accent.blue()) < 40 && qAbs(c.green() - accent.green()) < 40)
            ++n;
    }
    return n;
}

} // namespace

class RecordingOverlaySurfaceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsEachModeAtTheCompositorsPace_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("listening") << int(OverlayMode::listening);
        QTest::newRow("inserting") << int(OverlayMode::inserting);
    }
    void drawsEachModeAtTheCompositorsPace()
    {
        QFETCH(int, mode);
        SurfaceLog log;
        FakeSurfaces *surfaces = nullptr;
        RecordingOverlayController overlay(surfaceSupport(log, &surfaces));
        overlay.show(OverlayMode(mode));
        RecordingOverlaySurface *pill = overlay.surfacePill();
        QVERIFY(pill && !overlay.panel());
        QPointer<FakeSurface> surface = surfaces->last;
        QVERIFY(surface);

        // One surface of the pill's own size, placed below the top edge.
        QCOMPARE(log.created, QList<QSize>{pill->size()});
        QCOMPARE(log.margins, QList<int>{RecordingOverlayPanel::topMargin});
        QVERIFY(pill->size().width() > 200 && pill->size().height() >= 26);

        // The first picture is there at once: the capsule with the mode's dot, see-through corners.
        QCOMPARE(surface->pictures.size(), 1);
        const QImage first = surface->pictures.first();
        QCOMPARE(first.size(), pill->size());
        const QColor accent = overlayModeColor(OverlayMode(mode));
        const QColor dot = first.pixelColor(dotCentre(pill));
        QVERIFY2(qAbs(dot.red() - accent.red()) <= 3 && qAbs(dot.blue() - accent.blue()) <= 3, qPrintable(dot.name()));
        QCOMPARE(qAlpha(first.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(first.pixel(first.width() - 1, first.height() - 1)), 0);
        const QColor capsule = first.pixelColor(14 + 10 + 4, first.height() / 2);
        QVERIFY2(capsule.alpha() > 140 && capsule.lightness() < 60, qPrintable(capsule.name(QColor::HexArgb)));

        // The dot pulses, but nothing more is drawn until the compositor asks.
        QTest::qWait(400);
        QCOMPARE(surface->pictures.size(), 1);
        // Each time it asks, one new picture of the pulse.
        QSet<int> widths;
        for (int frame = 0; frame < 40 && widths.size() < 2; ++frame) {
            const qsizetype before = surface->pictures.size();
            surface->frameDone();
            QTRY_COMPARE_WITH_TIMEOUT(surface->pictures.size(), before + 1, 10000);
            widths.insert(dotWidth(surface->pictures.last(), dotCentre(pill), accent));
            QTest::qWait(50);
        }
        QVERIFY2(widths.size() >= 2, "the dot did not pulse");
    }

    void hidingStopsDrawingAndEveryShowMakesANewSurface()
    {
        SurfaceLog log;
        FakeSurfaces *surfaces = nullptr;
        RecordingOverlayController overlay(surfaceSupport(log, &surfaces));
        overlay.hide(); // nothing to hide
        QCOMPARE(log.created.size(), 0);

        overlay.showListening();
        QPointer<RecordingOverlaySurface> listening = overlay.surfacePill();
        overlay.showListening();
        QPointer<RecordingOverlaySurface> again = overlay.surfacePill();
        QVERIFY(again && again != listening);
        QCOMPARE(log.destroyed, 1);
        QTRY_VERIFY(!listening);

        overlay.showInserting();
        QPointer<RecordingOverlaySurface> inserting = overlay.surfacePill();
        QPointer<FakeSurface> surface = surfaces->last;
        QCOMPARE(inserting->mode(), OverlayMode::inserting);
        QCOMPARE(log.created.size(), 3);
        QCOMPARE(log.destroyed, 2);

        QQuickItem *root = inserting->rootObject();
        QVERIFY(root->property("pulse").toBool());
        overlay.hide();
        QVERIFY(!overlay.surfacePill());
        QCOMPARE(log.destroyed, 3);
        QVERIFY(!surface);
        QTRY_VERIFY(!inserting); // with its scene and animation
    }

    void noPillWhereNoneCanShow()
    {
        platform::OverlaySupport none;
        none.route = platform::OverlayRoute::None;
        RecordingOverlayController overlay(std::move(none));
        overlay.showListening();
        overlay.showInserting();
        QVERIFY(!overlay.panel() && !overlay.surfacePill());
        overlay.hide();
    }
};

QTEST_MAIN(RecordingOverlaySurfaceTest)
#include "tst_recordingoverlaysurface.moc"
