// The virtual-keyboard key sender against real headless compositors: sway, which offers
// zwp_virtual_keyboard_v1, and KWin and mutter, which do not. Run by scripts/test.sh inside
// VOXENDO_TEST_SESSION=sway|kwin|mutter sessions.
#include "helperprocess.h"
#include "platform/wayland/virtualkeyboard.h"
#include "support/testsession.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using namespace voxendo;
using namespace voxendo::platform;
using voxendo::test::Helper;
using voxendo::test::PasteTarget;

namespace {

// A text field in a separate GTK 3 application; same lines as the Qt target.
struct GtkTarget : Helper
{
    GtkTarget() : Helper(QStringLiteral(VOXENDO_GTK_PASTE_TARGET), {}) {}
    QString text() const
    {
        const QStringList texts = linesStartingWith(QStringLiteral("TEXT "));
        return texts.isEmpty() ? QString() : QString::fromUtf8(QByteArray::fromBase64(texts.last().toLatin1()));
    }
};

// Reads the clipboard as another application would, through wlr-data-control (no focus needed).
QString clipboardText()
{
    QProcess paste;
    paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    paste.waitForFinished(10000);
    return QString::fromUtf8(paste.readAllStandardOutput());
}

// Owns the clipboard with one text until replaced or destroyed (the user's copy, as far as the
// target can tell).
std::unique_ptr<QProcess> copyToClipboard(const QString &text)
{
    auto copy = std::make_unique<QProcess>();
    copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    copy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--"), text});
    return copy;
}

void stop(std::unique_ptr<QProcess> &process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
    process.reset();
}

bool swaySession()
{
    return test::waylandSession() == QLatin1String("sway");
}

} // namespace

class VirtualKeyboardWaylandTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        VOXENDO_REQUIRE_SESSION(test::SessionPart::Wayland);
    }

    // Whether the sender can post says why not, and posting then fails the same way instead of
    // touching a keyboard that does not exist.
    void saysWhetherItCanPost_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("reasonMentions");

        const bool offered = swaySession();
        QTest::newRow("this session's compositor")
            << QString() << (offered ? 0 : int(VirtualKeyboardUnsupported))
            << (offered ? QString() : QStringLiteral("zwp_virtual_keyboard_v1"));
        QTest::newRow("no compositor") << QStringLiteral("voxendo-no-such-compositor")
                                       << int(VirtualKeyboardNoCompositor)
                                       << QStringLiteral("voxendo-no-such-compositor");
    }
    void saysWhetherItCanPost()
    {
        QFETCH(QString, display);
        QFETCH(int, expectedCode);
        QFETCH(QString, reasonMentions);

        VirtualKeyboardKeySender sender(display);
        const Status can = sender.canPostSyntheticInput();
        QCOMPARE(can.code, expectedCode);
        QVERIFY2(can.message.contains(reasonMentions), qPrintable(can.message));
        if (expectedCode != 0)
            QCOMPARE(sender.postPasteChord().code, expectedCode);
        // It cannot know what is held on the physical keyboard, and must not claim "nothing".
        QCOMPARE(sender.heldModifiers().status.code, int(VirtualKeyboardModifiersUnknown));
    }

    // Several pastes in a row through the one keyboard: each lands whole in the focused field
    // (a lost first key would leave a bare "v" or nothing), and the field never loses the focus
    // (a keyboard per paste makes the compositor move it away and back).
    void pastesIntoTheFocusedField_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::newRow("Qt 6") << QStringLiteral("qt");
        QTest::newRow("GTK 3") << QStringLiteral("gtk");
    }
    void pastesIntoTheFocusedField()
    {
        QFETCH(QString, toolkit);
        if (!swaySession())
            QSKIP("this compositor has no virtual keyboard; keys go through the RemoteDesktop portal here");
        for (const char *tool : {"wl-copy", "wl-paste"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                const QByteArray missing = QByteArray(tool) + " is missing (Debian package wl-clipboard)";
                if (test::runningInCi())
                    QFAIL(missing.constData());
                QSKIP(missing.constData());
            }
        }
        if (toolkit == QLatin1String("gtk") && QByteArray(VOXENDO_GTK_PASTE_TARGET).isEmpty()) {
            const char *missing = "the GTK 3 target was not built (Debian package libgtk-3-dev)";
            if (test::runningInCi())
                QFAIL(missing);
            QSKIP(missing);
        }

        // The keyboard exists before the target starts, as Voxendo's does before the user's
        // next application: the target is not racing to set up its keyboard.
        VirtualKeyboardKeySender sender;
        QVERIFY2(sender.canPostSyntheticInput().ok(), qPrintable(sender.canPostSyntheticInput().message));

        std::unique_ptr<PasteTarget> qt;
        std::unique_ptr<GtkTarget> gtk;
        if (toolkit == QLatin1String("qt"))
            qt = std::make_unique<PasteTarget>();
        else
            gtk = std::make_unique<GtkTarget>();
        Helper *target = qt ? static_cast<Helper *>(qt.get()) : gtk.get();
        const auto targetText = [&] { return qt ? qt->text() : gtk->text(); };
        QVERIFY2(target->waitForLine(QStringLiteral("READY"), 30000), qPrintable(target->lines().join('\n')));

        const QStringList pieces{QStringLiteral("Erster Satz. "), QStringLiteral("second – with ünïcode ✓ "),
                                 QStringLiteral("third"), QStringLiteral(" and a fourth.")};
        std::unique_ptr<QProcess> clipboard;
        QString expected;
        for (const QString &piece : pieces) {
            auto next = copyToClipboard(piece);
            QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), piece, 20000);
            stop(clipboard);
            clipboard = std::move(next);

            const Status posted = sender.postPasteChord();
            QVERIFY2(posted.ok(), qPrintable(posted.message));
            expected += piece;
            QTRY_COMPARE_WITH_TIMEOUT(targetText(), expected, 20000);
        }
        stop(clipboard);

        QCOMPARE(target->linesStartingWith(QStringLiteral("FOCUS ")), QStringList());
        if (qt) {
            // Every V arrived with Control and nothing else, once per paste.
            const QList<Qt::KeyboardModifiers> presses = qt->vPresses();
            QCOMPARE(presses.size(), pieces.size());
            for (const Qt::KeyboardModifiers modifiers : presses)
                QCOMPARE(modifiers, Qt::KeyboardModifiers(Qt::ControlModifier));
        }
    }
};

QTEST_GUILESS_MAIN(VirtualKeyboardWaylandTest)
#include "tst_virtualkeyboard_wayland.moc"
