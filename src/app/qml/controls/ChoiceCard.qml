import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A card that is one big button: icon, title, two-line description and a chevron.
AbstractButton {
    id: choice

    property string glyph
    property string title
    property string description

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 32
    hoverEnabled: true

    background: Rectangle {
        color: choice.hovered ? Qt.lighter(Theme.surface, 1.3) : Theme.surface
        radius: 12
        border.color: choice.activeFocus ? Theme.accent : Theme.border
    }
    contentItem: Item {
        RowLayout {
            id: row

            anchors.fill: parent
            anchors.margins: 16
            spacing: 16

            Icon {
                glyph: choice.glyph
                size: 36
                color: Theme.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Label {
                    text: choice.title
                    color: Theme.text
                    font.pixelSize: 18
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: choice.description
                    color: Theme.muted
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                glyph: Icons.chevronRight
                color: Theme.muted
            }
        }
    }
}
