#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace voxendo {

class AppState;
class DesktopRoutes;

// The application shell: runs the start-up sequence, owns the tray item that mirrors the
// dictation state, drives the recording pill from that state, and brings the settings window
// to the front on request. It holds no dictation logic of its own.
class Application : public QObject
{
    Q_OBJECT

public:
    // What start-up does, step by step. The defaults talk to the process's managers; tests pass
    // their own steps to observe the order.
    struct Steps
    {
        std::function<QCoro::Task<>()> configure;     // started first, never awaited
        std::function<void()> registerHotKey;
        std::function<void()> requestMicrophoneAccess;
        std::function<void()> showSettingsWindow;      // create if needed, show, raise, activate
        std::function<void()> showListening;           // the pill
        std::function<void()> showInserting;
        std::function<void()> hideOverlay;
        std::chrono::milliseconds windowDelay{500};
        // Tells the tray tooltip when the shortcut does not work; none: it never says so.
        DesktopRoutes *routes = nullptr;
    };
    static Steps systemSteps();

    Application(AppState *appState, Steps steps, QObject *parent = nullptr);
    ~Application() override;

    // Runs the start-up sequence: starts the configuration, then the tray item, the hot key and
    // the microphone check at once, and schedules the window. Returns without waiting.
    void start();
    // The tray item's click, a second launch, `voxendo show`.
    void openSettingsWindow();

    QSystemTrayIcon *statusItem() const { return m_statusItem; }
    // The tray item's menu: open the window, try a kept recording again, paste the last
    // transcript again.
    QMenu *trayMenu() const { return m_trayMenu.get(); }

Q_SIGNALS:
    void statusItemCreated();
    void startupFinished(); // after the window was brought to the front

private:
    void setupStatusItem();
    void updateStatusIcon(bool isRecording);
    void updateStatusTip();
    void setupTrayMenu();
    // At a stop the finished recording reaches the controller through this thread's queue a
    // moment after the state has changed, and the upload starts from there. Redrawing the tray
    // and building the new pill before it would make the upload wait; they wait instead, for
    // the hand-over or kHandOverWait at most (a recorder that never answers).
    void afterHandOver(std::function<void()> step);
    void customEvent(QEvent *event) override;
    void runHeldSteps();
    static constexpr std::chrono::milliseconds kHandOverWait{50};
    static inline const QEvent::Type kRunHeldSteps = QEvent::Type(QEvent::registerEventType());

    QPointer<AppState> m_appState;
    Steps m_steps;
    QSystemTrayIcon *m_statusItem = nullptr;
    QIcon m_idleIcon;
    QIcon m_recordingIcon;
    bool m_recordingShown = false;
    std::vector<std::function<void()>> m_heldSteps;
    QTimer m_handOverWait;
    std::unique_ptr<QMenu> m_trayMenu; // a widget: it cannot be the shell's child
};

} // namespace voxendo
