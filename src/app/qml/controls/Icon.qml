import QtQuick
import Murvelbox

// One glyph of the icon font.
Text {
    property string glyph
    property real size: 24

    color: Theme.text
    font.family: Theme.iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    text: glyph
}
