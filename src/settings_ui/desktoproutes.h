#pragma once

#include "common/status.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace voxendo {

class HotkeyManager;

// What works in this session and how, for the Settings tab's "How Voxendo works on this desktop"
// rows, the Home banner and the tray tooltip: which route pastes, which microphone records, and
// whether the shortcut reaches us. It decides nothing itself; it asks the parts that do.
// Main thread only.
class DesktopRoutes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The paste route in words ("XTest (X11)", ..., "Clipboard only: paste with Ctrl+V yourself").
    Q_PROPERTY(QString pasteRoute READ pasteRoute NOTIFY pasteChanged)
    // Why the text is only left on the clipboard; empty otherwise.
    Q_PROPERTY(QString pasteProblem READ pasteProblem NOTIFY pasteChanged)
    // The user refused the desktop's permission to send keys.
    Q_PROPERTY(bool pasteRefused READ pasteRefused NOTIFY pasteChanged)
    // The permission was asked for again since; the desktop's dialog is waiting for the user.
    Q_PROPERTY(bool pasteAskedAgain READ pasteAskedAgain NOTIFY pasteChanged)
    // The input recorded from, as the sound settings name it; empty when there is none.
    Q_PROPERTY(QString microphone READ microphone NOTIFY microphoneChanged)
    // "No microphone found" or "Sound server not running"; empty while a microphone is there.
    Q_PROPERTY(QString microphoneProblem READ microphoneProblem NOTIFY microphoneChanged)
    Q_PROPERTY(bool checkingMicrophone READ checkingMicrophone NOTIFY microphoneChanged)
    // A `voxendo toggle` arrived through the remote control since start: the user bound it.
    Q_PROPERTY(bool toggleCommandSeen READ toggleCommandSeen NOTIFY toggleCommandSeenChanged)
    // Why the shortcut does not start a dictation, in words; empty while it works, while the
    // desktop has not answered yet, and where the user bound `voxendo toggle` and uses it.
    Q_PROPERTY(QString shortcutProblem READ shortcutProblem NOTIFY shortcutProblemChanged)

public:
    struct PasteState
    {
        QString route;
        QString problem;
        bool refused = false;
    };
    struct Sources
    {
        std::function<PasteState()> paste;
        // Asks the desktop for the permission to send keys again; false: nothing to ask.
        std::function<bool()> askPasteAgain;
        // Runs on a worker thread: it may wait for a slow sound server.
        std::function<Result<QString>()> microphone;
    };

    DesktopRoutes(HotkeyManager *hotkeys, Sources sources, QObject *parent = nullptr);

    // The session's text injector, desktop permission and sound server.
    static Sources sessionSources();

    // The session's injector, microphone and shortcut. First use after QGuiApplication exists.
    static DesktopRoutes *shared();
    static DesktopRoutes *create(QQmlEngine *, QJSEngine *);

    QString pasteRoute() const { return m_paste.route; }
    QString pasteProblem() const { return m_paste.problem; }
    bool pasteRefused() const { return m_paste.refused; }
    bool pasteAskedAgain() const { return m_askedAgain; }
    QString microphone() const { return m_microphone; }
    QString microphoneProblem() const { return m_microphoneProblem; }
    bool checkingMicrophone() const { return m_checkingMicrophone; }
    bool toggleCommandSeen() const { return m_toggleSeen; }
    QString shortcutProblem() const;

    // Looks again: the paste route at once, the microphone in the background.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void askPasteAgain();
    // Puts `text` on the clipboard (the window has the focus when its button is pressed, which
    // every desktop requires for an ordinary clipboard write).
    Q_INVOKABLE void copyText(const QString &text);

    // The remote control received `voxendo toggle`.
    void noteToggleCommand();

Q_SIGNALS:
    void pasteChanged();
    void microphoneChanged();
    void toggleCommandSeenChanged();
    void shortcutProblemChanged();

private:
    void updateShortcutProblem();

    QPointer<HotkeyManager> m_hotkeys;
    Sources m_sources;
    PasteState m_paste;
    bool m_askedAgain = false;
    QString m_microphone;
    QString m_microphoneProblem;
    bool m_checkingMicrophone = false;
    bool m_checkMicrophoneAgain = false;
    bool m_toggleSeen = false;
    QString m_shortcutProblem;
};

} // namespace voxendo
