import QtQuick
import QtQuick.Controls
import Murvelbox

// The name above a form field.
Label {
    color: Theme.text
    font.weight: Font.DemiBold
    topPadding: 4
}
