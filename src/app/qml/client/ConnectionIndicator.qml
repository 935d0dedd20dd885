import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The connection as a pill: a dot and the text in the colour of its state.
Rectangle {
    id: pill

    readonly property color tint: Theme[Companion.indicatorRole]

    objectName: "connectionIndicator"
    implicitHeight: row.implicitHeight + 12
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: pill.tint
        }
        Label {
            objectName: "connectionIndicatorText"
            Layout.fillWidth: true
            text: Companion.indicatorText
            color: pill.tint
            font.pixelSize: Math.round(13 * Theme.uiScale)
            elide: Text.ElideRight
        }
    }
}
