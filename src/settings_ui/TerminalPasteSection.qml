import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// Terminals paste with Ctrl+Shift+V; the known ones are built in, this field names more.
ColumnLayout {
    id: section
    objectName: "terminalPasteSection"
    spacing: 12
    Layout.fillWidth: true

    SectionHeader { symbol: "text.cursor"; title: qsTr("Pasting into Terminals") }
    Card {
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 6
            Label {
                text: qsTr("Terminals such as Konsole, GNOME Terminal, kitty or foot are pasted into with Ctrl+Shift+V, everything else with Ctrl+V. Name other terminals here by their window class or app id, separated by commas; add \"=shift+insert\" for one that pastes with Shift+Insert.")
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TextField {
                id: classesField
                objectName: "terminalPasteField"
                Layout.fillWidth: true
                placeholderText: qsTr("e.g. myterm, oldterm=shift+insert")
                text: TerminalPasteSettings.storedClasses()
                Accessible.name: qsTr("Other terminals")
                onEditingFinished: TerminalPasteSettings.storeClasses(text)
            }
            Label {
                objectName: "terminalPasteProblem"
                readonly property string unreadable: TerminalPasteSettings.unreadableEntries(classesField.text)
                visible: unreadable !== ""
                text: qsTr("Not used, the chord is not one Voxendo knows: %1").arg(unreadable)
                font.pixelSize: Theme.caption
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
