import QtQuick
import QtQuick.Controls
import Murvelbox

// A title-bar button showing one glyph, with a tooltip.
ToolButton {
    id: button

    property string glyph
    property string tooltip
    property color tint: Theme.text

    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    contentItem: Icon {
        glyph: button.glyph
        color: button.enabled ? button.tint : Theme.muted
    }
}
