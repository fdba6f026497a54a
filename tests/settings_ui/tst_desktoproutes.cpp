// "How Voxendo works on this desktop" and the Home banner against scripted answers: each state of
// the shortcut, the paste route, the microphone and the keyring shows its words, and the one
// button that fixes it does so.
#include "platform/audioinput.h"
#include "settings_ui/desktoproutes.h"
#include "settings_ui/keyringstatus.h"
#include "shortcut/hotkeymanager.h"
#include "uiharness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

using Route = platform::HotkeyBackend::Route;

// A desktop whose route, answers and free chords the test chooses.
class ScriptedHotkeyBackend final : public FakeHotkeyBackend
{
public:
    Route routeValue = Route::X11Grab;
    bool answerLater = false;
    QList<platform::HotkeyChord> freeChords;

    Route route() const override { return routeValue; }
    bool tryChord(const platform::HotkeyChord &chord) override { return freeChords.contains(chord); }
    voxendo::Status registerHotkey(const platform::HotkeyChord &chord) override
    {
        const voxendo::Status status = FakeHotkeyBackend::registerHotkey(chord);
        return answerLater && status.ok() ? voxendo::Status::failure(HotkeyPending, {}) : status;
    }
    void answer(const voxendo::Status &status, const QString &trigger)
    {
        Q_EMIT registrationChanged(status, trigger);
    }
};

const HotkeyShortcut ctrlAltSpace{49, HotkeyShortcut::controlKey | HotkeyShortcut::optionKey};

const QByteArray sectionPage = R"(
import QtQuick
import QtQuick.Layouts
import Voxendo
Rectangle {
    width: 640; height: 560
    ColumnLayout {
        x: 20; y: 20; width: 600
        DesktopRoutesSection {}
    }
}
)";

} // namespace

