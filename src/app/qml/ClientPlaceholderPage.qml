import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Stands where the companion's shell will be.
Page {
    id: placeholder

    signal backRequested()

    objectName: "clientPlaceholderPage"
    background: Rectangle { color: Theme.background }
    header: TitleBar {
        title: "Client Mode"
        backTooltip: "Back to mode selection"
        onBackClicked: placeholder.backRequested()
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(500, parent.width - 32)
        spacing: 12

        Icon {
            Layout.alignment: Qt.AlignHCenter
            glyph: Icons.devices
            size: 56
            color: Theme.accent
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Client Mode"
            color: Theme.text
            font.pixelSize: 22
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "The companion screens are not part of this build yet."
            color: Theme.muted
            wrapMode: Text.Wrap
        }
    }
}
