// `voxendo toggle | show | status` against a running instance's D-Bus service, through the
// real binary.
#include "app/controlservice.h"
#include "support/testsession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace voxendo;
using namespace voxendo::test;

namespace {
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the binary while this process keeps serving D-Bus calls.
Run runVoxendo(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(VOXENDO_BINARY), args);
    if (!p.waitForStarted(5000))
        return {};
    QDeadlineTimer deadline(10000);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(10);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
} // namespace

class TestControl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { VOXENDO_REQUIRE_SESSION(SessionPart::DBus); }

    void withoutInstanceCommandsFail_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("toggle") << "toggle";
        QTest::newRow("show") << "show";
        QTest::newRow("status") << "status";
    }
    void withoutInstanceCommandsFail()
    {
        QFETCH(QString, command);
        const Run r = runVoxendo({command});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("Voxendo is not running"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void commandsReachTheRunningInstance()
    {
        int toggles = 0;
        int shows = 0;
        QString status = QStringLiteral("Ready");
        ControlService service({[&] { ++toggles; }, [&] { ++shows; }, [&] { return status; }});
        QString reason;
        QVERIFY2(service.registerOnSessionBus(&reason), qPrintable(reason));

        Run r = runVoxendo({"status"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString("Ready\n"));

        QCOMPARE(runVoxendo({"toggle"}).exitCode, 0);
        QCOMPARE(toggles, 1);
        status = QStringLiteral("Recording...");
        QCOMPARE(runVoxendo({"status"}).out, QString("Recording...\n"));
        QCOMPARE(runVoxendo({"show"}).exitCode, 0);
        QCOMPARE(shows, 1);

        // A second instance cannot claim the name: it hands over instead of starting.
        ControlService second({});
        QVERIFY(!second.registerOnSessionBus(&reason));
        QVERIFY(reason.contains("taken"));
    }

    // Logging out sends SIGTERM. It must end Voxendo as Quit does: a recording kept for another
    // try is deleted, not left behind in the runtime directory.
    void terminationSignalQuitsCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationSignalQuitsCleanly()
    {
        QFETCH(int, signal);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.filePath("runtime");
        const QString recordings = runtime + "/voxendo";
        QVERIFY(QDir().mkpath(recordings));
        for (const QString &dir : {runtime, recordings})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner));
        // A take an earlier run kept a minute ago: offered again at start.
        const QString kept = recordings + "/kept-recording.m4a";
        {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept audio");
        }

        // An earlier test of this process may still own the control service's name; a second
        // instance would hand over to it and quit.
        QDBusConnection::sessionBus().unregisterService(ControlService::serviceName);

        QProcess voxendo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("VOXENDO_BACKEND_URL", "https://127.0.0.1:9"); // nothing answers there
        voxendo.setProcessEnvironment(env);
        voxendo.setProcessChannelMode(QProcess::ForwardedChannels);
        voxendo.start(QStringLiteral(VOXENDO_BINARY), {});
        QVERIFY(voxendo.waitForStarted(10000));
        auto *bus = QDBusConnection::sessionBus().interface();
        // Up once its control service is on the bus.
        const auto serving = [&] {
            const auto owner = bus->servicePid(ControlService::serviceName);
            return owner.isValid() && qint64(owner.value()) == voxendo.processId();
        };
        QTRY_VERIFY_WITH_TIMEOUT(serving() || voxendo.state() == QProcess::NotRunning, 60000);
        QVERIFY2(voxendo.state() == QProcess::Running, "Voxendo did not start");
        QVERIFY2(QFile::exists(kept), "the kept recording was gone before the signal");

        ::kill(pid_t(voxendo.processId()), signal);
        QTRY_VERIFY_WITH_TIMEOUT(voxendo.state() == QProcess::NotRunning, 60000);
        QCOMPARE(voxendo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(voxendo.exitCode(), 0);
        QVERIFY2(!QFile::exists(kept), "the kept recording outlived the quit");
    }
};

QTEST_MAIN(TestControl)
#include "tst_control.moc"
