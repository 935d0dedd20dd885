import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The side panel's content, also shown in the drawer: name, connection, the five screens, version.
Rectangle {
    id: panel

    property var items: []
    property int selectedIndex: 0

    signal itemChosen(int index)

    color: Theme.surface

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.border
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        anchors.rightMargin: 13
        spacing: 8

        RowLayout {
            Layout.topMargin: 8
            Layout.leftMargin: 4
            spacing: 8

            Icon {
                glyph: Icons.bolt
                color: Theme.accent
            }
            Label {
                text: "Murvelbox"
                color: Theme.text
                font.pixelSize: Math.round(18 * Theme.uiScale)
                font.bold: true
            }
        }
        ConnectionIndicator {
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            implicitHeight: 1
            color: Theme.border
        }
        Repeater {
            model: panel.items

            NavItem {
                required property var modelData
                required property int index

                objectName: "navItem_" + modelData.label
                Layout.fillWidth: true
                glyph: modelData.glyph
                text: modelData.label
                selected: index === panel.selectedIndex
                onClicked: panel.itemChosen(index)
            }
        }
        Item { Layout.fillHeight: true }
        Label {
            objectName: "versionText"
            Layout.leftMargin: 4
            text: "v" + Desktop.appVersion
            color: Theme.muted
            font.pixelSize: Math.round(12 * Theme.uiScale)
        }
    }
}
