import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// Whether the shortcut is held for the length of a take, or pressed once to start and once to
// stop. A tap still toggles, so the option is safe to leave on.
Card {
    id: card
    objectName: "holdToTalkCard"
    Layout.fillWidth: true

    // A command bound in the desktop's settings hears no release.
    readonly property bool hearsRelease: HotkeyManager.route !== "none"

    contentItem: RowLayout {
        spacing: 8
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: qsTr("Hold to talk")
                font.pixelSize: Theme.subheadline
                font.weight: Font.Medium
                Layout.fillWidth: true
            }
            Label {
                objectName: "holdToTalkHint"
                text: card.hearsRelease
                      ? qsTr("Hold the shortcut while you speak; letting go stops and transcribes. A quick tap still starts dictation, and the next press stops it.")
                      : qsTr("Needs a shortcut that Voxendo receives itself; a command bound in the desktop's settings always toggles.")
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Switch {
            id: holdSwitch
            objectName: "holdToTalkSwitch"
            checked: HotkeyManager.holdToTalk
            enabled: card.hearsRelease
            Accessible.name: qsTr("Hold to talk")
            Accessible.onToggleAction: holdSwitch.click()
            Accessible.onPressAction: holdSwitch.click()
            onToggled: {
                HotkeyManager.holdToTalk = checked
                checked = Qt.binding(() => HotkeyManager.holdToTalk)
            }
        }
    }
}
