import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// Which microphone Voxendo records from, with its level while the section is on screen.
ColumnLayout {
    id: section
    objectName: "microphoneSection"
    spacing: 12
    Layout.fillWidth: true

    // The input is open only while somebody can see the level: the tab exists only while it is
    // selected, and a closed window is hidden before it is released.
    readonly property bool shown: section.visible && section.Window.window !== null
                                  && section.Window.window.visible

    // Read from the list itself: the picker's own lookup lags behind a new model.
    readonly property int chosenIndex: {
        const inputs = MicrophoneSettings.inputs
        for (let i = 0; i < inputs.length; ++i) {
            if (inputs[i].name === MicrophoneSettings.selectedInput)
                return i
        }
        return -1
    }

    MicrophoneMeter {
        id: meter
        objectName: "microphoneMeter"
        settings: MicrophoneSettings
        active: section.shown
    }

    SectionHeader { symbol: "mic.fill"; title: qsTr("Microphone") }
    Card {
        Layout.fillWidth: true
        contentItem: ColumnLayout {
            spacing: 8
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                ComboBox {
                    id: picker
                    objectName: "microphonePicker"
                    model: MicrophoneSettings.inputs
                    textRole: "label"
                    valueRole: "name"
                    implicitContentWidthPolicy: ComboBox.WidestText
                    Layout.fillWidth: true
                    Layout.maximumWidth: 360
                    Accessible.name: qsTr("Microphone")
                    // A chosen input that is unplugged is not listed; the default records meanwhile.
                    displayText: currentIndex < 0 ? qsTr("System default") : currentText
                    currentIndex: section.chosenIndex
                    onActivated: {
                        MicrophoneSettings.selectedInput = currentValue
                        currentIndex = Qt.binding(() => section.chosenIndex)
                    }
                }
                // The peak level, on a square-root scale so that speech fills a good part of it.
                Rectangle {
                    objectName: "microphoneLevel"
                    implicitWidth: 120
                    implicitHeight: 8
                    radius: 4
                    color: Theme.separator
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: qsTr("Microphone level")
                    Rectangle {
                        width: parent.width * Math.min(1, Math.sqrt(meter.level))
                        height: parent.height
                        radius: parent.radius
                        color: Theme.green
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Label {
                objectName: "microphoneNote"
                visible: text !== ""
                text: MicrophoneSettings.note
                font.pixelSize: Theme.caption
                color: Theme.orange
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
