import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Voxendo

// A standing warning inside a view: something the user should know before relying on it, with
// no action of its own (the warning symbol, then the text).
Card {
    id: notice
    property string text

    fill: Theme.withAlpha(Theme.orange, 0.1)
    Layout.fillWidth: true
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 10
        SymbolIcon {
            name: "exclamationmark.triangle.fill"
            size: Theme.body + 3
            color: Theme.orange
            Layout.alignment: Qt.AlignTop
        }
        Label {
            objectName: notice.objectName + "Text"
            text: notice.text
            font.pixelSize: Theme.subheadline
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.ignored: true
        }
    }
}
