#include "shortcut/hotkeymanager.h"

#include "common/config.h"
#include "common/console.h"
#include "common/logging.h"
#include "common/trace.h"

#include <QJSEngine>

namespace voxendo {

HotkeyManager::HotkeyManager(std::unique_ptr<platform::HotkeyBackend> backend, Config *config,
                             QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_config(config)
    , m_currentShortcut(HotkeyShortcut::load(*config).value_or(HotkeyShortcut::defaultShortcut()))
{
    connect(m_backend.get(), &platform::HotkeyBackend::registrationChanged, this,
            [this](const voxendo::Status &status, const QString &trigger) {
                // Answers that arrive after the recorder let go of the shortcut are stale.
                if (m_pressHandler)
                    finishRegistration(status, trigger);
            });
}

HotkeyManager::~HotkeyManager()
{
    unregisterHotKey();
}

HotkeyManager &HotkeyManager::shared()
{
    // Never destroyed, like every shared manager; the X connection ends with the process.
    static HotkeyManager *instance = new HotkeyManager(platform::createHotkeyBackend(), &Config::shared());
    return *instance;
}

HotkeyManager *HotkeyManager::create(QQmlEngine *, QJSEngine *)
{
    HotkeyManager *manager = &shared();
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
    return manager;
}

void HotkeyManager::registerHotKey()
{
    if (!m_pressHandler)
        m_pressHandler = connect(m_backend.get(), &platform::HotkeyBackend::pressed, this, [this] {
            trace("hotkey-press");
            Q_EMIT hotKeyPressed();
        });

    const voxendo::Status status =
        m_backend->registerHotkey(m_currentShortcut.toChord());
    if (status.code == platform::HotkeyBackend::HotkeyPending) {
        m_pending = true;
        m_failureReason.clear();
        m_suggestion.reset();
        Q_EMIT stateChanged();
        return;
    }
    finishRegistration(status, {});
}

void HotkeyManager::finishRegistration(const voxendo::Status &status, const QString &trigger)
{
    if (status.ok()) {
        Console::printLine(QStringLiteral("Hotkey registered: ") + m_currentShortcut.displayString());
    } else {
        Console::printLine(QStringLiteral("Failed to register hotkey: ") + QString::number(status.code));
        qCWarning(lcPlatform).noquote() << "Global shortcut" << m_currentShortcut.displayString()
                                        << "is not active:" << status.message;
    }
    m_pending = false;
    m_activeTrigger = status.ok() ? (trigger.isEmpty() ? m_currentShortcut.displayString() : trigger)
                                  : QString();
    m_failureReason = reasonFor(status, m_currentShortcut);
    m_suggestion = status.ok() ? std::nullopt : findSuggestion();
    setRegistered(status.ok());
    Q_EMIT stateChanged();
}

QString HotkeyManager::route() const
{
    switch (m_backend->route()) {
    case platform::HotkeyBackend::Route::X11Grab:
        return QStringLiteral("x11");
    case platform::HotkeyBackend::Route::Portal:
        return QStringLiteral("portal");
    case platform::HotkeyBackend::Route::None:
        break;
    }
    return QStringLiteral("none");
}

QString HotkeyManager::reasonFor(const voxendo::Status &status, const HotkeyShortcut &shortcut)
{
    const QString chord = shortcut.displayString();
    switch (status.code) {
    case 0:
        return {};
    case 10: // X11 BadAccess: another client holds the grab
        return tr("%1 is taken by another program").arg(chord);
    case platform::HotkeyBackend::HotkeyRefused:
        return status.message.isEmpty() ? tr("The desktop did not bind %1").arg(chord) : status.message;
    case platform::HotkeyBackend::HotkeyUnavailable:
        return tr("This desktop does not let applications register global shortcuts");
    case platform::HotkeyBackend::HotkeyNoSuchKey:
        return tr("No key of the current keyboard layout gives %1").arg(chord);
    default:
        return status.message.isEmpty() ? tr("%1 could not be registered").arg(chord) : status.message;
    }
}

QList<HotkeyShortcut> HotkeyManager::suggestionCandidates()
{
    constexpr quint32 space = 49;
    constexpr quint32 keyD = 2;
    return {
        HotkeyShortcut{space, HotkeyShortcut::controlKey | HotkeyShortcut::optionKey},
        HotkeyShortcut{space, HotkeyShortcut::optionKey | HotkeyShortcut::shiftKey},
        HotkeyShortcut{space, HotkeyShortcut::controlKey | HotkeyShortcut::shiftKey},
        HotkeyShortcut{keyD, HotkeyShortcut::controlKey | HotkeyShortcut::optionKey},
    };
}

std::optional<HotkeyShortcut> HotkeyManager::findSuggestion()
{
    for (const HotkeyShortcut &candidate : suggestionCandidates()) {
        if (candidate != m_currentShortcut && m_backend->tryChord(candidate.toChord()))
            return candidate;
    }
    return std::nullopt;
}

void HotkeyManager::acceptSuggestion()
{
    if (const std::optional<HotkeyShortcut> suggestion = m_suggestion)
        updateShortcut(*suggestion);
}

void HotkeyManager::updateShortcut(const HotkeyShortcut &shortcut)
{
    unregisterHotKey();
    shortcut.save(*m_config);
    if (m_currentShortcut != shortcut) {
        m_currentShortcut = shortcut;
        Q_EMIT currentShortcutChanged();
    }
    registerHotKey();
}

void HotkeyManager::unregisterHotKey()
{
    if (m_registered || m_pending) {
        m_backend->unregisterHotkey();
        m_pending = false;
        m_activeTrigger.clear();
        setRegistered(false);
        Q_EMIT stateChanged();
    }
    if (m_pressHandler) {
        disconnect(m_pressHandler);
        m_pressHandler = {};
    }
}

void HotkeyManager::setRegistered(bool registered)
{
    if (m_registered == registered)
        return;
    m_registered = registered;
    Q_EMIT isRegisteredChanged();
}

} // namespace voxendo
