// The RemoteDesktop portal client against a fake portal on the session bus: the request/response
// dance, one consent per session, refusals, a session the desktop closes, and the exact keysyms.
#include "platform/wayland/remotedesktop.h"
#include "support/fakeremotedesktopportal.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

using namespace voxendo;
using namespace voxendo::platform;
using namespace voxendo::platform::wayland;
using voxendo::test::FakeRemoteDesktopPortal;

namespace {

using Events = QList<KeysymEvent>;

Events taps(const QList<quint32> &keysyms)
{
    Events out;
    for (quint32 k : keysyms)
        out += {{k, true}, {k, false}};
    return out;
}

// Readable on failure: "0x6e+ 0x6e-" for a tap of n.
QString describe(const Events &events)
{
    QStringList out;
    for (const KeysymEvent &e : events)
        out.append(QStringLiteral("0x%1%2").arg(e.keysym, 0, 16).arg(e.pressed ? '+' : '-'));
    return out.join(' ');
}

QString recorded(const FakeRemoteDesktopPortal &portal)
{
    Events out;
    for (const auto &key : portal.keys)
        out.append({key.keysym, key.pressed});
    return describe(out);
}

// The keymap a compositor would send for these layouts (comma-separated, as in XKB_DEFAULT_LAYOUT).
QByteArray keymapFor(const char *layouts)
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layouts, nullptr, nullptr};
    xkb_keymap *keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    QByteArray text;
    if (keymap) {
        char *buffer = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = buffer;
        free(buffer);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// The fake portal has no keyboard behind it: without a keymap given, none is checked.
Result<QByteArray> noKeymap()
{
    return Result<QByteArray>::failure(Status::failure(1, QStringLiteral("no keymap in this test")));
}

// Waits for a done(Status) callback.
struct Outcome
{
    std::optional<Status> status;
    std::function<void(Status)> callback()
    {
        return [this](Status s) {
            QVERIFY2(!status, "done called twice");
            status = std::move(s);
        };
    }
    bool wait() { return QTest::qWaitFor([this] { return status.has_value(); }, 20000); }
};

} // namespace


