// The recording pill between dictations: its QML engine is freed once no pill has been shown for
// a while, never while one is on screen, and the pills after that are built and drawn as before.
#include "common/rest.h"
#include "insertion/recordingoverlaycontroller.h"
#include "insertion/recordingoverlaypanel.h"
#include "platform/overlaywindow.h"
#include "support/testsession.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

class TestOverlayIdle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { VOXENDO_REQUIRE_SESSION(SessionPart::X11); }

    void freesTheEngineBetweenTakesAndDrawsTheNextPills()
    {
        RecordingOverlayController overlay(platform::createOverlayWindowHints());
        // Rest at once when hidden: a release while a pill shows would come at once too.
        Rest::shared().setDelay(1ms);
        QSignalSpy released(&overlay, &RecordingOverlayController::engineReleased);

        for (int take = 0; take < 3; ++take) {
            const auto expectPill = [&](OverlayMode mode, const QString &text) {
                QPointer<RecordingOverlayPanel> panel = overlay.panel();
                QVERIFY(panel);
                QCOMPARE(panel->mode(), mode);
                QTRY_VERIFY_WITH_TIMEOUT(panel && panel->isExposed(), 15000);
                auto *label = panel->rootObject()->findChild<QQuickItem *>(QStringLiteral("overlayText"));
                QVERIFY(label);
                QCOMPARE(label->property("text").toString(), text);
            };
            overlay.showListening();
            expectPill(OverlayMode::listening, "Listening.. Text lands wherever your cursor is when you stop");
            if (QTest::currentTestFailed())
                return;
            QTest::qWait(50); // time for a wrong release; passing does not depend on it
            QVERIFY(overlay.hasEngine());
            QCOMPARE(released.size(), take);
            overlay.showInserting();
            expectPill(OverlayMode::inserting, "Inserting the text.. Wait a sec");
            if (QTest::currentTestFailed())
                return;

            QPointer<RecordingOverlayPanel> last = overlay.panel();
            overlay.hide();
            QVERIFY(released.wait(15000));
            QVERIFY(!overlay.hasEngine());
            QTRY_VERIFY_WITH_TIMEOUT(!last, 15000);
        }
    }
};

QTEST_MAIN(TestOverlayIdle)
#include "tst_overlayidle.moc"
