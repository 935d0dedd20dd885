import QtQuick
import QtQuick.Layouts
import Murvelbox

// A surface with a column of content.
Rectangle {
    default property alias content: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    color: Theme.surface
    radius: 12
    border.color: Theme.border

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
    }
}
