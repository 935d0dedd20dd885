import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

Rectangle {
    objectName: "loadingScreen"
    color: Theme.background

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Icon {
            Layout.alignment: Qt.AlignHCenter
            glyph: Icons.bolt
            size: 56
            color: Theme.accent
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: true
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Loading..."
            color: Theme.muted
        }
    }
}
