// The Settings tab's hold-to-talk switch, with a shortcut that Voxendo receives itself: it shows
// the stored option, and a click stores the other one where the controller reads it.
#include "common/config.h"
#include "shortcut/hotkeymanager.h"
#include "support/fakehotkeybackend.h"
#include "uiharness.h"

#include <QSettings>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

// A grab of our own, as on X11: releases reach Voxendo.
class GrabbingHotkeyBackend final : public FakeHotkeyBackend
{
public:
    Route route() const override { return Route::X11Grab; }
};

} // namespace

class TestHoldToTalkSetting : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        prepareUiTest();
        m = &UiManagers::install(std::make_unique<GrabbingHotkeyBackend>());
    }

    void switchStoresTheOption()
    {
        ViewHarness h;
        QVERIFY(h.load(QStringLiteral("SettingsView.qml"), QSize(640, 1400)));
        QQuickItem *toggle = h.find(QStringLiteral("holdToTalkSwitch"));
        QVERIFY(toggle);
        QVERIFY(toggle->isEnabled());
        QVERIFY(!toggle->property("checked").toBool());
        QVERIFY(text(h.find(QStringLiteral("holdToTalkHint"))).startsWith(QStringLiteral("Hold the shortcut while you speak")));

        QVERIFY(h.click(QStringLiteral("holdToTalkSwitch")));
        QVERIFY(m->hotkeys->holdToTalk());
        QCOMPARE(QSettings(m->hotkeyConfig->fileName(), QSettings::IniFormat).value("holdToTalk").toString(),
                 QStringLiteral("true"));
        QVERIFY(toggle->property("checked").toBool());

        // Set elsewhere: the switch follows.
        m->hotkeys->setHoldToTalk(false);
        QTRY_VERIFY(!toggle->property("checked").toBool());
    }
};

QTEST_MAIN(TestHoldToTalkSetting)
#include "tst_holdtotalksetting.moc"
