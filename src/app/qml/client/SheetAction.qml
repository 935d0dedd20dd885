import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// One action row of a bottom sheet.
ItemDelegate {
    Layout.fillWidth: true
    implicitHeight: Math.round(48 * Theme.uiScale)
    contentItem: Label {
        leftPadding: 8
        text: parent.text
        color: Theme.text
        verticalAlignment: Text.AlignVCenter
    }
}
