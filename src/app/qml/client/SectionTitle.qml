import QtQuick
import QtQuick.Controls
import Murvelbox

// A section heading inside a screen.
Label {
    color: Theme.text
    font.pixelSize: Math.round(18 * Theme.uiScale)
    font.bold: true
    topPadding: 8
}
