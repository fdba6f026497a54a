// The window in the reader's language: the built-in catalogue is found for the desktop's locale,
// every tab shows German texts with none cut off (screenshots home-de.png, account-de.png and
// settings-de.png for review), and what scripts and logs read stays English.
#include "app/translations.h"
#include "dictation/appstate.h"
#include "settings_ui/keyringstatus.h"
#include "settings_ui/settingswindow.h"
#include "shortcut/hotkeymanager.h"
#include "shortcut/hotkeyshortcut.h"
#include "platform/audioinput.h"
#include "platform/secretstore.h"
#include "uiharness.h"

#include <QDir>
#include <QApplication>
#include <QProcess>
#include <QTextStream>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

bool isShownText(QQuickItem *item)
{
    return item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty();
}

// Every visible text item under `item`, with what it shows.
void collectTexts(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible() || item->opacity() == 0)
        return;
    if (isShownText(item))
        out << item;
    for (QQuickItem *child : item->childItems())
        collectTexts(child, out);
}

QStringList shownTexts(QQuickItem *root)
{
    QList<QQuickItem *> items;
    collectTexts(root, items);
    QStringList texts;
    for (QQuickItem *item : items)
        texts << item->property("text").toString();
    return texts;
}

// The first ancestor of `item` (with a size) that the item sticks out of sideways, or null. A
// text wider than its card is drawn across the card's edge or clipped by it.
QQuickItem *outgrownAncestor(QQuickItem *item)
{
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->width() <= 0)
            continue;
        const QRectF bounds = ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height()));
        if (box.left() < bounds.left() - 1 || box.right() > bounds.right() + 1)
            return ancestor;
    }
    return nullptr;
}