class TestRemoteDesktop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeRemoteDesktopPortal> fake;
    QString storedToken;

    RemoteDesktopPortal::Options options(bool asksUser = true)
    {
        RemoteDesktopPortal::Options o;
        o.service = QString::fromLatin1(FakeRemoteDesktopPortal::kService);
        o.startAsksUser = asksUser;
        o.pauseAfterReleaseMs = 1;
        o.loadRestoreToken = [this] { return storedToken; };
        o.saveRestoreToken = [this](const QString &token) { storedToken = token; };
        return o;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "no D-Bus session bus: run the tests in scripts/test-session.sh");
        fake = std::make_unique<FakeRemoteDesktopPortal>();
        QVERIFY2(fake->isRegistered(), "the fake portal could not take its name on the session bus");
        storedToken.clear();
    }
    void cleanup() { fake.reset(); }

    void keysymsForText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Events>("expected");
        QTest::addColumn<int>("error");

        // Latin-1 letters are their own keysyms, typographic ones have legacy keysyms, the rest
        // are Unicode keysyms (0x01000000 + code point).
        QTest::newRow("accents, dash, CJK")
            << QStringLiteral("naïve café — 東京")
            << taps({'n', 'a', 0xef, 'v', 'e', ' ', 'c', 'a', 'f', 0xe9, ' ', XKB_KEY_emdash, ' ', 0x1006771,
                     0x1004eac})
            << 0;
        QTest::newRow("capitals keep their keysym") << QStringLiteral("Ab") << taps({'A', 'b'}) << 0;
        QTest::newRow("line break is Return, tab is Tab")
            << QStringLiteral("a\nb\tc") << taps({'a', XKB_KEY_Return, 'b', XKB_KEY_Tab, 'c'}) << 0;
        QTest::newRow("beyond the BMP") << QStringLiteral("ok 👍") << taps({'o', 'k', ' ', 0x101f44d}) << 0;
        QTest::newRow("empty") << QString() << Events() << 0;
        QTest::newRow("Windows line break is one Return") << QStringLiteral("a\r\nb") << taps({'a', XKB_KEY_Return, 'b'}) << 0;
        QTest::newRow("control character") << QStringLiteral("ok\x01") << Events() << int(TextTyper::Untypable);
        // xkbcommon has keysyms for these, but they would edit the field instead of typing.
        QTest::newRow("backspace") << QStringLiteral("ok\b") << Events() << int(TextTyper::Untypable);
        QTest::newRow("escape") << QStringLiteral("\x1b") << Events() << int(TextTyper::Untypable);
        QTest::newRow("delete") << QStringLiteral("\x7f") << Events() << int(TextTyper::Untypable);
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << Events() << int(TextTyper::Untypable);
    }
    void keysymsForText()
    {
        QFETCH(QString, text);
        QFETCH(Events, expected);
        QFETCH(int, error);
        const auto events = keysymEventsForText(text);
        QCOMPARE(events.status.code, error);
        if (error == 0)
            QCOMPARE(describe(*events.value), describe(expected));
        else
            QVERIFY(events.status.message.contains(QLatin1String("cannot be typed")));
    }

    // What GNOME sees: the first text asks once, then the session is reused; the keysyms arrive
    // exactly, after the one-off Shift tap that wakes a new session.
    void typesThroughOneSessionWithOneConsent()
    {
        RemoteDesktopPortal portal(options(true));
        RemoteDesktopTextTyper typer(portal, noKeymap);
        int notices = 0;
        QStringList methodsAtNotice;
        typer.setConsentNotice([&] {
            ++notices;
            methodsAtNotice = fake->methods;
        });
        QVERIFY(typer.canType().ok());
        QVERIFY(typer.needsConsent());

        const QString phrase = QStringLiteral("naïve café — 東京");
        Outcome first, second;
        typer.typeText(phrase, first.callback());
        typer.typeText(QStringLiteral("!"), second.callback()); // queued behind the first
        QVERIFY(!first.status); // never answered from inside the call
        QVERIFY(first.wait());
        QVERIFY(second.wait());
        QVERIFY2(first.status->ok(), qPrintable(first.status->message));
        QVERIFY2(second.status->ok(), qPrintable(second.status->message));

        QCOMPARE(notices, 1);
        // The window speaks before the request that brings up the dialog, not after.
        QCOMPARE(methodsAtNotice, (QStringList{"GetAll", "CreateSession", "SelectDevices"}));
        QCOMPARE(fake->methods.count(QStringLiteral("Start")), 1);
        QCOMPARE(fake->sessionsCreated, 1);
        QVERIFY(!typer.needsConsent());
        QCOMPARE(fake->selectDevicesOptions.constFirst().value(QStringLiteral("types")).toUInt(), 1u);
        QVERIFY(!fake->selectDevicesOptions.constFirst().contains(QStringLiteral("persist_mode"))); // version 1

        const Events expected = sessionPrimerEvents() + *keysymEventsForText(phrase).value + taps({'!'});
        QCOMPARE(recorded(*fake), describe(expected));
    }

    void pasteChordIsExactlyControlV()
    {
        RemoteDesktopPortal portal(options(false));
        RemoteDesktopKeySender sender(portal);
        QVERIFY(!sender.heldModifiers().ok()); // unknown: the caller waits a fixed settle instead
        QVERIFY(sender.canPostSyntheticInput().ok());

        Outcome first;
        sender.postPasteChord(first.callback());
        QVERIFY(first.wait());
        QVERIFY2(first.status->ok(), qPrintable(first.status->message));
        const Events chord{{XKB_KEY_Control_L, true}, {XKB_KEY_v, true}, {XKB_KEY_v, false}, {XKB_KEY_Control_L, false}};
        QCOMPARE(recorded(*fake), describe(sessionPrimerEvents() + chord));

        // The synchronous form used by the injector: accepted at once, delivered afterwards.
        QVERIFY(sender.postPasteChord().ok());
        QTRY_COMPARE_WITH_TIMEOUT(recorded(*fake), describe(sessionPrimerEvents() + chord + chord), 20000);
        QCOMPARE(fake->sessionsCreated, 1);
    }

    void refusalFailsClearlyAndTheNextRequestAsksAgain_data()
    {
        QTest::addColumn<uint>("response");
        QTest::newRow("user said no") << 1u;
        QTest::newRow("dialog dismissed") << 2u;
    }
    void refusalFailsClearlyAndTheNextRequestAsksAgain()
    {
        QFETCH(uint, response);
        fake->startResponse = response;
        RemoteDesktopPortal portal(options(true));
        RemoteDesktopTextTyper typer(portal, noKeymap);
        int notices = 0;
        typer.setConsentNotice([&] { ++notices; });

        Outcome denied, queued;
        typer.typeText(QStringLiteral("secret"), denied.callback());
        typer.typeText(QStringLiteral("more"), queued.callback());
        QVERIFY(denied.wait());
        QVERIFY(queued.wait());
        QCOMPARE(denied.status->code, int(TextTyper::Denied));
        QCOMPARE(denied.status->message, consentDeniedMessage());
        QCOMPARE(queued.status->code, int(TextTyper::Denied));
        QVERIFY(fake->keys.isEmpty());
        QCOMPARE(portal.lastStartFailure().code, int(TextTyper::Denied));
        QTRY_VERIFY(fake->sessionHandle.isEmpty()); // the refused session was closed

        fake->startResponse = 0;
        Outcome allowed;
        typer.typeText(QStringLiteral("ok"), allowed.callback());
        QVERIFY(allowed.wait());
        QVERIFY2(allowed.status->ok(), qPrintable(allowed.status->message));
        QCOMPARE(notices, 2);
        QCOMPARE(recorded(*fake), describe(sessionPrimerEvents() + taps({'o', 'k'})));
    }

    // The desktop may end the session (the user revokes it, the portal restarts): the next text
    // starts a new one, asking again; a text cut off mid-way reports it.
    void closedSessionIsRecreated()
    {
        RemoteDesktopPortal portal(options(true));
        RemoteDesktopTextTyper typer(portal, noKeymap);
        int notices = 0;
        typer.setConsentNotice([&] { ++notices; });

        Outcome first;
        typer.typeText(QStringLiteral("a"), first.callback());
        QVERIFY(first.wait());
        QVERIFY(first.status->ok());
        const QString firstSession = fake->sessionHandle;

        fake->closeSession();
        QTRY_VERIFY_WITH_TIMEOUT(typer.needsConsent(), 20000);

        Outcome second;
        typer.typeText(QStringLiteral("b"), second.callback());
        QVERIFY(second.wait());
        QVERIFY2(second.status->ok(), qPrintable(second.status->message));
        QCOMPARE(fake->sessionsCreated, 2);
        QCOMPARE(notices, 2);
        QVERIFY(fake->sessionHandle != firstSession);
        QCOMPARE(fake->keys.constLast().session, fake->sessionHandle);
        QCOMPARE(recorded(*fake), describe(sessionPrimerEvents() + taps({'a'}) + sessionPrimerEvents() + taps({'b'})));

        // Closed three events into a text: the text is reported as cut off.
        fake->keys.clear();
        fake->closeAfterKeys = 3;
        QVERIFY(portal.sessionActive());
        Outcome cut;
        typer.typeText(QStringLiteral("xyz"), cut.callback());
        QVERIFY(cut.wait());
        QCOMPARE(cut.status->code, int(TextTyper::Interrupted));
        QCOMPARE(fake->keys.size(), 3);

        Outcome after;
        typer.typeText(QStringLiteral("c"), after.callback());
        QVERIFY(after.wait());
        QVERIFY2(after.status->ok(), qPrintable(after.status->message));
        QCOMPARE(fake->sessionsCreated, 3);
    }

    // Nothing reaches the desktop, and no dialog shows, for a text that cannot be typed whole.
    void untypableTextSendsNothing()
    {
        RemoteDesktopPortal portal(options(true));
        RemoteDesktopTextTyper typer(portal, noKeymap);
        int notices = 0;
        typer.setConsentNotice([&] { ++notices; });
        Outcome outcome;
        typer.typeText(QStringLiteral("fine until \x07"), outcome.callback());
        QVERIFY(!outcome.status);
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.status->code, int(TextTyper::Untypable));
        QVERIFY(outcome.status->message.contains(QLatin1String("U+0007")));
        QVERIFY(fake->methods.isEmpty());
        QCOMPARE(notices, 0);
    }

    // The desktop drops keysyms its layout lacks, leaving holes in the text: such a text fails
    // whole before any key is sent and before any dialog, so the caller can fall back.
    void textIsCheckedAgainstTheKeyboardLayout_data()
    {
        QTest::addColumn<QByteArray>("layouts");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("missing"); // empty: typed

        QTest::newRow("US: plain text, line breaks, tabs")
            << QByteArray("us") << QStringLiteral("Hello, World! (42) a+b=c?\n~_~\tend.") << QString();
        QTest::newRow("US: accents") << QByteArray("us") << QStringLiteral("naïve café") << QStringLiteral("idiaeresis");
        QTest::newRow("US: CJK") << QByteArray("us") << QStringLiteral("Tokyo 東京") << QStringLiteral("U6771");
        QTest::newRow("French: its own accents") << QByteArray("fr") << QStringLiteral("café à l'été") << QString();
        QTest::newRow("US and Russian: either layout counts")
            << QByteArray("us,ru") << QStringLiteral("hello привет") << QString();
    }
    void textIsCheckedAgainstTheKeyboardLayout()
    {
        QFETCH(QByteArray, layouts);
        QFETCH(QString, text);
        QFETCH(QString, missing);
        const QByteArray keymap = keymapFor(layouts.constData());
        QVERIFY2(!keymap.isEmpty(), "xkbcommon could not compile the layout (xkb-data installed?)");

        RemoteDesktopPortal portal(options(true));
        int keymapReads = 0;
        RemoteDesktopTextTyper typer(portal, [&] {
            ++keymapReads;
            return Result<QByteArray>::success(keymap);
        });
        int notices = 0;
        typer.setConsentNotice([&] { ++notices; });
        Outcome outcome;
        typer.typeText(text, outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(keymapReads, 1);
        if (missing.isEmpty()) {
            QVERIFY2(outcome.status->ok(), qPrintable(outcome.status->message));
            QCOMPARE(recorded(*fake), describe(sessionPrimerEvents() + *keysymEventsForText(text).value));
            return;
        }
        QCOMPARE(outcome.status->code, int(TextTyper::Untypable));
        QVERIFY2(outcome.status->message.contains(missing), qPrintable(outcome.status->message));
        QVERIFY(fake->methods.isEmpty());
        QVERIFY(fake->keys.isEmpty());
        QCOMPARE(notices, 0);
    }

    // From version 2 the portal can restore a session without asking: the token it hands out is
    // kept and offered next time, and then the window has nothing to explain.
    void restoreTokenWhereThePortalHasOne_data()
    {
        QTest::addColumn<uint>("version");
        QTest::newRow("version 1: nothing persists") << 1u;
        QTest::newRow("version 2: persistent session") << 2u;
    }
    void restoreTokenWhereThePortalHasOne()
    {
        QFETCH(uint, version);
        fake->version = version;
        fake->restoreTokenToGive = QStringLiteral("token-1");
        {
            RemoteDesktopPortal portal(options(true));
            RemoteDesktopTextTyper typer(portal, noKeymap);
            Outcome outcome;
            typer.typeText(QStringLiteral("a"), outcome.callback());
            QVERIFY(outcome.wait());
            QVERIFY(outcome.status->ok());
        }
        const QVariantMap firstSelect = fake->selectDevicesOptions.constFirst();
        // The fake hands out a token whatever the version; the client keeps what it gets.
        QCOMPARE(storedToken, QStringLiteral("token-1"));

        // The next run of the program.
        RemoteDesktopPortal portal(options(true));
        RemoteDesktopTextTyper typer(portal, noKeymap);
        int notices = 0;
        typer.setConsentNotice([&] { ++notices; });
        Outcome outcome;
        typer.typeText(QStringLiteral("b"), outcome.callback());
        QVERIFY(outcome.wait());
        QVERIFY(outcome.status->ok());
        const QVariantMap secondSelect = fake->selectDevicesOptions.constLast();
        if (version >= 2) {
            QCOMPARE(firstSelect.value(QStringLiteral("persist_mode")).toUInt(), 2u);
            QVERIFY(!firstSelect.contains(QStringLiteral("restore_token")));
            QCOMPARE(secondSelect.value(QStringLiteral("restore_token")).toString(), QStringLiteral("token-1"));
            QCOMPARE(notices, 0);
        } else {
            QVERIFY(!firstSelect.contains(QStringLiteral("persist_mode")));
            QVERIFY(!secondSelect.contains(QStringLiteral("restore_token")));
            QCOMPARE(notices, 1);
        }
    }

    void portalFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::newRow("no portal on the bus") << "absent" << int(TextTyper::Unavailable);
        QTest::newRow("no keyboard offered") << "nokeyboard" << int(TextTyper::Unavailable);
        QTest::newRow("dialog never answered") << "hang" << int(TextTyper::Interrupted);
    }
    void portalFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        RemoteDesktopPortal::Options o = options(true);
        if (fault == QLatin1String("absent"))
            o.service = QStringLiteral("org.voxendo.test.NoSuchPortal");
        if (fault == QLatin1String("nokeyboard"))
            fake->deviceTypes = 2; // pointer only
        if (fault == QLatin1String("hang")) {
            fake->answerStart = false;
            o.startTimeoutMs = 300; // must expire; nothing else has to happen first
        }
        RemoteDesktopPortal portal(o);
        RemoteDesktopTextTyper typer(portal, noKeymap);
        QCOMPARE(typer.canType().ok(), fault != QLatin1String("absent"));

        Outcome outcome;
        typer.typeText(QStringLiteral("a"), outcome.callback());
        QVERIFY(outcome.wait());
        QCOMPARE(outcome.status->code, error);
        QVERIFY(!outcome.status->message.isEmpty());
        QVERIFY(fake->keys.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRemoteDesktop)
#include "tst_remotedesktop.moc"
