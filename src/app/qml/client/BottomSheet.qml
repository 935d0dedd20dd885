import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A sheet from the bottom edge with a drag handle, a title and a column of actions.
Drawer {
    id: sheet

    property string title
    default property alias actions: column.data

    edge: Qt.BottomEdge
    width: parent ? parent.width : 400
    height: layout.implicitHeight + 24
    background: Rectangle {
        color: Theme.surface
        radius: 12
        border.color: Theme.border
    }

    ColumnLayout {
        id: layout

        width: parent.width
        spacing: 8

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            implicitWidth: Math.round(36 * Theme.uiScale)
            implicitHeight: 4
            radius: 2
            color: Theme.muted
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: sheet.title
            color: Theme.text
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }
        ColumnLayout {
            id: column

            Layout.fillWidth: true
            spacing: 0
        }
    }
}