class TestDesktopRoutes : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;
    ScriptedHotkeyBackend *desktop = nullptr;

    static QString shown(ViewHarness &h, const char *name)
    {
        QQuickItem *item = h.find(QString::fromLatin1(name));
        return ViewHarness::isShown(item) ? item->property("text").toString() : QString();
    }

    // The texts of one row: state, advice and button ("" for what is not shown).
    static QStringList row(ViewHarness &h, const QString &row, const QString &button)
    {
        return {shown(h, qPrintable(row + "State")), shown(h, qPrintable(row + "Advice")),
                shown(h, qPrintable(button))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        prepareUiTest();
        auto backend = std::make_unique<ScriptedHotkeyBackend>();
        desktop = backend.get();
        m = &UiManagers::install(std::move(backend));
    }

    void init()
    {
        desktop->routeValue = Route::X11Grab;
        desktop->answerLater = false;
        desktop->freeChords.clear();
        desktop->setRefusal(std::nullopt);
        m->reset();
    }

    void shortcutRowAndBanner_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<int>("refusal");       // 0: the desktop accepts
        QTest::addColumn<bool>("answerLater");
        QTest::addColumn<QString>("answer");    // "ok <trigger>", "refused" or "" (none yet)
        QTest::addColumn<bool>("freeChord");    // Ctrl+Alt+Space is free
        QTest::addColumn<QStringList>("rowTexts");
        QTest::addColumn<QString>("banner");    // its message, "" for no banner
        QTest::addColumn<QString>("press");     // what the row's button does: "", "registers", "copies"

        const int x11 = int(Route::X11Grab), portal = int(Route::Portal), none = int(Route::None);
        const QString taken = QStringLiteral("Not active: Alt + Space is taken by another program");
        QTest::newRow("grabbed on X11") << x11 << 0 << false << "" << false
            << QStringList{"Alt + Space works in every application", "", ""} << "" << "";
        QTest::newRow("bound by the portal") << portal << 0 << true << "ok Ctrl+Alt+D" << false
            << QStringList{"Bound through the desktop as Ctrl+Alt+D", "", ""} << "" << "";
        QTest::newRow("portal not answered yet") << portal << 0 << true << "" << false
            << QStringList{"Waiting for the desktop to confirm Alt + Space",
                           "Your desktop may ask you to confirm the shortcut.", ""} << "" << "";
        QTest::newRow("portal refused") << portal << 0 << true << "refused" << false
            << QStringList{"Not active: The desktop did not bind Alt + Space",
                           "Record a different shortcut above.", ""}
            << "The desktop did not bind Alt + Space." << "";
        QTest::newRow("taken, a free chord found") << x11 << 10 << false << "" << true
            << QStringList{taken, "Ctrl + Alt + Space is free. Use it, or record another shortcut above.",
                           "Use Ctrl + Alt + Space"}
            << "Alt + Space is taken by another program." << "registers";
        QTest::newRow("taken, nothing free") << x11 << 10 << false << "" << false
            << QStringList{taken, "Record a different shortcut above.", ""}
            << "Alt + Space is taken by another program." << "";
        QTest::newRow("no global shortcuts here") << none << -1 << false << "" << false
            << QStringList{"Not set up yet: this desktop lets you choose the key yourself", "%HINT%",
                           "Copy Command"}
            << "%HINT%" << "copies";
    }

    void shortcutRowAndBanner()
    {
        QFETCH(int, route);
        QFETCH(int, refusal);
        QFETCH(bool, answerLater);
        QFETCH(QString, answer);
        QFETCH(bool, freeChord);
        QFETCH(QStringList, rowTexts);
        QFETCH(QString, banner);
        QFETCH(QString, press);
        // The hint names this desktop and the running binary, which here is the test's.
        rowTexts.replaceInStrings(QStringLiteral("%HINT%"), m->hotkeys->bindHint());
        banner.replace(QStringLiteral("%HINT%"), m->hotkeys->bindHint());

        desktop->routeValue = Route(route);
        desktop->answerLater = answerLater;
        if (freeChord)
            desktop->freeChords = {ctrlAltSpace.toChord()};
        if (refusal)
            desktop->setRefusal(voxendo::Status::failure(refusal, QStringLiteral("refused")));
        m->hotkeys->updateShortcut(HotkeyShortcut::defaultShortcut());
        if (answer.startsWith("ok "))
            desktop->answer(voxendo::Status::success(), answer.mid(3));
        else if (answer == "refused")
            desktop->answer(voxendo::Status::failure(platform::HotkeyBackend::HotkeyRefused, {}), {});

        ViewHarness section;
        QVERIFY(section.loadData(sectionPage, QSize(640, 560)));
        ViewHarness home;
        QVERIFY(home.load(QStringLiteral("HomeView.qml"), QSize(800, 900)));
        QCOMPARE(row(section, "shortcutRouteRow", "shortcutRouteButton"), rowTexts);
        QCOMPARE(shown(home, "shortcutBannerTitle").isEmpty(), banner.isEmpty());
        QCOMPARE(ViewHarness::isShown(home.find("shortcutBanner")), !banner.isEmpty());
        if (!banner.isEmpty()) {
            QCOMPARE(home.find("shortcutBanner")->property("message").toString(), banner);
            QCOMPARE(shown(home, "shortcutBannerButton"), rowTexts[2]);
        }

        if (press == "registers") {
            desktop->setRefusal(std::nullopt);
            QVERIFY(home.click("shortcutBannerButton"));
            QVERIFY(m->hotkeys->isRegistered());
            QCOMPARE(m->hotkeys->currentShortcut(), ctrlAltSpace);
            QCOMPARE(desktop->heldChord(), std::optional(ctrlAltSpace.toChord()));
            QCOMPARE(HotkeyShortcut::load(*m->hotkeyConfig), std::optional(ctrlAltSpace));
            QTRY_VERIFY(!ViewHarness::isShown(home.find("shortcutBanner")));
            QCOMPARE(row(section, "shortcutRouteRow", "shortcutRouteButton"),
                     (QStringList{"Ctrl + Alt + Space works in every application", "", ""}));
        } else if (press == "copies") {
            QGuiApplication::clipboard()->clear();
            QVERIFY(section.click("shortcutRouteButton"));
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), m->hotkeys->toggleCommand());
            QGuiApplication::clipboard()->clear();
            QVERIFY(home.click("shortcutBannerButton"));
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), m->hotkeys->toggleCommand());
        }
    }

    void pasteRow_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("rowTexts");
        QTest::addColumn<QStringList>("afterPress"); // "" when there is no button

        QTest::newRow("virtual keyboard") << "Virtual keyboard (wlroots)" << "" << false
            << QStringList{"Virtual keyboard (wlroots)", "", ""} << QStringList{};
        QTest::newRow("clipboard only") << "Clipboard only: paste with Ctrl+V yourself"
            << "this Wayland desktop offers no way to send keys to other applications" << false
            << QStringList{"Clipboard only: paste with Ctrl+V yourself",
                           "Why: this Wayland desktop offers no way to send keys to other applications.",
                           "More Info"}
            << QStringList{"help"};
        QTest::newRow("permission refused") << "Typing through the RemoteDesktop portal (GNOME)" << "" << true
            << QStringList{"Not allowed: the desktop's request to send key presses was refused",
                           "Ask again and allow it, or paste each text with Ctrl+V yourself.", "Ask Again"}
            << QStringList{"Waiting for your answer to the desktop's permission dialog",
                           "Allow Voxendo to send key presses, then dictate again.", ""};
    }

    void pasteRow()
    {
        QFETCH(QString, route);
        QFETCH(QString, problem);
        QFETCH(bool, refused);
        QFETCH(QStringList, rowTexts);
        QFETCH(QStringList, afterPress);

        m->paste = {route, problem, refused};
        ViewHarness h;
        QVERIFY(h.load(QStringLiteral("SettingsView.qml"), QSize(640, 2200)));
        QTRY_COMPARE(row(h, "pasteRouteRow", "pasteRouteButton"), rowTexts);
        if (afterPress.isEmpty())
            return;
        QVERIFY(h.click("pasteRouteButton"));
        if (afterPress == QStringList{"help"}) {
            QTRY_VERIFY(h.findVisible("inputHelpDialogOkButton"));
            const QString help = h.findObject("inputHelpDialog")->property("text").toString();
            QVERIFY2(help.contains("XTest") && help.contains("Ctrl+V"), qPrintable(help));
            return;
        }
        QCOMPARE(m->pasteAskedAgain, 1);
        QCOMPARE(row(h, "pasteRouteRow", "pasteRouteButton"), afterPress);
    }

    void microphoneRow_data()
    {
        QTest::addColumn<int>("failure"); // 0: the source's description is known
        QTest::addColumn<QStringList>("rowTexts");
        QTest::newRow("default source") << 0
            << QStringList{"Built-in Audio Analog Stereo", "", "Open Sound Settings"};
        QTest::newRow("no microphone") << int(platform::AudioInputProvider::kNoInput)
            << QStringList{"No microphone found", "Connect a microphone, or choose one in the sound settings.",
                           "Open Sound Settings"};
        QTest::newRow("no sound server") << platform::kNoSoundServer
            << QStringList{"Sound server not running",
                           "Start the sound server (PipeWire or PulseAudio), or log out and back in.",
                           "Open Sound Settings"};
    }

    void microphoneRow()
    {
        QFETCH(int, failure);
        QFETCH(QStringList, rowTexts);
        if (failure)
            m->microphone = Result<QString>::failure(voxendo::Status::failure(failure, QStringLiteral("gone")));
        ViewHarness h;
        QVERIFY(h.loadData(sectionPage, QSize(640, 560)));
        QTRY_COMPARE(row(h, "microphoneRouteRow", "microphoneSettingsButton"), rowTexts);
    }

    void keyringRow_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("rowTexts");
        QTest::addColumn<QStringList>("afterPress");
        const QStringList available{"Available: your sign-in and OpenAI key are kept there", "", ""};
        QTest::newRow("available") << 0 << available << QStringList{};
        QTest::newRow("absent") << platform::SecretStatus::unavailable
            << QStringList{"Not available",
                           "Install a keyring such as GNOME Keyring or KWallet; until then sign-in "
                           "lasts until Voxendo quits.", ""}
            << QStringList{};
        QTest::newRow("locked, then unlocked") << platform::SecretStatus::locked
            << QStringList{"Locked", "Unlock it so Voxendo can read your sign-in and your OpenAI key.", "Unlock"}
            << available;
    }

    void keyringRow()
    {
        QFETCH(int, status);
        QFETCH(QStringList, rowTexts);
        QFETCH(QStringList, afterPress);
        if (status) {
            m->secrets->failCopy(status);
            QTRY_VERIFY(!m->keyring->checking());
            m->keyring->refresh();
        }
        ViewHarness h;
        QVERIFY(h.loadData(sectionPage, QSize(640, 560)));
        QTRY_COMPARE(row(h, "keyringRouteRow", "keyringRouteButton"), rowTexts);
        if (afterPress.isEmpty())
            return;
        m->secrets->clearCalls();
        QVERIFY(h.click("keyringRouteButton"));
        QTRY_COMPARE(row(h, "keyringRouteRow", "keyringRouteButton"), afterPress);
        QVERIFY(m->secrets->calls().contains("unlock"));
    }

    // Last: that the user bound the command stays known for the rest of the process.
    void toggleCommandMeansBoundByTheUser()
    {
        desktop->routeValue = Route::None;
        desktop->setRefusal(voxendo::Status::failure(platform::HotkeyBackend::HotkeyUnavailable, {}));
        m->hotkeys->updateShortcut(HotkeyShortcut::defaultShortcut());
        ViewHarness section;
        QVERIFY(section.loadData(sectionPage, QSize(640, 560)));
        ViewHarness home;
        QVERIFY(home.load(QStringLiteral("HomeView.qml"), QSize(800, 900)));
        QVERIFY(ViewHarness::isShown(home.find("shortcutBanner")));

        m->routes->noteToggleCommand();
        QCOMPARE(row(section, "shortcutRouteRow", "shortcutRouteButton"),
                 (QStringList{"Bound by you: your desktop runs \"" + m->hotkeys->toggleCommand() + "\"", "", ""}));
        QVERIFY(!ViewHarness::isShown(home.find("shortcutBanner")));
        QCOMPARE(m->routes->shortcutProblem(), QString());
    }
};

QTEST_MAIN(TestDesktopRoutes)
#include "tst_desktoproutes.moc"
