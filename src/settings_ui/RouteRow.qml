import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// One way Voxendo works on this desktop: what it is, its state in words and, when it does not
// work, what to do, with a button where one action fixes it. Texts are reachable by objectName
// (<row>State, <row>Advice) for tests and screen readers alike.
RowLayout {
    id: row
    property string icon
    property string title
    property string stateText
    // Working as it should: the state is green; otherwise orange, with the advice below it.
    property bool ok: true
    property string advice
    property string buttonText
    property string buttonObjectName
    property bool buttonEnabled: true
    signal action()

    spacing: 8
    Layout.topMargin: 8
    Layout.bottomMargin: 8
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("%1: %2").arg(title).arg(stateText)

    SymbolIcon {
        name: row.icon
        size: Theme.title3 + 2
        color: Theme.blue
        Layout.preferredWidth: 30
        Layout.alignment: Qt.AlignTop
    }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Label {
            text: row.title
            font.pixelSize: Theme.subheadline
            font.weight: Font.Medium
        }
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: row.ok ? Theme.green : Theme.orange
                Layout.alignment: Qt.AlignVCenter
            }
            Label {
                objectName: row.objectName + "State"
                text: row.stateText
                font.pixelSize: Theme.caption
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Label {
            objectName: row.objectName + "Advice"
            visible: row.advice !== ""
            text: row.advice
            font.pixelSize: Theme.caption
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    ActionButton {
        visible: row.buttonText !== ""
        enabled: row.buttonEnabled
        objectName: row.buttonObjectName
        text: row.buttonText
        controlSize: "small"
        Accessible.description: row.title
        Layout.alignment: Qt.AlignVCenter
        onClicked: row.action()
    }
}
