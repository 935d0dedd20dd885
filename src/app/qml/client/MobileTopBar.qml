import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The narrow layout's top bar: menu, the screen's title, the connection dot and a way back to the
// dashboard.
ToolBar {
    id: bar

    property string title
    property bool showDashboardButton: true

    signal menuClicked()
    signal dashboardClicked()

    objectName: "mobileTopBar"
    background: Rectangle {
        color: Theme.background
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 4

        IconButton {
            objectName: "menuButton"
            glyph: Icons.menu
            tooltip: "Menu"
            onClicked: bar.menuClicked()
        }
        Label {
            objectName: "topBarTitle"
            Layout.fillWidth: true
            text: bar.title
            color: Theme.text
            font.pixelSize: Math.round(18 * Theme.uiScale)
            font.bold: true
            elide: Text.ElideRight
        }
        MiniConnectionDot {}
        IconButton {
            objectName: "topDashboardButton"
            visible: bar.showDashboardButton
            glyph: Icons.dashboard
            tooltip: "Dashboard"
            onClicked: bar.dashboardClicked()
        }
    }
}
