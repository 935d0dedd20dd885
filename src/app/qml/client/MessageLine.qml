import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A result line under a form: an icon and the text, both in one colour.
RowLayout {
    id: line

    property string glyph
    property color tint: Theme.text
    property string text

    Layout.fillWidth: true
    spacing: 8

    Icon {
        Layout.alignment: Qt.AlignTop
        glyph: line.glyph
        size: 20
        color: line.tint
    }
    Label {
        objectName: "messageText"
        Layout.fillWidth: true
        text: line.text
        color: line.tint
        wrapMode: Text.Wrap
    }
}
