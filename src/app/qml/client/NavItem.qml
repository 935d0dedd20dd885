import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// One screen of the side panel; the selected one in the accent colour on an accent tint.
ItemDelegate {
    id: item

    property string glyph
    property bool selected: false
    readonly property color tint: selected ? Theme.accent : Theme.muted

    implicitHeight: Math.round(48 * Theme.uiScale)
    background: Rectangle {
        radius: 8
        color: item.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15)
                             : item.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 12

        Icon {
            glyph: item.glyph
            size: 22
            color: item.tint
        }
        Label {
            Layout.fillWidth: true
            text: item.text
            color: item.selected ? Theme.accent : Theme.text
            font.weight: item.selected ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
        }
    }
}
