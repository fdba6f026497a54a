#include "settings_ui/desktoproutes.h"

#include "insertion/textinjector.h"
#include "platform/audioinput.h"
#include "platform/texttyperroute.h"
#include "shortcut/hotkeymanager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QThread>

#include <memory>
#include <utility>

namespace voxendo {

DesktopRoutes::DesktopRoutes(HotkeyManager *hotkeys, Sources sources, QObject *parent)
    : QObject(parent)
    , m_hotkeys(hotkeys)
    , m_sources(std::move(sources))
{
    if (m_hotkeys)
        connect(m_hotkeys, &HotkeyManager::stateChanged, this, &DesktopRoutes::updateShortcutProblem);
    updateShortcutProblem();
}

DesktopRoutes::Sources DesktopRoutes::sessionSources()
{
    return {
        [] {
            const TextInjector::RouteDescription route = TextInjector::shared().describeRoute();
            return PasteState{route.name, route.whyClipboardOnly, platform::syntheticInputRefused()};
        },
        [] { return platform::askForSyntheticInputAgain(); },
        [] { return platform::describeDefaultInput(); },
    };
}

DesktopRoutes *DesktopRoutes::shared()
{
    static auto *instance = new DesktopRoutes(&HotkeyManager::shared(), sessionSources());
    return instance;
}

DesktopRoutes *DesktopRoutes::create(QQmlEngine *, QJSEngine *)
{
    DesktopRoutes *instance = shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString DesktopRoutes::shortcutProblem() const
{
    return m_shortcutProblem;
}

void DesktopRoutes::updateShortcutProblem()
{
    QString problem;
    if (m_hotkeys && !m_hotkeys->isRegistered() && !m_hotkeys->isPending()
        && !(m_hotkeys->route() == QLatin1String("none") && m_toggleSeen))
        problem = m_hotkeys->failureReason();
    if (problem == m_shortcutProblem)
        return;
    m_shortcutProblem = problem;
    Q_EMIT shortcutProblemChanged();
}

void DesktopRoutes::refresh()
{
    if (m_sources.paste) {
        const PasteState paste = m_sources.paste();
        // A refusal answered (or a new one) ends the wait for the dialog.
        const bool askedAgain = m_askedAgain && paste.refused;
        if (paste.route != m_paste.route || paste.problem != m_paste.problem
            || paste.refused != m_paste.refused || askedAgain != m_askedAgain) {
            m_paste = paste;
            m_askedAgain = askedAgain;
            Q_EMIT pasteChanged();
        }
    }

    if (!m_sources.microphone)
        return;
    if (m_checkingMicrophone) {
        m_checkMicrophoneAgain = true;
        return;
    }
    m_checkingMicrophone = true;
    Q_EMIT microphoneChanged();
    auto answer = std::make_shared<Result<QString>>();
    QThread *probe = QThread::create([source = m_sources.microphone, answer] { *answer = source(); });
    connect(probe, &QThread::finished, this, [this, answer] {
        m_checkingMicrophone = false;
        if (answer->ok()) {
            m_microphone = *answer->value;
            m_microphoneProblem.clear();
        } else {
            m_microphone.clear();
            m_microphoneProblem = answer->status.code == platform::kNoSoundServer
                                      ? tr("Sound server not running")
                                      : tr("No microphone found");
        }
        Q_EMIT microphoneChanged();
        if (std::exchange(m_checkMicrophoneAgain, false))
            refresh();
    }, Qt::QueuedConnection);
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void DesktopRoutes::askPasteAgain()
{
    if (!m_sources.askPasteAgain || !m_sources.askPasteAgain())
        return;
    if (!m_askedAgain) {
        m_askedAgain = true;
        Q_EMIT pasteChanged();
    }
}

void DesktopRoutes::copyText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void DesktopRoutes::noteToggleCommand()
{
    if (m_toggleSeen)
        return;
    m_toggleSeen = true;
    Q_EMIT toggleCommandSeenChanged();
    updateShortcutProblem();
}

} // namespace voxendo
