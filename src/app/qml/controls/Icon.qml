import QtQuick
import Murvelbox

// One glyph of the icon font.
Text {
    property string glyph
    property real size: 24

    color: Theme.text
    font.family: Theme.iconFamily
    font.pixelSize: Math.round(size * Theme.uiScale)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    text: glyph
}
