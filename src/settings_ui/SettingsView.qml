import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// The user's choices: transcription language, own OpenAI key, shortcut, start at login, how
// Voxendo works on this desktop (shortcut, paste route, microphone, keyring), and the About box.
TabPage {
    id: settings
    objectName: "settingsTab"

    // View state, fresh for every Settings tab.
    property string selectedLanguage: LanguageSettings.storedLanguage()
    property alias apiKeyInput: apiKeyField.secret
    property bool showAPIKey: false

    readonly property string apiKeysPageUrl: "https://platform.openai.com/settings/organization/api-keys"
    readonly property string apiKeysPageShown: "platform.openai.com/api-keys"
    readonly property string websiteDomain: "voxendo.com"

    signal permissionsRevealed()
    property bool pendingReveal: false


    function revealPermissionsNow() {
        pendingReveal = true
        tryReveal()
    }
    // The column lays itself out after creation; the reveal waits until the section has a place.
    function tryReveal() {
        if (!pendingReveal || permissionsSection.y <= 0 || height <= 0)
            return
        pendingReveal = false
        reveal(permissionsSection)
        permissionsRevealed()
    }
    onHeightChanged: tryReveal()
    onContentHeightChanged: tryReveal()

    // A keyring service may have been started since the last look.
    Component.onCompleted: KeyringStatus.refresh()

    Connections {
        target: APIKeyManager
        function onKeySaveFinished(saved) {
            // A refused key stays in the field so it can be corrected; the reason is shown below.
            if (saved) {
                settings.apiKeyInput = ""
                settings.showAPIKey = false
            }
        }
    }

    // Transcription language
    ColumnLayout {
        spacing: 12
        Layout.fillWidth: true
        SectionHeader { symbol: "globe"; title: qsTr("Transcription Language") }
        Card {
            Layout.fillWidth: true
            contentItem: RowLayout {
                ComboBox {
                    id: languagePicker
                    objectName: "languagePicker"
                    model: LanguageSettings.languages
                    textRole: "name"
                    valueRole: "code"
                    implicitContentWidthPolicy: ComboBox.WidestText
                    // A stored code that is not in the list is shown as it is, and kept.
                    displayText: currentIndex < 0 ? settings.selectedLanguage : currentText
                    Accessible.name: qsTr("Language")
                    Component.onCompleted: currentIndex = indexOfValue(settings.selectedLanguage)
                    // Only a change is stored; showing the tab writes nothing.
                    onActivated: {
                        if (currentValue === settings.selectedLanguage)
                            return
                        settings.selectedLanguage = currentValue
                        LanguageSettings.storeLanguage(currentValue)
                    }
                }
                Item { Layout.fillWidth: true }
            }
        }
    }

    MicrophoneSection {}

    // OpenAI API key
    ColumnLayout {
        spacing: 12
        Layout.fillWidth: true
        SectionHeader { symbol: "key.fill"; title: qsTr("OpenAI API Key") }
        Card {
            objectName: "apiKeyCard"
            Layout.fillWidth: true
            contentItem: ColumnLayout {
                RowLayout {
                    objectName: "keyConfiguredRow"
                    visible: APIKeyManager.hasCustomKey
                    spacing: 8
                    SymbolIcon {
                        name: "checkmark.circle.fill"
                        size: Theme.title3 + 2
                        color: Theme.green
                    }
                    Label {
                        text: qsTr("Custom API key configured")
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.Medium
                    }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "removeKeyButton"
                        text: qsTr("Remove Key")
                        controlSize: "small"
                        onClicked: removeKeyDialog.open()
                    }
                }

                ColumnLayout {
                    objectName: "keyEntryForm"
                    visible: !APIKeyManager.hasCustomKey
                    spacing: 12
                    Label {
                        text: qsTr("Use your own OpenAI API key and your recordings are sent directly to "
                              + "OpenAI, billed to your OpenAI account. The key is stored securely in "
                              + "the system keyring.")
                        font.pixelSize: Theme.caption
                        color: Theme.secondaryText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Notice {
                        objectName: "keyringMissingNotice"
                        visible: !KeyringStatus.available
                        text: qsTr("No keyring is available, so Voxendo cannot store your OpenAI key. "
                              + "Start the desktop's keyring service (such as GNOME Keyring or KWallet) "
                              + "to use your own key.")
                    }
                    ColumnLayout {
                        spacing: 4
                        Label {
                            text: qsTr("How to get your API key:")
                            font.pixelSize: Theme.caption
                            font.weight: Font.Medium
                        }
                        Row {
                            Label {
                                text: qsTr("1. Open ")
                                font.pixelSize: Theme.caption
                                color: Theme.secondaryText
                            }
                            Label {
                                text: settings.apiKeysPageShown
                                font.pixelSize: Theme.caption
                                color: Theme.link
                            }
                        }
                        LinkButton {
                            objectName: "openApiKeysPageLink"
                            text: qsTr("    Open API Keys Page")
                            onClicked: Qt.openUrlExternally(settings.apiKeysPageUrl)
                        }
                        Label {
                            text: qsTr("2. Click \"Create new secret key\" and copy it")
                            font.pixelSize: Theme.caption
                            color: Theme.secondaryText
                        }
                        Label {
                            text: qsTr("3. Paste the key below and click Save Key")
                            font.pixelSize: Theme.caption
                            color: Theme.secondaryText
                        }
                    }
                    RowLayout {
                        spacing: 8
                        SecretField {
                            id: apiKeyField
                            objectName: "apiKeyField"
                            placeholderText: "sk-..."
                            revealed: settings.showAPIKey
                            Layout.fillWidth: true
                            Accessible.name: qsTr("API Key")
                        }
                        ToolButton {
                            id: showKeyButton
                            objectName: "showKeyButton"
                            flat: true
                            Accessible.name: settings.showAPIKey ? qsTr("Hide key") : qsTr("Show key")
                            Accessible.onPressAction: showKeyButton.clicked()
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: settings.showAPIKey ? qsTr("Hide key") : qsTr("Show key")
                            contentItem: SymbolIcon {
                                name: settings.showAPIKey ? "eye.slash" : "eye"
                                size: Theme.body + 5
                                color: Theme.secondaryText
                            }
                            onClicked: settings.showAPIKey = !settings.showAPIKey
                        }
                    }
                    RowLayout {
                        ActionButton {
                            objectName: "saveKeyButton"
                            text: qsTr("Save Key")
                            prominent: true
                            controlSize: "small"
                            busy: APIKeyManager.isValidating
                            enabled: settings.apiKeyInput.length > 0 && !APIKeyManager.isValidating
                            onClicked: APIKeyManager.validateAndSaveKey(settings.apiKeyInput)
                        }
                        Item { Layout.fillWidth: true }
                        LinkButton {
                            objectName: "getApiKeyLink"
                            text: qsTr("Get an API key")
                            onClicked: Qt.openUrlExternally(settings.apiKeysPageUrl)
                        }
                    }
                    Label {
                        objectName: "keyError"
                        visible: APIKeyManager.validationError !== ""
                        text: APIKeyManager.validationError
                        font.pixelSize: Theme.caption
                        color: Theme.red
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.AlertMessage
                    }
                }
            }
        }
    }

    // Keyboard shortcut
    ColumnLayout {
        spacing: 12
        Layout.fillWidth: true
        RowLayout {
            SectionHeader { symbol: "keyboard"; title: qsTr("Keyboard Shortcut") }
            Item { Layout.fillWidth: true }
            LinkButton {
                objectName: "resetShortcutButton"
                Accessible.role: Accessible.Button
                visible: HotkeyManager.currentShortcut.keyCode !== ShortcutKeys.defaultShortcut.keyCode
                         || HotkeyManager.currentShortcut.modifiers !== ShortcutKeys.defaultShortcut.modifiers
                text: qsTr("Reset to Default")
                onClicked: HotkeyManager.updateShortcut(ShortcutKeys.defaultShortcut)
            }
        }
        ShortcutRecorderView {
            id: recorder
            Layout.fillWidth: true
        }
        HoldToTalkSetting {}
        Label {
            objectName: "shortcutUnavailableHint"
            // The desktop refuses keys another program holds (Alt+Space is often the window
            // menu); the section below tells the way out.
            visible: !recorder.isRecording && DesktopRoutes.shortcutProblem !== ""
            text: qsTr("This shortcut is not active: %1. See \"How Voxendo works on this desktop\" below.")
                  .arg(DesktopRoutes.shortcutProblem)
            font.pixelSize: Theme.caption
            color: Theme.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // Start at login
    ColumnLayout {
        spacing: 12
        Layout.fillWidth: true
        SectionHeader { symbol: "power"; title: qsTr("Startup") }
        Card {
            Layout.fillWidth: true
            contentItem: ColumnLayout {
                spacing: 6
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Label {
                            text: qsTr("Start at login")
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.Medium
                            Layout.fillWidth: true
                        }
                        Label {
                            text: qsTr("Voxendo starts in the tray when you log in.")
                            font.pixelSize: Theme.caption
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Switch {
                        id: startAtLoginSwitch
                        objectName: "startAtLoginSwitch"
                        checked: AutostartManager.startAtLogin
                        Accessible.name: qsTr("Start at login")
                        Accessible.onToggleAction: startAtLoginSwitch.click()
                        Accessible.onPressAction: startAtLoginSwitch.click()
                        // The switch follows the entry: a failed write springs it back.
                        onToggled: {
                            AutostartManager.startAtLogin = checked
                            checked = Qt.binding(() => AutostartManager.startAtLogin)
                        }
                    }
                }
                Label {
                    objectName: "startAtLoginError"
                    visible: AutostartManager.lastError !== ""
                    text: AutostartManager.lastError
                    font.pixelSize: Theme.caption
                    color: Theme.red
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    TerminalPasteSection {}

    // How Voxendo works on this desktop (where the reveal of "permissions" lands)
    DesktopRoutesSection {
        id: permissionsSection
        objectName: "permissionsSection"
        onYChanged: settings.tryReveal()
        onSoundHelpRequested: soundHelpDialog.open()
        onPasteHelpRequested: inputHelpDialog.open()
    }

    // About
    ColumnLayout {
        spacing: 12
        Layout.fillWidth: true
        SectionHeader { symbol: "info.circle"; title: qsTr("About") }
        Card {
            Layout.fillWidth: true
            contentItem: ColumnLayout {
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: qsTr("Version"); font.pixelSize: Theme.body }
                    Item { Layout.fillWidth: true }
                    Label {
                        objectName: "versionLabel"
                        text: Qt.application.version !== "" ? Qt.application.version : qsTr("Unknown")
                        font.pixelSize: Theme.body
                        color: Theme.secondaryText
                    }
                }
                Rectangle { implicitHeight: 1; color: Theme.separator; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: qsTr("Check for Updates"); font.pixelSize: Theme.body }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "checkNowButton"
                        text: qsTr("Check Now")
                        enabled: Updater.canCheckForUpdates
                        onClicked: Updater.checkForUpdates()
                    }
                }
                Rectangle { implicitHeight: 1; color: Theme.separator; Layout.fillWidth: true }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: qsTr("Website"); font.pixelSize: Theme.body }
                    Item { Layout.fillWidth: true }
                    LinkButton {
                        objectName: "websiteLink"
                        text: settings.websiteDomain
                        font.pixelSize: Theme.body
                        onClicked: Qt.openUrlExternally("https://" + settings.websiteDomain + "/")
                    }
                }
            }
        }
    }

    Dialog {
        id: removeKeyDialog
        objectName: "removeKeyDialog"
        title: qsTr("Remove API Key")
        modal: true
        anchors.centerIn: Overlay.overlay
        padding: 20
        footer: DialogButtonBox {
            ActionButton {
                objectName: "cancelRemoveKeyButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ActionButton {
                objectName: "confirmRemoveKeyButton"
                text: qsTr("Remove")
                prominent: true
                tint: Theme.red
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    APIKeyManager.deleteKey()
                    removeKeyDialog.close()
                }
            }
        }
    }

    HelpDialog {
        id: soundHelpDialog
        objectName: "soundHelpDialog"
        title: qsTr("Microphone")
        text: qsTr("Voxendo records from the microphone chosen under Microphone, by default the "
              + "desktop's default input device. No sound settings program "
              + "was found to open here: set the microphone's level in your desktop's "
              + "sound settings (for example GNOME Settings → Sound, KDE System Settings → Audio, "
              + "or the PulseAudio Volume Control, <i>pavucontrol</i>), and make sure it is not muted.")
    }

    HelpDialog {
        id: inputHelpDialog
        objectName: "inputHelpDialog"
        title: qsTr("Pasting into other applications")
        text: DesktopSettings.isWayland
              ? qsTr("Voxendo puts a transcription at your cursor by pressing <b>Ctrl+V</b> for you: "
                + "on sway and other wlroots desktops through a virtual keyboard, on KDE Plasma "
                + "through the desktop's remote-control service, and on GNOME by typing the text "
                + "once you allow it in the desktop's dialog. This desktop offers none of these "
                + "to Voxendo right now, so the text is left on the clipboard: paste it with "
                + "<b>Ctrl+V</b>. Check that the desktop portal (<i>xdg-desktop-portal</i>) runs.")
              : qsTr("Voxendo pastes a transcription by sending <b>Ctrl+V</b> to the focused "
                + "application through the X server's XTest extension. X11 needs no permission "
                + "for this, but this X server does not offer XTest, so the text is left on the "
                + "clipboard: paste it with <b>Ctrl+V</b>.")
    }
}
