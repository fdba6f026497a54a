// HotkeyManager over a fake backend: the status lines, what a change stores and publishes,
// and that presses arrive only while the shortcut is registered. Also the backend the factory
// gives where no X11 session exists.
#include "common/config.h"
#include "shortcut/hotkeymanager.h"
#include "support/capture.h"
#include "support/fakehotkeybackend.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VoxendoPlugin)

using namespace voxendo;
using namespace voxendo::test;
using platform::HotkeyChord;

class TestHotkeyManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

    struct Fixture
    {
        explicit Fixture(const QString &path)
            : config(path)
        {
            auto owned = std::make_unique<FakeHotkeyBackend>();
            backend = owned.get();
            manager = std::make_unique<HotkeyManager>(std::move(owned), &config);
        }
        Config config;
        FakeHotkeyBackend *backend;
        std::unique_ptr<HotkeyManager> manager;
    };

private Q_SLOTS:
    void init()
    {
        static int n = 0;
        m_path = m_dir.filePath(QStringLiteral("settings%1.ini").arg(++n));
    }

    void firstLaunchRegistersTheDefault()
    {
        ConsoleCapture console;
        Fixture f(m_path);
        QCOMPARE(f.manager->currentShortcut(), HotkeyShortcut::defaultShortcut());
        QVERIFY(f.backend->attempts().isEmpty()); // creation registers nothing

        QSignalSpy presses(f.manager.get(), &HotkeyManager::hotKeyPressed);
        QSignalSpy registered(f.manager.get(), &HotkeyManager::isRegisteredChanged);
        f.manager->registerHotKey();
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Alt + Space"});
        QCOMPARE(f.backend->heldChord(), (HotkeyChord{Qt::Key_Space, Qt::AltModifier}));
        QVERIFY(f.manager->isRegistered());
        QCOMPARE(registered.size(), 1);

        // Two quick presses are two toggles; the controller's guard decides what each does.
        QVERIFY(f.backend->trigger());
        QVERIFY(f.backend->trigger());
        QCOMPARE(presses.size(), 2);
    }

    void updateStoresPublishesAndRegisters()
    {
        Fixture f(m_path);
        f.manager->registerHotKey();

        ConsoleCapture console;
        HotkeyShortcut seen;
        connect(f.manager.get(), &HotkeyManager::currentShortcutChanged, this,
                [&] { seen = f.manager->currentShortcut(); });
        QSignalSpy changed(f.manager.get(), &HotkeyManager::currentShortcutChanged);
        const int unregistersBefore = f.backend->unregisterCount();

        f.manager->updateShortcut({2, 4608});

        QCOMPARE(f.backend->unregisterCount(), unregistersBefore + 1);
        QCOMPARE(f.backend->attempts().last(), (HotkeyChord{Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier}));
        QCOMPARE(f.backend->heldChord(), (HotkeyChord{Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(seen, (HotkeyShortcut{2, 4608}));
        QCOMPARE(console.lines(), QStringList{"Hotkey registered: Ctrl + Shift + D"});

        // On disk at once, as integers, and the next launch starts with it.
        QSettings disk(m_path, QSettings::IniFormat);
        QCOMPARE(disk.value("hotkeyKeyCode").toString(), QStringLiteral("2"));
        QCOMPARE(disk.value("hotkeyModifiers").toString(), QStringLiteral("4608"));
        Fixture nextLaunch(m_path);
        QCOMPARE(nextLaunch.manager->currentShortcut(), (HotkeyShortcut{2, 4608}));
    }

    void refusedRegistrationKeepsTheNewShortcut()
    {
        Fixture f(m_path);
        f.manager->registerHotKey();
        f.backend->setRefusal(voxendo::Status::failure(10, QStringLiteral("taken by someone else")));

        ConsoleCapture console;
        LogCapture log;
        QSignalSpy presses(f.manager.get(), &HotkeyManager::hotKeyPressed);
        f.manager->updateShortcut({2, 4608});

        QCOMPARE(console.lines(), QStringList{"Failed to register hotkey: 10"});
        QVERIFY(log.contains("taken by someone else"));
        QCOMPARE(f.manager->currentShortcut(), (HotkeyShortcut{2, 4608}));
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value("hotkeyModifiers").toString(), QStringLiteral("4608"));
        QVERIFY(!f.manager->isRegistered());
        QVERIFY(!f.backend->trigger()); // the old shortcut was released too

        // The next registration that succeeds makes it work.
        f.backend->setRefusal(std::nullopt);
        f.manager->registerHotKey();
        QVERIFY(f.manager->isRegistered());
        QVERIFY(f.backend->trigger());
        QCOMPARE(presses.size(), 1);
    }

    // While the recorder captures keys, a press that was already on its way must not start a
    // dictation.
    void noPressesAfterUnregister()
    {
        Fixture f(m_path);
        QSignalSpy presses(f.manager.get(), &HotkeyManager::hotKeyPressed);
        f.manager->registerHotKey();
        f.manager->unregisterHotKey();
        QVERIFY(!f.backend->heldChord());
        QVERIFY(!f.manager->isRegistered());
        Q_EMIT f.backend->pressed(); // a late event from the window system
        QCOMPARE(presses.size(), 0);

        f.manager->registerHotKey(); // the recorder's cancel
        QVERIFY(f.backend->trigger());
        QCOMPARE(presses.size(), 1);
    }

    // Releases carry how long the key was down: the backend's own measure where its events have
    // one, ours where they do not. A release without a press we heard is not passed on.
    void releasesCarryTheHold()
    {
        Fixture f(m_path);
        QSignalSpy releases(f.manager.get(), &HotkeyManager::hotKeyReleased);
        Q_EMIT f.backend->pressed(); // before registration: not listening
        f.manager->registerHotKey();
        Q_EMIT f.backend->released(500);
        QCOMPARE(releases.size(), 0);

        QVERIFY(f.backend->trigger());
        Q_EMIT f.backend->released(1234);
        Q_EMIT f.backend->released(1234); // a second release of the same press
        QCOMPARE(releases.size(), 1);
        QCOMPARE(releases.at(0).at(0).toLongLong(), 1234);

        QVERIFY(f.backend->trigger());
        Q_EMIT f.backend->released(-1);
        QCOMPARE(releases.size(), 2);
        const qint64 measured = releases.at(1).at(0).toLongLong();
        QVERIFY2(measured >= 0 && measured < 60000, qPrintable(QString::number(measured)));

        f.manager->unregisterHotKey();
        Q_EMIT f.backend->released(700);
        QCOMPARE(releases.size(), 2);
    }

    // The option is one entry of the settings file, off until the user turns it on.
    void holdToTalkIsStored()
    {
        {
            Fixture f(m_path);
            QVERIFY(!f.manager->holdToTalk());
            QSignalSpy changed(f.manager.get(), &HotkeyManager::holdToTalkChanged);
            f.manager->setHoldToTalk(true);
            f.manager->setHoldToTalk(true);
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed.at(0).at(0).toBool(), true);
        }
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value("holdToTalk").toString(), QStringLiteral("true"));
        Fixture reopened(m_path);
        QVERIFY(reopened.manager->holdToTalk());
    }

    void storedGarbageFallsBackToTheDefault()
    {
        {
            QSettings settings(m_path, QSettings::IniFormat);
            settings.setValue("hotkeyKeyCode", -5);
            settings.setValue("hotkeyModifiers", 4608);
        }
        Fixture f(m_path);
        QCOMPARE(f.manager->currentShortcut(), HotkeyShortcut::defaultShortcut());
    }

    // What the recorder view will do: build a shortcut from a key event and hand it over.
    void qmlCanChangeTheShortcut()
    {
        Fixture f(m_path);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.rootContext()->setContextProperty(QStringLiteral("manager"), f.manager.get());
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import Voxendo
            QtObject {
                property string shown: manager.currentShortcut.displayString()
                Component.onCompleted: manager.updateShortcut(ShortcutKeys.shortcut(
                    ShortcutKeys.keyCodeForKeyEvent(Qt.Key_D, Qt.ControlModifier | Qt.ShiftModifier, 40),
                    ShortcutKeys.carbonModifiers(Qt.ControlModifier | Qt.ShiftModifier)))
            })", QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(f.manager->currentShortcut(), (HotkeyShortcut{2, 4608}));
        QCOMPARE(object->property("shown").toString(), QStringLiteral("Ctrl + Shift + D"));
    }

    // Offscreen here; on Wayland the same: registration fails with a reason, nothing else breaks.
    void noX11SessionFailsRegistrationOnly()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        std::unique_ptr<platform::HotkeyBackend> backend = platform::createHotkeyBackend();
        const voxendo::Status status = backend->registerHotkey({Qt::Key_Space, Qt::AltModifier});
        QCOMPARE(status.code, platform::HotkeyBackend::HotkeyUnavailable);
        QVERIFY2(status.message.contains("X11") && status.message.contains("offscreen"),
                 qPrintable(status.message));

        Config config(m_path);
        HotkeyManager manager(std::move(backend), &config);
        ConsoleCapture console;
        manager.registerHotKey();
        manager.updateShortcut({2, 4608});
        QCOMPARE(console.lines(),
                 (QStringList{"Failed to register hotkey: -1", "Failed to register hotkey: -1"}));
        QCOMPARE(manager.currentShortcut(), (HotkeyShortcut{2, 4608}));
    }
};

QTEST_MAIN(TestHotkeyManager)
#include "tst_hotkeymanager.moc"
