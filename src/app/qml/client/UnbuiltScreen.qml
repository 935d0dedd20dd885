import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Stands where a screen of the shell is not built yet.
Item {
    id: screen

    property string title
    property string glyph

    objectName: "unbuiltScreen"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(420, parent.width - 32)
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            glyph: screen.glyph
            size: 48
            color: Theme.muted
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screen.title
            color: Theme.text
            font.pixelSize: 22
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "This screen is not part of this build yet."
            color: Theme.muted
            wrapMode: Text.Wrap
        }
    }
}
