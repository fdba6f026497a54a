#include "app/application.h"

#include "common/rest.h"
#include "dictation/appstate.h"
#include "settings_ui/desktoproutes.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmapCache>
#include <QSystemTrayIcon>
#include <QTimer>

namespace voxendo {

Application::Application(AppState *appState, Steps steps, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_steps(std::move(steps))
{
    // The tray icon's pictures, drawn from SVG at each change of state, go into Qt's pixmap
    // cache, which then trims itself on a timer, every 10 to 30 s for as long as it holds them.
    // At rest it is emptied, and its timer ends; the next change draws them again.
    connect(&Rest::shared(), &Rest::settled, this, [] { QPixmapCache::clear(); });
}

Application::~Application() = default;

void Application::start()
{
    // Configuration is started first but not waited for: the tray item, the hot key and the
    // window must come up even while the backend is down or hanging. The task runs on by itself
    // (it keeps retrying until the service answers); the account views follow its state.
    if (m_steps.configure)
        m_steps.configure();
    setupStatusItem();
    if (m_steps.registerHotKey)
        m_steps.registerHotKey();
    if (m_steps.requestMicrophoneAccess)
        m_steps.requestMicrophoneAccess();
    QTimer::singleShot(m_steps.windowDelay, this, [this] {
        openSettingsWindow();
        Q_EMIT startupFinished();
    });
}

void Application::setupStatusItem()
{
    // Made once: making an icon from SVG reads and parses the file, and that would come at every
    // press and stop, ahead of the recording's own work on this thread.
    m_idleIcon = QIcon(QStringLiteral(":/voxendo/icons/tray-idle.svg"));
    m_recordingIcon = QIcon(QStringLiteral(":/voxendo/icons/tray-recording.svg"));
    m_statusItem = new QSystemTrayIcon(m_idleIcon, this);
    m_statusItem->setToolTip(QStringLiteral("Voxendo"));
    // A click opens the settings window; the menu (a right click) offers the rest.
    setupTrayMenu();
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick
            || reason == QSystemTrayIcon::MiddleClick)
            openSettingsWindow();
    });
    m_statusItem->show();

    // Queued delivery matters: when isRecording turns false the controller has already raised
    // isProcessing in the same step, so the pill goes from listening to inserting without a
    // hidden frame in between.
    if (m_appState) {
        connect(m_appState, &AppState::isRecordingChanged, this, [this](bool recording) {
            afterHandOver([this, recording] {
                updateStatusIcon(recording);
                if (recording) {
                    if (m_steps.showListening)
                        m_steps.showListening();
                } else if (m_appState && !m_appState->isProcessing() && m_steps.hideOverlay) {
                    m_steps.hideOverlay();
                }
            });
        }, Qt::QueuedConnection);
        connect(m_appState, &AppState::isProcessingChanged, this, [this](bool processing) {
            afterHandOver([this, processing] {
                if (processing) {
                    if (m_steps.showInserting)
                        m_steps.showInserting();
                } else if (m_steps.hideOverlay) {
                    m_steps.hideOverlay();
                }
            });
        }, Qt::QueuedConnection);
        connect(m_appState, &AppState::phaseChanged, this, [this](AppState::Phase phase) {
            // At low priority: behind what the hand-over queued itself, such as the upload's start.
            if (phase != AppState::Phase::Stopping && !m_heldSteps.empty())
                QCoreApplication::postEvent(this, new QEvent(kRunHeldSteps), Qt::LowEventPriority);
        }, Qt::QueuedConnection);
        m_handOverWait.setSingleShot(true);
        m_handOverWait.setInterval(kHandOverWait);
        connect(&m_handOverWait, &QTimer::timeout, this, &Application::runHeldSteps);
        // Both subscriptions start from the current values.
        updateStatusIcon(m_appState->isRecording());
    }
    // A shortcut that does nothing must not go unnoticed: the tooltip says why until it works.
    if (m_steps.routes) {
        connect(m_steps.routes, &DesktopRoutes::shortcutProblemChanged, this, &Application::updateStatusTip);
        updateStatusTip();
    }
    Q_EMIT statusItemCreated();
}

void Application::setupTrayMenu()
{
    m_trayMenu = std::make_unique<QMenu>();
    // Some tray hosts open the menu on any click, so the window must be reachable from it.
    QAction *open = m_trayMenu->addAction(tr("Open Voxendo"));
    open->setObjectName(QStringLiteral("openAction"));
    connect(open, &QAction::triggered, this, &Application::openSettingsWindow);
    m_trayMenu->addSeparator();

    QAction *retry = m_trayMenu->addAction(tr("Try Again"));
    retry->setObjectName(QStringLiteral("retryAction"));
    QAction *paste = m_trayMenu->addAction(tr("Paste Last Transcript"));
    paste->setObjectName(QStringLiteral("pasteLastTranscriptAction"));
    // Offered only while there is something to send again; the paste entry stays in its place.
    const auto follow = [this, retry, paste] {
        const bool canRetry = m_appState && m_appState->canRetry();
        retry->setVisible(canRetry);
        retry->setEnabled(canRetry);
        paste->setEnabled(m_appState && m_appState->hasLastTranscript());
    };
    follow();
    if (m_appState) {
        connect(m_appState, &AppState::canRetryChanged, retry, follow);
        connect(m_appState, &AppState::hasLastTranscriptChanged, paste, follow);
        connect(retry, &QAction::triggered, m_appState, &AppState::retryTranscription);
        connect(paste, &QAction::triggered, m_appState, &AppState::pasteLastTranscript);
    }
    m_statusItem->setContextMenu(m_trayMenu.get());
}

void Application::updateStatusIcon(bool isRecording)
{
    if (!m_statusItem)
        return;
    m_statusItem->setIcon(isRecording ? m_recordingIcon : m_idleIcon);
    m_recordingShown = isRecording;
    updateStatusTip();
}

void Application::afterHandOver(std::function<void()> step)
{
    // Behind steps already held, so that the pill and the tray follow the state in order.
    if (m_heldSteps.empty() && !(m_appState && m_appState->phase() == AppState::Phase::Stopping)) {
        step();
        return;
    }
    m_heldSteps.push_back(std::move(step));
    if (!m_handOverWait.isActive())
        m_handOverWait.start();
}

void Application::customEvent(QEvent *event)
{
    if (event->type() == kRunHeldSteps)
        runHeldSteps();
}

void Application::runHeldSteps()
{
    m_handOverWait.stop();
    // A step may lead to more being held; those wait for their own turn.
    for (auto &step : std::exchange(m_heldSteps, {}))
        step();
}

void Application::updateStatusTip()
{
    if (!m_statusItem)
        return;
    const QString problem = m_steps.routes ? m_steps.routes->shortcutProblem() : QString();
    if (m_recordingShown)
        m_statusItem->setToolTip(tr("Recording"));
    else if (!problem.isEmpty())
        m_statusItem->setToolTip(tr("Voxendo \u2014 shortcut not active: %1").arg(problem));
    else
        m_statusItem->setToolTip(QStringLiteral("Voxendo"));
}

void Application::openSettingsWindow()
{
    if (m_steps.showSettingsWindow)
        m_steps.showSettingsWindow();
}

} // namespace voxendo
