import QtQuick
import QtQuick.Controls
import Murvelbox

// A status filter chip; the selected one on an accent tint.
AbstractButton {
    id: chip

    property bool selected: false

    implicitWidth: label.implicitWidth + 24
    implicitHeight: Math.round(32 * Theme.uiScale)
    background: Rectangle {
        radius: 8
        color: chip.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15) : Theme.surface
        border.color: chip.selected ? Theme.accent : Theme.border
    }
    contentItem: Label {
        id: label

        text: chip.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: chip.selected ? Theme.accent : Theme.text
        font.weight: chip.selected ? Font.DemiBold : Font.Normal
    }
}
