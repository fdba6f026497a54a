// TextInjector's own logic with fake platform parts and the in-process clipboard: the fallback
// without synthetic input, the alert, when the restore happens, and overlapping insertions.
// The real X11 paths are in tst_textinjector_x11.
#include "insertion/pastechord.h"
#include "insertion/textinjector.h"
#include "settings_ui/settingswindow.h"
#include "support/capture.h"
#include "support/fakeclipboard.h"
#include "support/fakekeysender.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(voxendo::platform::PasteChord)

using namespace voxendo;
using namespace voxendo::test;
using namespace std::chrono_literals;

namespace {

const QString category = QStringLiteral("com.voxendo.app.TextInjector");

struct Rig
{
    FakeKeySender *keys;
    FakeClipboardFetchWatcher *watcher;
    FakeAlertPresenter *alerts;
    std::unique_ptr<TextInjector> injector;
};

Rig makeRig(TextInjectorTiming timing)
{
    auto keys = std::make_unique<FakeKeySender>();
    auto watcher = std::make_unique<FakeClipboardFetchWatcher>();
    auto alerts = std::make_unique<FakeAlertPresenter>();
    Rig rig{keys.get(), watcher.get(), alerts.get(), nullptr};
    rig.injector = std::make_unique<TextInjector>(std::move(keys), std::move(watcher), std::move(alerts), timing);
    return rig;
}

// The same with an in-memory clipboard and a text typer, for the routes a Wayland session offers.
struct RouteRig
{
    FakeClipboard *clipboard;
    FakeKeySender *keys;
    FakeTextTyper *typer;
    FakeAlertPresenter *alerts;
    std::unique_ptr<TextInjector> injector;
};

RouteRig makeRouteRig(TextInjectorTiming timing, bool withTyper = true)
{
    auto clipboard = std::make_unique<FakeClipboard>();
    auto keys = std::make_unique<FakeKeySender>();
    auto typer = withTyper ? std::make_unique<FakeTextTyper>() : nullptr;
    auto alerts = std::make_unique<FakeAlertPresenter>();
    RouteRig rig{clipboard.get(), keys.get(), typer.get(), alerts.get(), nullptr};
    rig.clipboard->contents = {{QStringLiteral("text/plain"), "the user's clipboard"},
                               {QStringLiteral("image/png"), QByteArray("\x89PNG\0\1", 7)}};
    rig.injector = std::make_unique<TextInjector>(
        TextInjectorPlatform{std::move(clipboard), std::move(keys), nullptr, std::move(typer)}, std::move(alerts), timing);
    return rig;
}

TextInjectorTiming quick()
{
    TextInjectorTiming t;
    t.pasteDelay = 20ms;
    t.restoreDelay = 50ms;
    t.modifierReleaseTimeout = 300ms;
    t.fetchTimeout = 3000ms;
    t.fetchSettle = 20ms;
    return t;
}

QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

class TestTextInjector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("the user's clipboard")); }

    void withoutSyntheticInputTheTextStaysOnTheClipboard()
    {
        LogCapture log;
        Rig rig = makeRig(quick());
        rig.keys->available = voxendo::Status::failure(1, QStringLiteral("not an X11 session"));
        QSignalSpy settings(rig.injector.get(), &TextInjector::permissionSettingsRequested);

        const QString text = QString::fromUtf8("café ").repeated(30); // 150 characters
        rig.injector->injectText(text);
        QCOMPARE(clipboardText(), text);
        QTRY_COMPARE(rig.alerts->alerts.size(), 1);

        const Alert alert = rig.alerts->alerts.first();
        QCOMPARE(alert.messageText, QStringLiteral("Voxendo Cannot Paste Here"));
        QCOMPARE(alert.informativeText,
                 QStringLiteral("This session does not let Voxendo type into other applications, so it cannot paste automatically.\n\n"
                                "Your transcription has been copied to clipboard. Press Ctrl+V to paste.\n\n"
                                "Text: ")
                     + text.left(100));
        QCOMPARE(alert.buttons, (QStringList{"Open Settings", "OK"}));

        // Nothing is pasted and nothing restored later: the text is the user's to paste.
        QTest::qWait(300);
        QCOMPARE(rig.keys->chords, 0);
        QCOMPARE(clipboardText(), text);
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(TextInjector::ownerFormat));

        rig.alerts->answer(1); // OK
        QCOMPARE(settings.size(), 0);
        rig.injector->injectText(QStringLiteral("again"));
        QTRY_COMPARE(rig.alerts->alerts.size(), 2);
        rig.alerts->answer(0); // Open Settings
        QCOMPARE(settings.size(), 1);

        QCOMPARE(log.messages(category).mid(0, 4),
                 (QStringList{"Injecting text (length: 150)", "Accessibility permission: false",
                              "Accessibility permission not granted - text will be copied to clipboard only",
                              "Synthetic input unavailable: not an X11 session"}));
        QVERIFY(log.messages(category).contains("Text copied to clipboard (manual paste required)"));
        QVERIFY(!log.contains(QStringLiteral("café")));
    }

    void alertPreview_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("preview");
        QTest::newRow("empty") << QString() << QStringLiteral("(empty)");
        QTest::newRow("short") << QStringLiteral("hello") << QStringLiteral("hello");
        QTest::newRow("exactly 100") << QString(100, 'a') << QString(100, 'a');
        QTest::newRow("150 cut, no ellipsis") << QString(150, 'b') << QString(100, 'b');
        // Characters as the user sees them: an emoji with a skin tone is one, never cut in half.
        const QString thumbs = QString::fromUtf8("👍🏽");
        QTest::newRow("emoji") << thumbs.repeated(120) << thumbs.repeated(100);
        QTest::newRow("emoji across the cut") << QString(99, 'c') + thumbs + "d"
                                              << QString(99, 'c') + thumbs;
    }
    void alertPreview()
    {
        QFETCH(QString, text);
        QFETCH(QString, preview);
        QCOMPARE(TextInjector::alertPreview(text), preview);
    }

    void logsTheSequenceWithoutTheText()
    {
        LogCapture log;
        Rig rig = makeRig(quick());
        rig.watcher->available = voxendo::Status::failure(1, QStringLiteral("none"));
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QString::fromUtf8("👍🏽 secret words"));
        QVERIFY(finished.wait());
        QCOMPARE(log.messages(category),
                 (QStringList{"Injecting text (length: 14)", "Accessibility permission: true",
                              "Text copied to clipboard", "Paste simulated"}));
        QVERIFY(!log.contains(QStringLiteral("secret words")));
        QCOMPARE(clipboardText(), QStringLiteral("the user's clipboard"));
    }

    void restoreWaitsUntilTheTargetFetchedTheText()
    {
        TextInjectorTiming timing = quick();
        timing.fetchTimeout = 5000ms;
        Rig rig = makeRig(timing);
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("dictated"));
        QTRY_COMPARE(rig.keys->chords, 1);

        // Well past the restore delay, a target that has only looked at the offered formats has
        // not taken the text yet: the transcript must still be there for it.
        rig.watcher->fetch(QStringLiteral("TARGETS"));
        QTest::qWait(400);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(clipboardText(), QStringLiteral("dictated"));

        rig.watcher->fetch(QStringLiteral("UTF8_STRING"));
        QVERIFY(finished.wait(2000));
        QCOMPARE(clipboardText(), QStringLiteral("the user's clipboard"));
    }

    void restoreGivesUpOnATargetThatNeverFetches()
    {
        TextInjectorTiming timing = quick();
        timing.fetchTimeout = 600ms;
        Rig rig = makeRig(timing);
        QElapsedTimer sinceChord;
        rig.keys->onChord = [&sinceChord] { sinceChord.start(); };
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("dictated"));
        QVERIFY(finished.wait(20000));
        // It waited for the target's read as long as it was told to, however busy the machine.
        QVERIFY(sinceChord.isValid());
        QVERIFY2(sinceChord.elapsed() >= 550, qPrintable(QString::number(sinceChord.elapsed())));
        QCOMPARE(clipboardText(), QStringLiteral("the user's clipboard"));
    }

    void fetchesBeforeTheChordDoNotCount()
    {
        // Clipboard managers read every new clipboard at once; that is not the paste.
        TextInjectorTiming timing = quick();
        timing.pasteDelay = 100ms;
        timing.fetchTimeout = 5000ms;
        Rig rig = makeRig(timing);
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("dictated"));
        rig.watcher->fetch(QStringLiteral("UTF8_STRING"));
        QTRY_COMPARE(rig.keys->chords, 1);
        QTest::qWait(300);
        QCOMPARE(finished.size(), 0);
        rig.watcher->fetch(QStringLiteral("UTF8_STRING"));
        QVERIFY(finished.wait(2000));
    }

    void overlappingInsertionsKeepTheUsersClipboard()
    {
        Rig rig = makeRig(quick());
        rig.watcher->available = voxendo::Status::failure(1, QStringLiteral("none"));
        QStringList pasted;
        rig.keys->onChord = [&] { pasted.append(clipboardText()); };
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);

        rig.injector->injectText(QStringLiteral("first"));
        rig.injector->injectText(QStringLiteral("second"));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(pasted, (QStringList{"first", "second"}));
        QCOMPARE(clipboardText(), QStringLiteral("the user's clipboard"));
    }

    // The focused window's names (as X11 WM_CLASS or a Wayland app id give them) and the user's
    // additions decide the chord; everything unknown keeps Ctrl+V.
    void chordFollowsTheFocusedWindow_data()
    {
        using platform::PasteChord;
        QTest::addColumn<QStringList>("window");
        QTest::addColumn<QString>("userEntries");
        QTest::addColumn<PasteChord>("chord");
        const QString none;
        QTest::newRow("Qt field") << QStringList{"voxendo_pastetarget", "voxendo_pastetarget"} << none << PasteChord::ControlV;
        QTest::newRow("nothing known") << QStringList{} << none << PasteChord::ControlV;
        QTest::newRow("browser") << QStringList{"Navigator", "firefox"} << none << PasteChord::ControlV;
        QTest::newRow("xfce4-terminal X11") << QStringList{"xfce4-terminal", "Xfce4-terminal"} << none << PasteChord::ControlShiftV;
        QTest::newRow("gnome-terminal X11") << QStringList{"gnome-terminal-server", "Gnome-terminal"} << none << PasteChord::ControlShiftV;
        QTest::newRow("gnome-terminal app id") << QStringList{"org.gnome.Terminal"} << none << PasteChord::ControlShiftV;
        QTest::newRow("konsole app id") << QStringList{"org.kde.konsole"} << none << PasteChord::ControlShiftV;
        QTest::newRow("alacritty X11") << QStringList{"Alacritty", "Alacritty"} << none << PasteChord::ControlShiftV;
        QTest::newRow("foot app id") << QStringList{"foot"} << none << PasteChord::ControlShiftV;
        QTest::newRow("st instance only") << QStringList{"st-256color", "St"} << none << PasteChord::ControlShiftV;
        QTest::newRow("xterm") << QStringList{"xterm", "XTerm"} << none << PasteChord::ShiftInsert;
        QTest::newRow("GNOME Console") << QStringList{"org.gnome.Console"} << none << PasteChord::ControlShiftV;
        // Only whole names count: a window class that merely contains a terminal's name is not one.
        QTest::newRow("no substring match") << QStringList{"stacer", "Stacer"} << none << PasteChord::ControlV;
        QTest::newRow("user class") << QStringList{"myterm", "MyTerm"} << "MyTerm" << PasteChord::ControlShiftV;
        QTest::newRow("user list, spaces and case") << QStringList{"cool-retro-term"} << " foo ;Cool-Retro-Term,bar"
                                                    << PasteChord::ControlShiftV;
        QTest::newRow("user shift+insert") << QStringList{"oldterm"} << "oldterm = Shift+Insert" << PasteChord::ShiftInsert;
        QTest::newRow("user overrides table") << QStringList{"kitty"} << "kitty=shift+ins" << PasteChord::ShiftInsert;
        QTest::newRow("user takes one off") << QStringList{"kitty"} << "kitty=ctrl+v" << PasteChord::ControlV;
        QTest::newRow("unreadable entry ignored") << QStringList{"kitty"} << "kitty=alt+f4, =x" << PasteChord::ControlShiftV;
        QTest::newRow("user entry elsewhere") << QStringList{"gedit"} << "myterm" << PasteChord::ControlV;
    }
    void chordFollowsTheFocusedWindow()
    {
        QFETCH(QStringList, window);
        QFETCH(QString, userEntries);
        QFETCH(platform::PasteChord, chord);
        QCOMPARE(PasteChords::forWindow(window, userEntries), chord);

        // The injector asks at the paste, and reads the user's entries then.
        Rig rig = makeRig(quick());
        rig.keys->focusedClasses = window;
        QString entries;
        rig.injector->setUserTerminals([&] { return entries; });
        entries = userEntries;
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("text"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.keys->chordsPosted, QList<platform::PasteChord>{chord});
    }

    void senderWithoutTheTerminalChordFallsBackToCtrlV()
    {
        Rig rig = makeRig(quick());
        rig.keys->focusedClasses = {QStringLiteral("foot")};
        rig.keys->controlVOnly = true;
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("text"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(rig.keys->chordsPosted, QList<platform::PasteChord>{platform::PasteChord::ControlV});
    }

    void chordWaitsForModifiersToBeReleased_data()
    {
        QTest::addColumn<int>("heldPolls");
        QTest::addColumn<bool>("releasedInTime");
        QTest::newRow("released") << 5 << true;
        QTest::newRow("held past the bound") << 100000 << false;
    }
    void chordWaitsForModifiersToBeReleased()
    {
        QFETCH(int, heldPolls);
        QFETCH(bool, releasedInTime);
        Rig rig = makeRig(quick());
        rig.keys->held = Qt::AltModifier;
        rig.keys->modifiersHeldFor = heldPolls;
        int pollsAtChord = -1;
        rig.keys->onChord = [&] { pollsAtChord = rig.keys->modifierPolls; };
        rig.injector->injectText(QStringLiteral("text"));
        QTRY_COMPARE(rig.keys->chords, 1);
        if (releasedInTime)
            QCOMPARE(pollsAtChord, heldPolls + 1); // the first poll that saw no modifier
        else
            QVERIFY(rig.keys->modifiersHeldFor > 0); // the bound, not a release, let it through
    }

    void routeFollowsWhatTheSessionOffers_data()
    {
        QTest::addColumn<bool>("keysWork");
        QTest::addColumn<bool>("clipboardWorks");
        QTest::addColumn<int>("typer"); // 0 none, 1 can type, 2 cannot
        QTest::addColumn<QString>("route");
        QTest::newRow("X11, wlroots, KWin: paste") << true << true << 0 << "paste";
        QTest::newRow("paste wins over typing") << true << true << 1 << "paste";
        QTest::newRow("GNOME: no clipboard, typing") << true << false << 1 << "type";
        QTest::newRow("no keys, typing") << false << false << 1 << "type";
        QTest::newRow("no clipboard, no typer") << true << false << 0 << "fallback";
        QTest::newRow("no keys, typer unavailable") << false << true << 2 << "fallback";
    }
    void routeFollowsWhatTheSessionOffers()
    {
        QFETCH(bool, keysWork);
        QFETCH(bool, clipboardWorks);
        QFETCH(int, typer);
        QFETCH(QString, route);
        LogCapture log;
        RouteRig rig = makeRouteRig(quick(), typer != 0);
        const platform::ClipboardContents before = rig.clipboard->contents;
        if (!keysWork)
            rig.keys->available = voxendo::Status::failure(1, QStringLiteral("no keys"));
        if (typer == 2)
            rig.typer->available = voxendo::Status::failure(1, QStringLiteral("no portal"));
        if (!clipboardWorks)
            rig.clipboard->available = voxendo::Status::failure(1, QStringLiteral("no data-control"));
        QStringList clipboardAtChord;
        rig.keys->onChord = [&] { clipboardAtChord.append(rig.clipboard->text()); };
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);

        const QString text = QString::fromUtf8("naïve café — 東京");
        rig.injector->injectText(text);

        if (route == "paste") {
            QVERIFY(finished.wait(5000));
            QCOMPARE(clipboardAtChord, QStringList{text});
            QCOMPARE(rig.clipboard->contents, before);
            QVERIFY(!rig.typer || rig.typer->typed.isEmpty());
        } else if (route == "type") {
            QVERIFY(finished.wait(5000));
            QCOMPARE(rig.typer->typed, QStringList{text});
            QCOMPARE(rig.keys->chords, 0);
            QCOMPARE(rig.clipboard->writes, 0); // the user's clipboard is never touched
            QCOMPARE(rig.alerts->alerts.size(), 0);
        } else {
            QTRY_COMPARE(rig.alerts->alerts.size(), 1);
            QCOMPARE(rig.keys->chords, 0);
            QVERIFY(log.messages(category).contains("Accessibility permission: false"));
        }
        QVERIFY(!log.contains(QStringLiteral("café")));
    }

    // A failed typing says what went wrong and where the text is. Where only the focused
    // application may use the clipboard, nothing claims it was copied: the alert offers the copy,
    // which works once the alert has the focus.
    void failedTypingFallsBackWithAClearAlert_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("clipboardUsable");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("buttons");

        const QString denied = platform::consentDeniedMessage();
        const QString layout = QStringLiteral("Your keyboard layout has no key");
        QTest::newRow("refused, focus-only clipboard")
            << int(platform::TextTyper::Denied) << false << "Voxendo Was Not Allowed to Type" << denied
            << QStringList{"Copy Text", "OK"};
        QTest::newRow("refused, clipboard usable")
            << int(platform::TextTyper::Denied) << true << "Voxendo Was Not Allowed to Type" << denied
            << QStringList{"OK"};
        QTest::newRow("layout lacks a character")
            << int(platform::TextTyper::Untypable) << false << "Voxendo Cannot Type This Text" << layout
            << QStringList{"Copy Text", "OK"};
        QTest::newRow("cut off")
            << int(platform::TextTyper::Interrupted) << false << "Voxendo Could Not Finish Typing"
            << "The desktop stopped accepting key presses" << QStringList{"Copy Text", "OK"};
    }
    void failedTypingFallsBackWithAClearAlert()
    {
        QFETCH(int, error);
        QFETCH(bool, clipboardUsable);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        QFETCH(QStringList, buttons);

        LogCapture log;
        RouteRig rig = makeRouteRig(quick());
        // Typing is chosen over pasting when the clipboard is out of reach; here the keys are.
        rig.keys->available = voxendo::Status::failure(1, QStringLiteral("no key sender"));
        if (!clipboardUsable)
            rig.clipboard->available = voxendo::Status::failure(1, QStringLiteral("focus only"));
        rig.typer->result = voxendo::Status::failure(error, QStringLiteral("typer's own words"));
        rig.typer->consentPending = error == platform::TextTyper::Denied;
        QSignalSpy consent(rig.injector.get(), &TextInjector::typingConsentNeeded);
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);

        const QString text = QStringLiteral("dictated words");
        rig.injector->injectText(text);
        QVERIFY(finished.wait(5000));
        QCOMPARE(consent.size(), rig.typer->result.code == platform::TextTyper::Denied ? 1 : 0);
        QTRY_COMPARE(rig.alerts->alerts.size(), 1);
        const Alert alert = rig.alerts->alerts.first();
        QCOMPARE(alert.messageText, title);
        QVERIFY2(alert.informativeText.startsWith(reason), qPrintable(alert.informativeText));
        QVERIFY(!alert.informativeText.contains(QLatin1String("This session does not let")));
        QVERIFY(alert.informativeText.endsWith(QStringLiteral("Text: ") + text));
        QCOMPARE(alert.buttons, buttons);
        QVERIFY(log.messages(category).contains("Typing unavailable: typer's own words"));

        if (clipboardUsable) {
            QVERIFY(alert.informativeText.contains(QLatin1String("has been copied to clipboard")));
            QCOMPARE(rig.clipboard->text(), text);
            return;
        }
        QVERIFY(!alert.informativeText.contains(QLatin1String("copied")));
        QCOMPARE(rig.clipboard->writes, 0);
        // Choosing Copy Text: the alert has the focus now, so the clipboard takes the text.
        rig.clipboard->available = voxendo::Status::success();
        rig.alerts->answer(0);
        QCOMPARE(rig.clipboard->text(), text);
    }

    void refusedTypingLeavesTheTextOnTheClipboard()
    {
        LogCapture log;
        RouteRig rig = makeRouteRig(quick());
        rig.clipboard->available = voxendo::Status::failure(1, QStringLiteral("no data-control"));
        rig.typer->result = voxendo::Status::failure(platform::TextTyper::Denied, platform::consentDeniedMessage());
        rig.typer->consentPending = true;
        QSignalSpy consent(rig.injector.get(), &TextInjector::typingConsentNeeded);
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);

        rig.injector->injectText(QStringLiteral("dictated"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(consent.size(), 1);
        QTRY_COMPARE(rig.alerts->alerts.size(), 1);
        QCOMPARE(rig.alerts->alerts.first().messageText, QStringLiteral("Voxendo Was Not Allowed to Type"));
        QVERIFY(log.messages(category).contains("Typing unavailable: " + platform::consentDeniedMessage()));
        // "If possible": the session's clipboard came back meanwhile, so the text is on it.
        rig.clipboard->available = voxendo::Status::success();
        rig.injector->injectText(QStringLiteral("again"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(rig.keys->chords, 1);
    }

    // The desktop's permission dialog is preceded by a notice saying why, which leaves the focus
    // where the text is to go and goes away once the typing is over.
    void consentNoticeExplainsBeforeTheDesktopAsks()
    {
        RouteRig rig = makeRouteRig(quick());
        rig.clipboard->available = voxendo::Status::failure(1, QStringLiteral("no data-control"));
        rig.typer->consentPending = true;
        SettingsWindow window;
        window.follow(*rig.injector);
        QString shownWhenTyping;
        rig.typer->onType = [&] {
            if (window.typingConsentNotice() && window.typingConsentNotice()->isVisible())
                shownWhenTyping = window.typingConsentNotice()->informativeText();
        };
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);

        rig.injector->injectText(QStringLiteral("first"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(shownWhenTyping, platform::consentExplanation());
        QTRY_VERIFY(!window.typingConsentNotice());
        QVERIFY(!window.isVisible()); // the settings window itself stays closed

        // Consent given: the next text needs no notice.
        shownWhenTyping.clear();
        rig.injector->injectText(QStringLiteral("second"));
        QVERIFY(finished.wait(5000));
        QVERIFY(shownWhenTyping.isEmpty());
        QVERIFY(!window.typingConsentNotice());
        QCOMPARE(rig.typer->typed, (QStringList{"first", "second"}));
    }

    void typedInsertionsQueueInOrder()
    {
        RouteRig rig = makeRouteRig(quick());
        rig.clipboard->available = voxendo::Status::failure(1, QStringLiteral("no data-control"));
        QSignalSpy finished(rig.injector.get(), &TextInjector::insertionFinished);
        rig.injector->injectText(QStringLiteral("first"));
        rig.injector->injectText(QStringLiteral("second"));
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(rig.typer->typed, (QStringList{"first", "second"}));
    }

    void unknownModifiersGetAFixedMomentToBeReleased()
    {
        // A Wayland key sender cannot see the keyboard: the chord waits the settle time, however
        // fast the rest is.
        TextInjectorTiming timing = quick();
        timing.pasteDelay = 0ms;
        timing.unknownModifierSettle = 400ms;
        RouteRig rig = makeRouteRig(timing);
        rig.keys->modifiersUnknown = true;
        QElapsedTimer sinceInject;
        qint64 atChord = -1;
        rig.keys->onChord = [&] { atChord = sinceInject.elapsed(); };
        sinceInject.start();
        rig.injector->injectText(QStringLiteral("text"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.keys->chords, 1, 10000);
        QVERIFY2(atChord >= 390, qPrintable(QString::number(atChord)));
    }
};

QTEST_MAIN(TestTextInjector)
#include "tst_textinjector.moc"
