import QtQuick
import QtQuick.Controls
import Murvelbox

// A section heading inside a screen.
Label {
    color: Theme.text
    font.pixelSize: 18
    font.bold: true
    topPadding: 8
}