// Texts that do not fit their box (elided, wider or taller than it) or stick out of what holds
// them, up to the window.
QStringList cutOffTexts(QQuickWindow *window)
{
    QList<QQuickItem *> items;
    collectTexts(window->contentItem(), items);
    QStringList found;
    for (QQuickItem *item : items) {
        const QString text = item->property("text").toString();
        const qreal contentWidth = item->property("contentWidth").toReal();
        const qreal contentHeight = item->property("contentHeight").toReal();
        const QRectF inWindow = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QString why;
        if (item->property("truncated").toBool())
            why = QStringLiteral("elided");
        else if (contentWidth > item->width() + 1)
            why = QStringLiteral("%1 px wide in %2 px").arg(contentWidth).arg(item->width());
        else if (contentHeight > item->height() + 1)
            why = QStringLiteral("%1 px tall in %2 px").arg(contentHeight).arg(item->height());
        else if (inWindow.right() > window->width() + 1 || inWindow.left() < -1)
            why = QStringLiteral("past the window's edge");
        else if (QQuickItem *outgrown = outgrownAncestor(item))
            why = QStringLiteral("wider than its %1 \"%2\"")
                      .arg(QString::fromLatin1(outgrown->metaObject()->className()), outgrown->objectName());
        if (!why.isEmpty())
            found << QStringLiteral("\"%1\" (%2)").arg(text.left(60), why);
    }
    return found;
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        prepareUiTest();
        QVERIFY(QDir().mkpath(QStringLiteral(VOXENDO_SCREENSHOT_DIR)));
        m = &UiManagers::install();
    }

    void init() { m->reset(); }

    void cleanup()
    {
        Translations::install(QLocale(QLocale::English, QLocale::UnitedStates));
        m->fakeHotkeys->setRefusal(std::nullopt);
    }

    // The catalogue is built into the binary and chosen by language, whatever the region; a
    // language Voxendo has no catalogue for leaves the English texts.
    void catalogueFollowsTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("settings");
        QTest::newRow("German, Germany") << QLocale(QLocale::German, QLocale::Germany) << true << "Einstellungen";
        QTest::newRow("German, Austria") << QLocale(QLocale::German, QLocale::Austria) << true << "Einstellungen";
        QTest::newRow("German, Switzerland") << QLocale(QLocale::German, QLocale::Switzerland) << true
                                             << "Einstellungen";
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedKingdom) << false << "Settings";
        QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << false << "Settings";
        QTest::newRow("C") << QLocale::c() << false << "Settings";
    }

    void catalogueFollowsTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, found);
        QFETCH(QString, settings);
        // German first, so a row that finds nothing must also drop what was installed before.
        QVERIFY(Translations::install(QLocale(QLocale::German)));
        QCOMPARE(Translations::install(locale), found);
        QCOMPARE(QCoreApplication::translate("MainSettingsView", "Settings"), settings);
    }

    // What a person sets in the desktop session picks the language, in the order the desktop
    // tries them: LANGUAGE's list first, then LC_ALL, LC_MESSAGES, LANG. The test's own process
    // is pinned to English, so a child process is started with each environment.
    void desktopSessionPicksTheLanguage_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("settings");
        QTest::newRow("LANGUAGE") << QStringList{"LANGUAGE=de"} << "Einstellungen";
        QTest::newRow("LANGUAGE list, first has none") << QStringList{"LANGUAGE=fr_FR:de_DE:en"} << "Einstellungen";
        QTest::newRow("LANGUAGE before LANG") << QStringList{"LANGUAGE=en", "LANG=de_DE.UTF-8"} << "Settings";
        QTest::newRow("LC_ALL") << QStringList{"LC_ALL=de_CH.UTF-8"} << "Einstellungen";
        QTest::newRow("LC_MESSAGES") << QStringList{"LC_MESSAGES=de_DE.UTF-8", "LANG=en_US.UTF-8"} << "Einstellungen";
        QTest::newRow("LANG") << QStringList{"LANG=de_AT.UTF-8"} << "Einstellungen";
        QTest::newRow("English") << QStringList{"LANG=en_GB.UTF-8"} << "Settings";
        QTest::newRow("no catalogue") << QStringList{"LANG=ja_JP.UTF-8"} << "Settings";
        QTest::newRow("C") << QStringList{"LC_ALL=C"} << "Settings";
    }

    void desktopSessionPicksTheLanguage()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, settings);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QString::fromLatin1(name));
        for (const QString &assignment : environment)
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-translation")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), settings);
    }

    // Keys as a German desktop prints them in the window and in messages; the English names stay
    // for the console line, the log and the desktop's own shortcut settings.
    void keyNamesInTheReadersLanguage_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("default") << 49u << quint32(HotkeyShortcut::optionKey) << "Alt + Space" << "Alt + Leertaste";
        QTest::newRow("every modifier")
            << 2u
            << quint32(HotkeyShortcut::controlKey | HotkeyShortcut::optionKey | HotkeyShortcut::shiftKey
                       | HotkeyShortcut::cmdKey)
            << "Ctrl + Alt + Shift + Super + D" << "Strg + Alt + Umschalt + Super + D";
        QTest::newRow("named key") << 116u << quint32(HotkeyShortcut::controlKey) << "Ctrl + Page Up"
                                   << "Strg + Bild auf";
        QTest::newRow("home key") << 115u << quint32(HotkeyShortcut::shiftKey) << "Shift + Home" << "Umschalt + Pos1";
        QTest::newRow("function key") << 122u << quint32(HotkeyShortcut::cmdKey) << "Super + F1" << "Super + F1";
    }

    void keyNamesInTheReadersLanguage()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, modifiers);
        QFETCH(QString, english);
        QFETCH(QString, german);
        const HotkeyShortcut shortcut{keyCode, modifiers};
        QCOMPARE(shortcut.shownString(), english);
        QVERIFY(Translations::install(QLocale(QLocale::German)));
        QCOMPARE(shortcut.shownString(), german);
        QCOMPARE(shortcut.displayString(), english);
    }

    // The controller's status is read by `voxendo status` and stays English; Home shows it, and
    // the controller's messages, in German.
    void homeShowsTheControllersTextsInGerman()
    {
        QVERIFY(Translations::install(QLocale(QLocale::German)));
        SettingsWindow window;
        m->auth.set("isAuthenticated", true);
        window.showAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        QTRY_COMPARE(m->appState->statusText(), AppState::StatusReady);
        QTRY_COMPARE(text(findItem(window.rootItem(), "statusText", true)), QStringLiteral("Bereit"));

        m->appState->setLastError(AppState::MessageNoMicrophone);
        QTRY_COMPARE(text(findItem(window.rootItem(), "errorText", true)),
                     QStringLiteral("Kein Mikrofon verfügbar. Schließen Sie eines an oder wählen Sie einen Eingang "
                                    "in Ihren Audio-Einstellungen."));
        // A message that is not one of the controller's own is shown as it came.
        m->appState->setLastError(QStringLiteral("Transcription failed: the server did not answer."));
        QTRY_COMPARE(text(findItem(window.rootItem(), "errorText", true)),
                     QStringLiteral("Transcription failed: the server did not answer."));
    }

    // Each tab in German and in English, as it first shows and with everything going wrong at
    // once (the longest texts: banners, advice and their buttons): the German texts are shown,
    // none is cut off.
    void tabs_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("screenshot");
        const QLocale german(QLocale::German);
        const QLocale english(QLocale::English);
        QTest::newRow("de home") << german << "home" << "signed out"
                                 << QStringList{"Anmeldung erforderlich", "So funktioniert es",
                                                "Alt + Leertaste startet die Aufnahme", "Start"}
                                 << "home-de";
        QTest::newRow("de account") << german << "account" << "signed out"
                                    << QStringList{"Anmelden", "Noch kein Konto? Registrieren", "Konto"}
                                    << "account-de";
        QTest::newRow("de settings") << german << "settings" << "signed in"
                                     << QStringList{"Sprache der Transkription", "Aufnahme starten/beenden",
                                                    "Bei der Anmeldung starten", "So arbeitet Voxendo auf diesem Desktop",
                                                    "Leertaste"}
                                     << "settings-de";
        QTest::newRow("de account signed in") << german << "account" << "signed in"
                                              << QStringList{"Angemeldet", "Abmelden"} << QString();
        QTest::newRow("de home troubled") << german << "home" << "troubled"
                                          << QStringList{"Verbindung zu Voxendo wird hergestellt\u00a0…", "Erneut versuchen",
                                                         "Tastenkürzel nicht aktiv", "Verwerfen"}
                                          << "home-troubled-de";
        QTest::newRow("de account troubled") << german << "account" << "troubled"
                                             << QStringList{"Verbindung wird hergestellt\u00a0…", "Erneut versuchen"}
                                             << "account-troubled-de";
        QTest::newRow("de settings troubled") << german << "settings" << "troubled"
                                              << QStringList{"Erneut fragen", "Sound-Server läuft nicht",
                                                             "Nicht verfügbar"}
                                              << "settings-troubled-de";
        QTest::newRow("en home") << english << "home" << "signed out" << QStringList{"How to Use"} << QString();
        QTest::newRow("en account") << english << "account" << "signed out" << QStringList{"Sign In"} << QString();
        QTest::newRow("en settings") << english << "settings" << "signed in" << QStringList{"Start at login"}
                                     << QString();
        QTest::newRow("en home troubled") << english << "home" << "troubled" << QStringList{"Dismiss"} << QString();
        QTest::newRow("en settings troubled") << english << "settings" << "troubled" << QStringList{"Ask Again"}
                                              << QString();
    }

    void tabs()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, tab);
        QFETCH(QString, state);
        QFETCH(QStringList, expected);
        QFETCH(QString, screenshot);
        Translations::install(locale);

        if (state == QLatin1String("signed in")) {
            m->auth.set("isAuthenticated", true);
            m->auth.set("userEmail", QStringLiteral("ada@example.com"));
        } else if (state == QLatin1String("troubled")) {
            m->auth.set("serviceProblem", QCoreApplication::translate(
                                              "voxendo::AuthManager",
                                              "Voxendo cannot reach its service. It keeps trying and will connect "
                                              "as soon as the service answers."));
            m->auth.set("updateRequired", true);
            m->fakeHotkeys->setRefusal(voxendo::Status::failure(10, QStringLiteral("BadAccess")));
            m->hotkeys->updateShortcut(HotkeyShortcut{2, HotkeyShortcut::optionKey | HotkeyShortcut::shiftKey});
            m->appState->setLastError(AppState::MessageKeyUnreadable);
            m->paste = {QStringLiteral("Typing through the RemoteDesktop portal (GNOME)"), {}, true};
            m->microphone = Result<QString>::failure(voxendo::Status::failure(platform::kNoSoundServer,
                                                                              QStringLiteral("gone")));
            m->secrets->failCopy(platform::SecretStatus::unavailable);
            m->keyring->refresh();
        }

        SettingsWindow window;
        window.showAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(window.window()));
        window.rootItem()->setProperty("selectedTab", tab);
        // The whole tab at once, so every text can be seen (and checked) without scrolling.
        window.window()->resize(window.window()->width(), 1500);
        for (const QString &text : expected)
            QTRY_VERIFY2(shownTexts(window.window()->contentItem()).contains(text), qPrintable(text));
        QTRY_COMPARE(window.rootItem()->height(), 1500);

        // Grabbing lays out and draws the scene as shown, so the sizes checked are the drawn ones.
        const QImage image = window.window()->grabWindow();
        QVERIFY(!image.isNull());
        if (!screenshot.isEmpty())
            QVERIFY(image.save(QStringLiteral(VOXENDO_SCREENSHOT_DIR "/") + screenshot + QStringLiteral(".png")));
        const QStringList cut = cutOffTexts(window.window());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("\n"))));
    }
};

int main(int argc, char *argv[])
{
    // The child of desktopSessionPicksTheLanguage: what the desktop's locale installs, as the
    // application does at start-up.
    if (argc == 2 && qstrcmp(argv[1], "--print-translation") == 0) {
        QCoreApplication app(argc, argv);
        Translations::install();
        QTextStream(stdout) << QCoreApplication::translate("MainSettingsView", "Settings") << '\n';
        return 0;
    }
    QApplication app(argc, argv); // as QTEST_MAIN makes it: the window may show message boxes
    TestTranslations test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_translations.moc"
