import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// The dashboard: what to do next, the live dictation state, the account, how to dictate, and
// the last dictation error. It keeps no state of its own.
TabPage {
    id: home
    objectName: "homeTab"

    readonly property var shortcutParts: HotkeyManager.currentShortcut.shownParts()
    // A failed dictation must not look like a healthy one: red for what went wrong, orange for
    // what the user (or the network) still has to sort out, green only when ready to record.
    readonly property color statusColor: {
        if (AppState.isRecording)
            return Theme.red
        if (AppState.isProcessing)
            return Theme.orange
        switch (AppState.statusText) {
        case "Ready":
            return Theme.green
        case "Error":
        case "Recording failed":
            return Theme.red
        case "Sign in required":
        case "Offline":
            return Theme.orange
        }
        return Theme.gray
    }

    // The controller keeps its status and its fixed messages in English (scripts read the status);
    // they are put into the reader's language here.
    readonly property string statusShown: qsTranslate("voxendo::AppState", AppState.statusText)
    readonly property string errorShown: qsTranslate("voxendo::AppState", AppState.lastError)

    // Whether the account can be known at all: while the service cannot be reached, a stored
    // session is still waiting to be honoured, so "sign in" would be the wrong thing to say.
    readonly property bool serviceUnavailable: !AuthManager.isAuthenticated && AuthManager.serviceProblem !== ""

    Banner {
        objectName: "serviceBanner"
        visible: home.serviceUnavailable
        symbol: "exclamationmark.triangle.fill"
        title: qsTr("Connecting to Voxendo...")
        message: AuthManager.serviceProblem
        color: Theme.orange
        buttonText: qsTr("Try Again")
        buttonObjectName: "retryButton"
        onActivated: AuthManager.retryConfigurationNow()
    }

    Banner {
        objectName: "signInBanner"
        visible: !AuthManager.isAuthenticated && !home.serviceUnavailable
        symbol: "person.crop.circle.badge.exclamationmark"
        title: qsTr("Sign In Required")
        message: qsTr("Create a free account or sign in to start using Voxendo.")
        color: Theme.blue
        buttonText: qsTr("Sign In")
        buttonObjectName: "signInButton"
        onActivated: NavigationCenter.postNavigateToAccount()
    }

    Banner {
        objectName: "updateBanner"
        visible: AuthManager.updateRequired || AuthManager.updateAvailable
        symbol: AuthManager.updateRequired ? "exclamationmark.triangle.fill" : "info.circle.fill"
        title: AuthManager.updateRequired ? qsTr("Update Required") : qsTr("Update Available")
        message: AuthManager.updateRequired ? qsTr("A new version of Voxendo is required to continue.")
                                            : qsTr("A new version of Voxendo is available.")
        color: AuthManager.updateRequired ? Theme.red : Theme.blue
        buttonText: qsTr("Update Now")
        buttonObjectName: "updateNowButton"
        onActivated: Updater.checkForUpdates()
    }

    // The shortcut does nothing: say why, and offer the one step that fixes it.
    Banner {
        id: shortcutBanner
        objectName: "shortcutBanner"
        readonly property bool bindYourself: HotkeyManager.route === "none"
        readonly property string toggleCommand: HotkeyManager.toggleCommand
        visible: DesktopRoutes.shortcutProblem !== ""
        symbol: "keyboard"
        title: bindYourself ? qsTr("Set Up Your Shortcut") : qsTr("Shortcut Not Active")
        message: bindYourself
                 ? HotkeyManager.bindHint
                 : DesktopRoutes.shortcutProblem + "."
        color: Theme.orange
        buttonText: bindYourself ? qsTr("Copy Command")
                  : HotkeyManager.hasSuggestion ? qsTr("Use %1").arg(HotkeyManager.suggestedShortcut.shownString()) : ""
        buttonObjectName: "shortcutBannerButton"
        onActivated: {
            if (bindYourself)
                DesktopRoutes.copyText(toggleCommand)
            else
                HotkeyManager.acceptSuggestion()
        }
    }

    Card {
        objectName: "statusCard"
        padding: 24
        cornerRadius: 12
        Layout.fillWidth: true

        contentItem: RowLayout {
            spacing: 16
            SymbolIcon {
                name: "waveform.circle.fill"
                size: 60
                color: Theme.blue
            }
            ColumnLayout {
                spacing: 4
                Label {
                    text: "Voxendo"
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                }
                Label {
                    text: qsTr("Voice to Text Transcription")
                    font.pixelSize: Theme.title3
                    color: Theme.secondaryText
                }
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 4
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                RowLayout {
                    objectName: "statusIndicator"
                    spacing: 8
                    Layout.alignment: Qt.AlignRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Status: %1").arg(home.statusShown)
                    Accessible.description: AppState.isRecording ? qsTr("Recording in progress")
                                          : AppState.isProcessing ? qsTr("Processing audio") : qsTr("Ready to record")
                    Rectangle {
                        objectName: "statusDot"
                        implicitWidth: 12
                        implicitHeight: 12
                        radius: 6
                        color: home.statusColor
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "statusText"
                        text: home.statusShown
                        font.pixelSize: Theme.headline
                        font.weight: Font.DemiBold
                        Accessible.ignored: true
                    }
                }
                Label {
                    objectName: "pressToStopLabel"
                    visible: AppState.isRecording
                    text: qsTr("Press %1 to stop").arg(home.shortcutParts.join("+"))
                    font.pixelSize: Theme.caption
                    color: Theme.secondaryText
                    Layout.alignment: Qt.AlignRight
                }
            }
        }
    }

    StatCard {
        objectName: "accountStatusCard"
        title: qsTr("Status")
        value: AuthManager.isAuthenticated ? qsTr("Signed In") : home.serviceUnavailable ? qsTr("Connecting...") : qsTr("Guest")
        subtitle: AuthManager.userEmail !== "" ? AuthManager.userEmail
                : home.serviceUnavailable ? qsTr("Waiting for the service") : qsTr("Sign in to sync")
        icon: "person.fill"
        color: AuthManager.isAuthenticated ? Theme.green : home.serviceUnavailable ? Theme.orange : Theme.gray
    }

    Card {
        objectName: "howToCard"
        padding: 20
        cornerRadius: 12
        Layout.fillWidth: true

        contentItem: ColumnLayout {
            spacing: 16
            Label {
                text: qsTr("How to Use")
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }
            RowLayout {
                spacing: 20
                // Equal preferred widths: the three cards share the row evenly.
                InstructionCard {
                    objectName: "pressHotkey"
                    title: qsTr("Press Hotkey")
                    description: qsTr("%1 to start recording").arg(home.shortcutParts.join(" + "))
                    icon: "keyboard"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                }
                InstructionCard {
                    objectName: "speak"
                    title: qsTr("Speak")
                    description: qsTr("Talk clearly into your microphone")
                    icon: "mic.fill"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                }
                InstructionCard {
                    objectName: "pressAgain"
                    title: qsTr("Press Again")
                    description: qsTr("%1 to stop and transcribe").arg(home.shortcutParts.join(" + "))
                    icon: "text.cursor"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                }
            }
        }
    }

    Card {
        objectName: "errorBanner"
        visible: AppState.lastError !== ""
        fill: Theme.withAlpha(Theme.orange, 0.1)
        Layout.fillWidth: true
        Accessible.role: Accessible.AlertMessage
        Accessible.name: home.errorShown

        contentItem: RowLayout {
            spacing: 10
            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                size: Theme.body + 3
                color: Theme.orange
            }
            Label {
                objectName: "errorText"
                text: home.errorShown
                font.pixelSize: Theme.subheadline
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // A recording kept after a failure that may pass: send it again, or let it go.
            ActionButton {
                objectName: "retryTranscriptionButton"
                visible: AppState.canRetry
                text: qsTr("Try Again")
                controlSize: "small"
                onClicked: AppState.retryTranscription()
            }
            ActionButton {
                objectName: "dismissErrorButton"
                text: qsTr("Dismiss")
                controlSize: "small"
                onClicked: AppState.canRetry ? AppState.dismissKeptRecording() : AppState.lastError = ""
            }
        }
    }
}
