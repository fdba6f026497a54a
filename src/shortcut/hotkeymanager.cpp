#include "shortcut/hotkeymanager.h"

#include "common/config.h"
#include "common/console.h"
#include "common/logging.h"
#include "common/trace.h"

#include "platform/shortcuttrigger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJSEngine>
#include <QStandardPaths>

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
    if (!m_pressHandler) {
        m_pressHandler = connect(m_backend.get(), &platform::HotkeyBackend::pressed, this, [this] {
            trace("hotkey-press");
            m_sincePress.start();
            Q_EMIT hotKeyPressed();
        });
        m_releaseHandler = connect(m_backend.get(), &platform::HotkeyBackend::released, this, [this](qint64 heldMs) {
            if (!m_sincePress.isValid())
                return; // a release of a press made before we listened
            if (heldMs < 0)
                heldMs = m_sincePress.elapsed();
            m_sincePress.invalidate();
            trace("hotkey-release");
            Q_EMIT hotKeyReleased(heldMs);
        });
    }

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
        // The desktop may have bound another key than the one asked for: name the real one.
        const QString asked = m_currentShortcut.displayString();
        const auto squeezed = [](QString s) { return s.remove(QLatin1Char(' ')).toLower(); };
        Console::printLine(QStringLiteral("Hotkey registered: ")
                           + (trigger.isEmpty() || squeezed(trigger) == squeezed(asked)
                                  ? asked
                                  : trigger + QStringLiteral(" (the desktop's choice; asked for ") + asked
                                        + QLatin1Char(')')));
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
    const QString chord = shortcut.shownString();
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

QString HotkeyManager::toggleCommand() const
{
    static const QString command = toggleCommandFor(QCoreApplication::applicationFilePath(),
                                                    QStandardPaths::findExecutable(QStringLiteral("voxendo")));
    return command;
}

QString HotkeyManager::toggleCommandFor(const QString &binaryPath, const QString &found)
{
    const QString running = QFileInfo(binaryPath).canonicalFilePath();
    if (!found.isEmpty() && !running.isEmpty() && QFileInfo(found).canonicalFilePath() == running)
        return QStringLiteral("voxendo toggle");
    QString path = binaryPath;
    if (path.contains(QLatin1Char(' ')) || path.contains(QLatin1Char('\'')))
        path = QLatin1Char('\'') + path.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return path + QStringLiteral(" toggle");
}

QString HotkeyManager::bindHint() const
{
    return bindHintFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), m_currentShortcut, toggleCommand());
}

QString HotkeyManager::bindHintFor(const QString &desktop, const HotkeyShortcut &shortcut, const QString &command)
{
    const QStringList names = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (names.contains(QLatin1String("sway"))) {
        // sway names keys by their xkb keysym and Alt/Super Mod1/Mod4.
        const platform::HotkeyChord chord = shortcut.toChord();
        QStringList parts;
        if (chord.modifiers & Qt::ControlModifier)
            parts << QStringLiteral("Ctrl");
        if (chord.modifiers & Qt::AltModifier)
            parts << QStringLiteral("Mod1");
        if (chord.modifiers & Qt::ShiftModifier)
            parts << QStringLiteral("Shift");
        if (chord.modifiers & Qt::MetaModifier)
            parts << QStringLiteral("Mod4");
        const QString key = platform::xkbKeysymName(chord.key, chord.modifiers.testFlag(Qt::KeypadModifier));
        parts << (key.isEmpty() ? QStringLiteral("<key>") : key);
        return tr("Add to ~/.config/sway/config: bindsym %1 exec %2").arg(parts.join(QLatin1Char('+')), command);
    }
    if (names.contains(QLatin1String("gnome")))
        return tr("Settings → Keyboard → View and Customise Shortcuts → Custom Shortcuts: command %1").arg(command);
    if (names.contains(QLatin1String("kde")))
        return tr("System Settings → Shortcuts → Add Command: %1").arg(command);
    return tr("Bind a key to the command %1 in your desktop's keyboard shortcut settings").arg(command);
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
        disconnect(m_releaseHandler);
        m_pressHandler = {};
        m_releaseHandler = {};
        m_sincePress.invalidate();
    }
}

bool HotkeyManager::holdToTalk() const
{
    return m_config->get<bool>(Config::Key::HoldToTalk);
}

void HotkeyManager::setHoldToTalk(bool on)
{
    if (holdToTalk() == on)
        return;
    m_config->set(Config::Key::HoldToTalk, on);
    Q_EMIT holdToTalkChanged(on);
}

void HotkeyManager::setRegistered(bool registered)
{
    if (m_registered == registered)
        return;
    m_registered = registered;
    Q_EMIT isRegisteredChanged();
}

} // namespace voxendo
