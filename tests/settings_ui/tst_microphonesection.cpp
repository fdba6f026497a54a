// The Microphone section of the Settings tab over the session's real sound server: the picker
// lists the inputs as they come and go, a choice made there is stored and used, the fallback note
// shows in the section and in the microphone row, and the level meter's stream exists only while
// the tab is on screen.
#include "common/config.h"
#include "settings_ui/microphonesettings.h"
#include "support/testsession.h"
#include "uiharness.h"
#include "../audio/secondmicrophone.h"

#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

QStringList pickerEntries(QQuickItem *picker)
{
    QStringList labels;
    for (const QVariant &entry : picker->property("model").toList())
        labels.append(entry.toMap().value(QStringLiteral("label")).toString());
    return labels;
}

// Picks the entry labelled `label` as a user would: the selection changes, then "activated".
bool pick(QQuickItem *picker, const QString &label)
{
    const int index = int(pickerEntries(picker).indexOf(label));
    if (index < 0)
        return false;
    picker->setProperty("currentIndex", index);
    return QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, index));
}

} // namespace

class TestMicrophoneSection : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(SessionPart::Pulse);
        prepareUiTest();
        m = &UiManagers::install(nullptr, UiManagers::Routes::Session);
    }

    void cleanup() { m->reset(); }

    // Home, Settings, Home, Settings, then the window closed: a meter stream only while the
    // Settings tab is shown.
    void theMeterListensOnlyWhileTheTabIsShown()
    {
        ViewHarness h;
        QVERIFY(h.load(QStringLiteral("MainSettingsView.qml")));
        QVERIFY(m->isInstalledIn(h.root()));
        QCOMPARE(ourStreams(), 0);
        for (const char *tab : {"settings", "home", "settings"}) {
            h.root()->setProperty("selectedTab", QString::fromLatin1(tab));
            const int expected = qstrcmp(tab, "settings") == 0 ? 1 : 0;
            QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), expected, 15000);
        }
        h.view()->hide();
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 15000);
    }

    void thePickerFollowsTheDevicesAndTheChoice()
    {
        ViewHarness h;
        QVERIFY(h.load(QStringLiteral("SettingsView.qml")));
        QQuickItem *picker = h.find(QStringLiteral("microphonePicker"));
        QVERIFY(picker);
        QTRY_COMPARE_WITH_TIMEOUT(pickerEntries(picker),
                                  QStringList({QStringLiteral("System default (VirtualMic)"), QStringLiteral("VirtualMic")}),
                                  15000);
        QCOMPARE(picker->property("currentIndex").toInt(), 0);

        SecondMicrophone usb;
        QCOMPARE(usb.plugIn(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(pickerEntries(picker).contains(kSecondMicDescription), 15000);
        QVERIFY(pick(picker, kSecondMicDescription));
        QCOMPARE(m->microphones->selectedInput(), QString::fromUtf8(kSecondMic));
        QCOMPARE(m->microphoneConfig->get<QString>(Config::Key::MicrophoneInput), QString::fromUtf8(kSecondMic));
        QVERIFY(!ViewHarness::isShown(h.find(QStringLiteral("microphoneNote"))));
        QTRY_COMPARE_WITH_TIMEOUT(text(h.find(QStringLiteral("microphoneRouteRowState"))), kSecondMicDescription, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(meterSources(), QStringList(QString::fromUtf8(kSecondMic)), 15000);

        // Unplugged: gone from the list, the default shown as what records, the note in both places.
        const QString note =
            QStringLiteral("\u201cUSB Microphone\u201d is not connected \u2014 using the system default.");
        usb.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!pickerEntries(picker).contains(kSecondMicDescription), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(text(h.findVisible(QStringLiteral("microphoneNote"))), note, 15000);
        QCOMPARE(picker->property("displayText").toString(), QStringLiteral("System default"));
        QTRY_COMPARE_WITH_TIMEOUT(text(h.find(QStringLiteral("microphoneRouteRowAdvice"))), note, 15000);
        // The meter moved over to the default.
        const QString defaultMic = qEnvironmentVariable("VOXENDO_TEST_SOURCE", QStringLiteral("vmic"));
        QTRY_COMPARE_WITH_TIMEOUT(meterSources(), QStringList(defaultMic), 15000);

        // Plugged in again: chosen again, with no note.
        QCOMPARE(usb.plugIn(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(picker->property("currentText").toString(), kSecondMicDescription, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!ViewHarness::isShown(h.find(QStringLiteral("microphoneNote"))), 15000);
        QVERIFY(h.screenshot(QStringLiteral("settings-microphone")));
    }
};

QTEST_MAIN(TestMicrophoneSection)
#include "tst_microphonesection.moc"
