// What a screen reader can read from the password and key fields, asked over the accessibility
// bus (AT-SPI) by a separate process as a screen reader would: a typed secret stays behind the
// mask there as on screen. The e-mail field is read too, to show that the probe does read
// a field's text when there is text to read.
#include "support/testsession.h"
#include "uiharness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;

namespace {

// Before the application object exists: Qt joins the accessibility bus only when asked.
const bool accessibilityForced = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

// Empty when the accessibility bus and pyatspi are there, else what is missing.
QString missingAtspi()
{
    if (qEnvironmentVariableIsEmpty("VOXENDO_TEST_ATSPI"))
        return QStringLiteral("needs the accessibility bus of scripts/test-session.sh (VOXENDO_TEST_ATSPI)");
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) != 0)
        return QStringLiteral("needs pyatspi under /usr/bin/python3 (python3-pyatspi)");
    return {};
}

// What the accessibility bus gives for the object named `name` in this process.
QJsonObject readOverAtspi(const QString &name)
{
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(VOXENDO_ATSPI_PROBE), QString::number(QCoreApplication::applicationPid()), name});
    // The probe asks this process, so the event loop must keep running while it works.
    QSignalSpy finished(&probe, &QProcess::finished);
    if (!probe.waitForStarted(30000) || !finished.wait(120000)) {
        probe.kill();
        probe.waitForFinished();
        return {};
    }
    const QByteArray errors = probe.readAllStandardError();
    if (!errors.isEmpty())
        qWarning().noquote() << "probe:" << errors;
    return QJsonDocument::fromJson(probe.readAllStandardOutput().split('\n').value(0)).object();
}

// True when some run of four characters of `secret` appears in `text`.
bool containsPartOf(const QString &text, const QString &secret)
{
    for (qsizetype i = 0; i + 4 <= secret.size(); ++i) {
        if (text.contains(secret.mid(i, 4)))
            return true;
    }
    return false;
}

} // namespace

class TestSecretFieldsAtspi : public QObject
{
    Q_OBJECT

    UiManagers *m = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        Q_UNUSED(accessibilityForced);
        VOXENDO_REQUIRE_SESSION(SessionPart::X11);
        const QString missing = missingAtspi();
        if (!missing.isEmpty()) {
            if (runningInCi())
                QFAIL(qPrintable(missing));
            QSKIP(qPrintable(missing));
        }
        prepareUiTest();
        m = &UiManagers::install();
    }

    void typedTextOverTheAccessibilityBus_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("accessibleName"); // or "role:<AT-SPI role>", the one on screen
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("secret");

        QTest::newRow("account password") << "AccountView.qml" << "passwordField" << "role:password text"
                                          << "probe-pass-1234" << true;
        QTest::newRow("OpenAI key") << "SettingsView.qml" << "apiKeyField" << "role:password text"
                                    << "sk-probe-0123456789abcdef" << true;
        QTest::newRow("e-mail, not a secret") << "AccountView.qml" << "emailField" << "Email"
                                              << "probe@example.com" << false;
    }

    void typedTextOverTheAccessibilityBus()
    {
        QFETCH(QString, view);
        QFETCH(QString, field);
        QFETCH(QString, accessibleName);
        QFETCH(QString, typed);
        QFETCH(bool, secret);

        m->reset();
        ViewHarness h;
        QVERIFY(h.load(view, QSize(640, 1400)));
        h.view()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(h.view()));
        QQuickItem *input = h.find(field);
        QVERIFY(input);
        input->forceActiveFocus();
        QTRY_VERIFY(input->hasActiveFocus());
        for (const QChar c : typed) // real key events, as a person types
            QTest::keyClick(h.view(), c.toLatin1());
        // The form has the value (for a secret field, behind the mask).
        QCOMPARE(input->property(secret ? "secret" : "text").toString(), typed);

        const QJsonObject seen = readOverAtspi(accessibleName);
        QVERIFY2(!seen.isEmpty(), "the field was not found on the accessibility bus");
        const QString readable = seen.value(QLatin1String("text")).toString();
        if (!secret) {
            QCOMPARE(readable, typed);
            return;
        }
        QCOMPARE(seen.value(QLatin1String("role")).toString(), QStringLiteral("password text"));
        for (const char *key : {"text", "name", "description"}) {
            const QString value = seen.value(QLatin1String(key)).toString();
            QVERIFY2(!containsPartOf(value, typed), qPrintable(QStringLiteral("%1 gives away the secret: %2").arg(QLatin1String(key), value)));
        }
        // What a screen reader gets is what the screen shows: one mask character per character.
        QCOMPARE(readable, input->property("displayText").toString());
        QCOMPARE(seen.value(QLatin1String("characterCount")).toInt(), typed.size());
    }
};

QTEST_MAIN(TestSecretFieldsAtspi)
#include "tst_secretfields_atspi.moc"
