import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A full-width button with a glyph: filled in its tint, or outlined, or flat (text only).
Button {
    id: button

    property string glyph
    property color tint: Theme.accent
    property bool outlined: false
    property bool flatStyle: false
    // Filled buttons: black labels on dark themes, white on light ones; a pale tint is deepened
    // (or lightened) until its label, or its text on the card, can be read.
    readonly property color fillColor: Theme.readable(tint, Theme.dark ? "black" : "white")
    readonly property color inkColor: Theme.readable(tint, Theme.surface)
    readonly property color labelColor: outlined || flatStyle ? inkColor : Theme.dark ? "black" : "white"

    Layout.fillWidth: !flatStyle
    implicitHeight: Math.round(44 * Theme.uiScale)
    opacity: enabled ? 1 : 0.45

    background: Rectangle {
        radius: 8
        color: button.outlined || button.flatStyle ? "transparent" : button.fillColor
        border.color: button.outlined ? button.inkColor : "transparent"
        border.width: button.outlined ? 1 : 0
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row

            anchors.centerIn: parent
            spacing: 8

            Icon {
                glyph: button.glyph
                size: 20
                color: button.labelColor
                visible: button.glyph !== ""
            }
            Label {
                text: button.text
                color: button.labelColor
                font.bold: true
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
