import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A grey label and a selectable monospace value.
RowLayout {
    property string label
    property string value
    property alias valueItem: valueText

    Layout.fillWidth: true
    spacing: 12

    Label {
        Layout.preferredWidth: 80
        text: parent.label
        color: Theme.muted
    }
    TextEdit {
        id: valueText

        Layout.fillWidth: true
        text: parent.value
        color: Theme.text
        font.family: Theme.monoFamily
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
    }
}
