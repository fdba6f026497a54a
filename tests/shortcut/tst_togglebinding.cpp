// Where no portal binds the shortcut, the user binds the toggle command in the desktop: the
// command line and the one-line hint per desktop that the views show.
#include "shortcut/hotkeymanager.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace voxendo;

class TestToggleBinding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toggleCommand_data()
    {
        QTest::addColumn<QString>("binary"); // relative to a scratch dir
        QTest::addColumn<QString>("found");  // what PATH finds for "voxendo", relative; "" none
        QTest::addColumn<QString>("command");

        QTest::newRow("on PATH") << "bin/voxendo" << "bin/voxendo" << "voxendo toggle";
        QTest::newRow("on PATH through a link") << "opt/voxendo" << "bin/voxendo-link" << "voxendo toggle";
        QTest::newRow("not on PATH") << "build/voxendo" << "" << "<dir>/build/voxendo toggle";
        QTest::newRow("another voxendo on PATH") << "build/voxendo" << "bin/voxendo" << "<dir>/build/voxendo toggle";
        QTest::newRow("a space in the path") << "my build/voxendo" << "" << "'<dir>/my build/voxendo' toggle";
    }

    void toggleCommand()
    {
        QFETCH(QString, binary);
        QFETCH(QString, found);
        QFETCH(QString, command);
        QTemporaryDir dir;
        for (const QString &file : {QStringLiteral("bin/voxendo"), QStringLiteral("opt/voxendo"),
                                    QStringLiteral("build/voxendo"), QStringLiteral("my build/voxendo")}) {
            QVERIFY(QDir().mkpath(QFileInfo(dir.filePath(file)).path()));
            QFile f(dir.filePath(file));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("opt/voxendo")), dir.filePath(QStringLiteral("bin/voxendo-link"))));
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QCOMPARE(HotkeyManager::toggleCommandFor(root + QLatin1Char('/') + binary,
                                                 found.isEmpty() ? QString() : root + QLatin1Char('/') + found),
                 QString(command).replace(QLatin1String("<dir>"), root));
    }

    void bindHint_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<HotkeyShortcut>("shortcut");
        QTest::addColumn<QString>("hint");

        const HotkeyShortcut altSpace = HotkeyShortcut::defaultShortcut();
        const HotkeyShortcut superCtrlShiftD{2, HotkeyShortcut::cmdKey | HotkeyShortcut::controlKey | HotkeyShortcut::shiftKey};
        QTest::newRow("sway, the default")
            << "sway" << altSpace << "Add to ~/.config/sway/config: bindsym Mod1+space exec voxendo toggle";
        QTest::newRow("sway, Super and more")
            << "sway" << superCtrlShiftD << "Add to ~/.config/sway/config: bindsym Ctrl+Shift+Mod4+d exec voxendo toggle";
        QTest::newRow("GNOME among others") << "ubuntu:GNOME" << altSpace
                                            << "Settings → Keyboard → View and Customise Shortcuts → Custom Shortcuts: "
                                               "command voxendo toggle";
        QTest::newRow("KDE") << "KDE" << altSpace << "System Settings → Shortcuts → Add Command: voxendo toggle";
        QTest::newRow("another desktop")
            << "Hyprland" << altSpace
            << "Bind a key to the command voxendo toggle in your desktop's keyboard shortcut settings";
        QTest::newRow("none named") << "" << altSpace
                                    << "Bind a key to the command voxendo toggle in your desktop's keyboard shortcut settings";
    }

    void bindHint()
    {
        QFETCH(QString, desktop);
        QFETCH(HotkeyShortcut, shortcut);
        QFETCH(QString, hint);
        QCOMPARE(HotkeyManager::bindHintFor(desktop, shortcut, QStringLiteral("voxendo toggle")), hint);
    }
};

QTEST_GUILESS_MAIN(TestToggleBinding)
#include "tst_togglebinding.moc"
