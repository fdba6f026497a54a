#pragma once

#include "platform/hotkeybackend.h"
#include "shortcut/hotkeyshortcut.h"

#include <QElapsedTimer>
#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

class Config;

// Makes the user's shortcut a system-wide hot key. Keeps the shortcut in use, stores a changed
// one and registers it again, and announces each press with hotKeyPressed(). Main thread only.
//
// The dictation controller connects to hotKeyPressed() and hotKeyReleased() with
// Qt::QueuedConnection, so the backend's event dispatch returns before the toggle runs.
class HotkeyManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(voxendo::HotkeyShortcut currentShortcut READ currentShortcut NOTIFY currentShortcutChanged)
    // Whether the desktop accepted the shortcut. The shortcut stays current either way; views
    // may use this to tell the user it is taken.
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    // How presses reach us here: "x11" (a key grab), "portal" (the desktop's GlobalShortcuts
    // portal) or "none" (the user binds "voxendo toggle" in the desktop's own settings).
    Q_PROPERTY(QString route READ route CONSTANT)
    // The desktop has been asked and has not answered yet.
    Q_PROPERTY(bool isPending READ isPending NOTIFY stateChanged)
    // The chord that really fires, as the desktop names it; may differ from currentShortcut when
    // the desktop assigned another one. Empty while not registered.
    Q_PROPERTY(QString activeTrigger READ activeTrigger NOTIFY stateChanged)
    // Why the shortcut is not active, in words for the user; empty while registered or pending.
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY stateChanged)
    // A chord found free by a trial registration after ours was taken; offered to the user.
    Q_PROPERTY(bool hasSuggestion READ hasSuggestion NOTIFY stateChanged)
    Q_PROPERTY(voxendo::HotkeyShortcut suggestedShortcut READ suggestedShortcut NOTIFY stateChanged)
    // The command line that toggles dictation, for desktops where the user binds a key to it:
    // "voxendo toggle" when PATH finds this binary, else its absolute path.
    Q_PROPERTY(QString toggleCommand READ toggleCommand CONSTANT)
    // Where and how to bind toggleCommand in this desktop's own settings, in one line.
    Q_PROPERTY(QString bindHint READ bindHint NOTIFY currentShortcutChanged)
    // Hold to talk: a take lasts while the shortcut is held (a short tap still toggles). Stored
    // in the settings file; the dictation controller follows it.
    Q_PROPERTY(bool holdToTalk READ holdToTalk WRITE setHoldToTalk NOTIFY holdToTalkChanged)

public:
    // `config` holds the stored shortcut and must outlive the manager. Construction reads the
    // stored shortcut but registers nothing.
    HotkeyManager(std::unique_ptr<platform::HotkeyBackend> backend, Config *config,
                  QObject *parent = nullptr);
    ~HotkeyManager() override;

    // The process-wide instance: the session's backend and the user's settings file.
    // First use after QGuiApplication exists, on the main thread.
    static HotkeyManager &shared();
    static HotkeyManager *create(QQmlEngine *, QJSEngine *);

    HotkeyShortcut currentShortcut() const { return m_currentShortcut; }
    bool isRegistered() const { return m_registered; }
    QString route() const;
    bool isPending() const { return m_pending; }
    QString activeTrigger() const { return m_activeTrigger; }
    QString failureReason() const { return m_failureReason; }
    bool hasSuggestion() const { return m_suggestion.has_value(); }
    HotkeyShortcut suggestedShortcut() const { return m_suggestion.value_or(HotkeyShortcut()); }

    QString toggleCommand() const;
    QString bindHint() const;
    bool holdToTalk() const;
    void setHoldToTalk(bool on);
    // toggleCommand for the binary at `binaryPath`, with `found` the path PATH gives "voxendo"
    // (empty when none).
    static QString toggleCommandFor(const QString &binaryPath, const QString &found);
    // bindHint for a desktop named as in XDG_CURRENT_DESKTOP ("KDE", "ubuntu:GNOME", "sway").
    static QString bindHintFor(const QString &desktop, const HotkeyShortcut &shortcut, const QString &command);

    // The chords tried, in order, when the user's is taken.
    static QList<HotkeyShortcut> suggestionCandidates();

    // Starts listening for presses and grabs currentShortcut. Prints "Hotkey registered: ..." or
    // "Failed to register hotkey: <code>".
    Q_INVOKABLE void registerHotKey();
    // Releases the grab, stores the shortcut, publishes it and registers it.
    Q_INVOKABLE void updateShortcut(const voxendo::HotkeyShortcut &shortcut);
    // Releases the grab and stops listening: presses no longer arrive (the recorder uses this
    // while it captures keys).
    Q_INVOKABLE void unregisterHotKey();
    // Makes the suggested chord the shortcut (updateShortcut); nothing without a suggestion.
    Q_INVOKABLE void acceptSuggestion();

    // Runs at each press before hotKeyPressed(), on the thread that read the press: possibly not
    // the main thread, so it must be thread-safe and quick (see HotkeyBackend::setPressHook).
    void setPressHook(std::function<void()> hook) { m_backend->setPressHook(std::move(hook)); }

Q_SIGNALS:
    void currentShortcutChanged();
    void isRegisteredChanged();
    void stateChanged();
    void hotKeyPressed();
    // The shortcut's key went up after a press; `heldMs` how long it was held, by the events'
    // own clock where the desktop gives one, else by ours.
    void hotKeyReleased(qint64 heldMs);
    void holdToTalkChanged(bool holdToTalk);

private:
    void setRegistered(bool registered);
    // The outcome of a registration, told at once or later by the desktop.
    void finishRegistration(const voxendo::Status &status, const QString &trigger);
    static QString reasonFor(const voxendo::Status &status, const HotkeyShortcut &shortcut);
    std::optional<HotkeyShortcut> findSuggestion();

    std::unique_ptr<platform::HotkeyBackend> m_backend;
    Config *m_config;
    HotkeyShortcut m_currentShortcut;
    QMetaObject::Connection m_pressHandler;
    QMetaObject::Connection m_releaseHandler;
    QElapsedTimer m_sincePress; // for releases whose events carry no time
    bool m_registered = false;
    bool m_pending = false;
    QString m_activeTrigger;
    QString m_failureReason;
    std::optional<HotkeyShortcut> m_suggestion;
};

} // namespace voxendo
