// "How Voxendo works on this desktop" with the session's real answers (paste route, microphone,
// shortcut route), written to <build>/screenshots/routes-<session>.png for review: X11 in the
// ordinary test session, sway and KWin in their own.
#include "platform/hotkeybackend.h"
#include "settings_ui/desktoproutes.h"
#include "shortcut/hotkeymanager.h"
#include "support/testsession.h"
#include "uiharness.h"

#include <QDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

const QByteArray sectionPage = R"(
import QtQuick
import QtQuick.Layouts
import Voxendo
Rectangle {
    width: 680; height: 520
    color: Theme.windowBackground
    ColumnLayout {
        x: 24; y: 24; width: 632
        DesktopRoutesSection {}
    }
}
)";

} // namespace

class TestRoutesScreenshot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(waylandSession().isEmpty() ? SessionPart::X11 : SessionPart::Wayland);
        VOXENDO_REQUIRE_SESSION(SessionPart::Pulse);
        prepareUiTest();
        QVERIFY(QDir().mkpath(QStringLiteral(VOXENDO_SCREENSHOT_DIR)));
    }

    void sectionShowsTheSessionsRoutes()
    {
        const QString session = waylandSession().isEmpty() ? QStringLiteral("x11") : waylandSession();
        const QHash<QString, QString> pasteRoutes{
            {"x11", "XTest (X11)"},
            {"sway", "Virtual keyboard (wlroots)"},
            {"kwin", "RemoteDesktop portal (KDE)"},
        };
        QVERIFY2(pasteRoutes.contains(session), qPrintable(session));

        UiManagers &m = UiManagers::install(platform::createHotkeyBackend(), UiManagers::Routes::Session);
        m.hotkeys->registerHotKey();
        QTRY_VERIFY_WITH_TIMEOUT(!m.hotkeys->isPending(), 60000);

        ViewHarness h;
        QVERIFY(h.loadData(sectionPage, QSize(680, 520)));
        QTRY_VERIFY_WITH_TIMEOUT(!m.routes->checkingMicrophone(), 30000);
        QCOMPARE(m.routes->pasteRoute(), pasteRoutes.value(session));
        // The session's virtual microphone, by the name the sound settings give it.
        QVERIFY2(!m.routes->microphone().isEmpty(), qPrintable(m.routes->microphoneProblem()));
        QCOMPARE(text(h.find("microphoneRouteRowState")), m.routes->microphone());
        QVERIFY(!text(h.find("shortcutRouteRowState")).isEmpty());

        // Nothing clipped: the card ends inside the window.
        QQuickItem *card = h.root()->childItems().first();
        QVERIFY2(card->height() + 24 <= h.root()->height(), qPrintable(QString::number(card->height())));
        QVERIFY(h.screenshot(QStringLiteral("routes-") + session));
    }
};

QTEST_MAIN(TestRoutesScreenshot)
#include "tst_routesscreenshot.moc"
