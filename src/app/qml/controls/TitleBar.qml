import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Back button at the left, the title centred, actions at the right.
ToolBar {
    id: bar

    property string title
    property string backTooltip
    property bool showBack: backTooltip !== ""
    default property alias actions: actionRow.data

    signal backClicked()

    background: Rectangle {
        color: Theme.background
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    Item {
        anchors.fill: parent
        implicitHeight: 52

        IconButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.showBack
            glyph: Icons.arrowBack
            tooltip: bar.backTooltip
            onClicked: bar.backClicked()
        }
        Label {
            objectName: "titleLabel"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Math.max(actionRow.width, 48) - 16)
            text: bar.title
            color: Theme.text
            font.pixelSize: 17
            font.bold: true
            elide: Text.ElideRight
        }
        Row {
            id: actionRow

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
        }
    }
}
