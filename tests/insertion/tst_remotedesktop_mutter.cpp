// Typing for real on GNOME's compositor. The portal's consent dialog cannot be answered in a
// headless session, so the keysyms go through mutter's own remote-desktop interface, the one the
// GNOME portal forwards to, with the same key stream the portal client uses. Runs inside a
// headless mutter session; elsewhere it skips, saying why.
#include "helperprocess.h"
#include "platform/wayland/remotedesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QTest>
#include <optional>

using namespace voxendo;
using namespace voxendo::platform::wayland;
using voxendo::test::PasteTarget;

namespace {

const QString kMutter = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

// A mutter remote-desktop session with a keyboard, stopped at the end.
class MutterSession
{
public:
    MutterSession()
    {
        QDBusReply<QDBusObjectPath> created = bus().call(QDBusMessage::createMethodCall(
            kMutter, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kMutter, QStringLiteral("CreateSession")));
        if (!created.isValid()) {
            error = created.error().message();
            return;
        }
        path = created.value().path();
        const QDBusMessage started = bus().call(session(QStringLiteral("Start")));
        if (started.type() == QDBusMessage::ErrorMessage)
            error = started.errorMessage();
    }
    ~MutterSession()
    {
        if (!path.isEmpty())
            bus().call(session(QStringLiteral("Stop")));
    }

    KeyStream::Post post() const
    {
        return [this](const KeysymEvent &event) {
            QDBusMessage call = session(QStringLiteral("NotifyKeyboardKeysym"));
            call << uint(event.keysym) << event.pressed;
            return QDBusPendingCall(bus().asyncCall(call));
        };
    }

    QString error;

private:
    static QDBusConnection bus() { return QDBusConnection::sessionBus(); }
    QDBusMessage session(const QString &method) const
    {
        return QDBusMessage::createMethodCall(kMutter, path, kMutter + QStringLiteral(".Session"), method);
    }
    QString path;
};

Status sendAndWait(KeyStream &stream, QList<KeysymEvent> events)
{
    std::optional<Status> result;
    stream.send(std::move(events), [&](Status s) { result = std::move(s); });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 60000))
        return Status::failure(-1, QStringLiteral("the key stream never finished"));
    return *result;
}

} // namespace

class TestRemoteDesktopMutter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const bool onMutter = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                              && QDBusConnection::sessionBus().interface()
                              && QDBusConnection::sessionBus().interface()->isServiceRegistered(kMutter).value();
        if (!onMutter) {
            const char *why = "needs a headless mutter session (VOXENDO_TEST_SESSION=mutter)";
            if (!qEnvironmentVariableIsEmpty("CI"))
                QFAIL(why);
            QSKIP(why);
        }
    }

    void typedTextLandsInTheFocusedField_data()
    {
        // Each text ends in plain letters, so the test can tell when all of it has arrived.
        QTest::addColumn<QString>("text");
        QTest::newRow("capitals, digits, punctuation")
            << QStringLiteral("Hello, World! (42) a+b=c? ~_~ end.");
        QTest::newRow("letters outside the layout") << QStringLiteral("naïve café — 東京 end.");
    }
    void typedTextLandsInTheFocusedField()
    {
        QFETCH(QString, text);
        MutterSession session;
        QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
        PasteTarget target;
        QVERIFY2(target.waitForLine(QStringLiteral("READY"), 60000), "the text field never got the focus");

        KeyStream stream(session.post(), 8);
        const auto events = keysymEventsForText(text);
        QVERIFY(events.ok());
        const Status sent = sendAndWait(stream, sessionPrimerEvents() + *events.value);
        QVERIFY2(sent.ok(), qPrintable(sent.message));
        QTRY_VERIFY_WITH_TIMEOUT(target.text().endsWith(QLatin1String("end.")), 30000);
        // Mutter 43 maps a keysym only to a key of the active layout and silently drops the
        // rest (it has no way to add a key for it), so a US layout loses the accents and CJK.
        // The check against the seat's keymap, made through our own connection, tells which
        // texts come through whole; the typer refuses the others before sending a key.
        const Result<QByteArray> keymap = seatKeymap();
        QVERIFY2(keymap.ok(), qPrintable(keymap.status.message));
        const Status inKeymap = checkKeysymsInKeymap(*keymap.value, *events.value);
        QCOMPARE(inKeymap.ok(), target.text() == text);
        QCOMPARE(inKeymap.ok(), QTest::currentDataTag() != QLatin1String("letters outside the layout"));
    }

    // The chord reaches the application as Control+V and nothing else.
    void pasteChordArrivesAsControlV()
    {
        MutterSession session;
        QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
        PasteTarget target;
        QVERIFY2(target.waitForLine(QStringLiteral("READY"), 60000), "the text field never got the focus");

        KeyStream stream(session.post(), 8);
        const Status sent = sendAndWait(stream, sessionPrimerEvents() + pasteChordEvents());
        QVERIFY2(sent.ok(), qPrintable(sent.message));
        QTRY_COMPARE_WITH_TIMEOUT(target.vPresses().size(), 1, 30000);
        QCOMPARE(target.vPresses().constFirst(), Qt::KeyboardModifiers(Qt::ControlModifier));
    }
};

QTEST_GUILESS_MAIN(TestRemoteDesktopMutter)
#include "tst_remotedesktop_mutter.moc"
