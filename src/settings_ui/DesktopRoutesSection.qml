import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// "How Voxendo works on this desktop": the shortcut, the paste route, the microphone and the
// keyring as they are in this session, each with the way out when it does not work.
ColumnLayout {
    id: section
    spacing: 12
    Layout.fillWidth: true

    // Dialogs of the tab that embeds the section (they belong to the window's overlay).
    signal soundHelpRequested()
    signal pasteHelpRequested()

    readonly property string shortcutText: HotkeyManager.currentShortcut.shownString()
    readonly property string toggleCommand: HotkeyManager.toggleCommand
    readonly property string bindHint: HotkeyManager.bindHint

    // One state of the shortcut row: [state, ok, advice, button text, action].
    readonly property var shortcutRow: {
        if (HotkeyManager.isRegistered) {
            if (HotkeyManager.route === "portal")
                return [qsTr("Bound through the desktop as %1").arg(HotkeyManager.activeTrigger), true, "", "", ""]
            return [qsTr("%1 works in every application").arg(shortcutText), true, "", "", ""]
        }
        if (HotkeyManager.isPending)
            return [qsTr("Waiting for the desktop to confirm %1").arg(shortcutText), true,
                    qsTr("Your desktop may ask you to confirm the shortcut."), "", ""]
        if (HotkeyManager.route === "none") {
            if (DesktopRoutes.toggleCommandSeen)
                return [qsTr("Bound by you: your desktop runs \"%1\"").arg(toggleCommand), true, "", "", ""]
            return [qsTr("Not set up yet: this desktop lets you choose the key yourself"), false,
                    bindHint, qsTr("Copy Command"), "copy"]
        }
        if (HotkeyManager.hasSuggestion)
            return [qsTr("Not active: %1").arg(HotkeyManager.failureReason), false,
                    qsTr("%1 is free. Use it, or record another shortcut above.").arg(HotkeyManager.suggestedShortcut.shownString()),
                    qsTr("Use %1").arg(HotkeyManager.suggestedShortcut.shownString()), "suggestion"]
        return [qsTr("Not active: %1").arg(HotkeyManager.failureReason), false,
                qsTr("Record a different shortcut above."), "", ""]
    }

    readonly property var pasteRow: {
        if (DesktopRoutes.pasteRefused)
            return DesktopRoutes.pasteAskedAgain
                   ? [qsTr("Waiting for your answer to the desktop's permission dialog"), false,
                      qsTr("Allow Voxendo to send key presses, then dictate again."), "", ""]
                   : [qsTr("Not allowed: the desktop's request to send key presses was refused"), false,
                      qsTr("Ask again and allow it, or paste each text with Ctrl+V yourself."),
                      qsTr("Ask Again"), "askAgain"]
        if (DesktopRoutes.pasteProblem !== "")
            return [DesktopRoutes.pasteRoute, false,
                    qsTr("Why: %1.").arg(DesktopRoutes.pasteProblem), qsTr("More Info"), "help"]
        return [DesktopRoutes.pasteRoute, true, "", "", ""]
    }

    readonly property var microphoneRow: {
        // The input chosen in the Microphone section, or the note that it is unplugged.
        if (MicrophoneSettings.note !== "" && DesktopRoutes.microphone !== "")
            return [DesktopRoutes.microphone, true, MicrophoneSettings.note]
        if (MicrophoneSettings.selectedInput !== "" && MicrophoneSettings.activeInput !== "")
            return [MicrophoneSettings.activeInput, true, ""]
        if (DesktopRoutes.microphone !== "")
            return [DesktopRoutes.microphone, true, ""]
        if (DesktopRoutes.microphoneProblem === qsTranslate("voxendo::DesktopRoutes", "Sound server not running"))
            return [DesktopRoutes.microphoneProblem, false,
                    qsTr("Start the sound server (PipeWire or PulseAudio), or log out and back in.")]
        if (DesktopRoutes.microphoneProblem !== "")
            return [DesktopRoutes.microphoneProblem, false,
                    qsTr("Connect a microphone, or choose one in the sound settings.")]
        return [qsTr("Checking..."), true, ""]
    }

    readonly property var keyringRow: {
        switch (KeyringStatus.state) {
        case "locked":
            return [qsTr("Locked"), false,
                    qsTr("Unlock it so Voxendo can read your sign-in and your OpenAI key."), qsTr("Unlock")]
        case "absent":
            return [qsTr("Not available"), false,
                    qsTr("Install a keyring such as GNOME Keyring or KWallet; until then sign-in lasts "
                         + "until Voxendo quits."), ""]
        }
        return [qsTr("Available: your sign-in and OpenAI key are kept there"), true, "", ""]
    }

    // What is true now, not when the window was first opened.
    Component.onCompleted: DesktopRoutes.refresh()

    SectionHeader { symbol: "waveform.circle.fill"; title: qsTr("How Voxendo works on this desktop") }
    Card {
        Layout.fillWidth: true
        topPadding: 8
        bottomPadding: 8
        contentItem: ColumnLayout {
            spacing: 0
            RouteRow {
                objectName: "shortcutRouteRow"
                icon: "keyboard"
                title: qsTr("Shortcut")
                stateText: section.shortcutRow[0]
                ok: section.shortcutRow[1]
                advice: section.shortcutRow[2]
                buttonText: section.shortcutRow[3]
                buttonObjectName: "shortcutRouteButton"
                onAction: {
                    if (section.shortcutRow[4] === "copy")
                        DesktopRoutes.copyText(section.toggleCommand)
                    else if (section.shortcutRow[4] === "suggestion")
                        HotkeyManager.acceptSuggestion()
                }
            }
            Rectangle { implicitHeight: 1; color: Theme.separator; Layout.fillWidth: true; Layout.leftMargin: 46 }
            RouteRow {
                objectName: "pasteRouteRow"
                icon: "text.cursor"
                title: qsTr("Pasting")
                stateText: section.pasteRow[0]
                ok: section.pasteRow[1]
                advice: section.pasteRow[2]
                buttonText: section.pasteRow[3]
                buttonObjectName: "pasteRouteButton"
                onAction: {
                    if (section.pasteRow[4] === "askAgain")
                        DesktopRoutes.askPasteAgain()
                    else
                        section.pasteHelpRequested()
                }
            }
            Rectangle { implicitHeight: 1; color: Theme.separator; Layout.fillWidth: true; Layout.leftMargin: 46 }
            RouteRow {
                objectName: "microphoneRouteRow"
                icon: "mic.fill"
                title: qsTr("Microphone")
                stateText: section.microphoneRow[0]
                ok: section.microphoneRow[1]
                advice: section.microphoneRow[2]
                buttonText: qsTr("Open Sound Settings")
                buttonObjectName: "microphoneSettingsButton"
                onAction: {
                    if (!DesktopSettings.openSoundSettings())
                        section.soundHelpRequested()
                    DesktopRoutes.refresh()
                }
            }
            Rectangle { implicitHeight: 1; color: Theme.separator; Layout.fillWidth: true; Layout.leftMargin: 46 }
            RouteRow {
                objectName: "keyringRouteRow"
                icon: "key.fill"
                title: qsTr("Keyring")
                stateText: section.keyringRow[0]
                ok: section.keyringRow[1]
                advice: section.keyringRow[2]
                buttonText: section.keyringRow[3]
                buttonEnabled: !KeyringStatus.unlocking
                buttonObjectName: "keyringRouteButton"
                onAction: KeyringStatus.unlock()
            }
        }
    }
}
