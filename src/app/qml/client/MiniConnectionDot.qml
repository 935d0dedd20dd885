import QtQuick
import QtQuick.Controls
import Murvelbox

// The top bar's connection dot with a soft glow; its tooltip names the state.
Item {
    id: dot

    readonly property string tooltip: Companion.miniDotText
    readonly property color dotColor: Companion.miniDotColor

    objectName: "miniConnectionDot"
    implicitWidth: Math.round(32 * Theme.uiScale)
    implicitHeight: Math.round(32 * Theme.uiScale)

    Rectangle {
        anchors.centerIn: parent
        width: Math.round(18 * Theme.uiScale)
        height: Math.round(18 * Theme.uiScale)
        radius: 9
        color: Qt.rgba(dot.dotColor.r, dot.dotColor.g, dot.dotColor.b, 0.3)
    }
    Rectangle {
        anchors.centerIn: parent
        width: Math.round(10 * Theme.uiScale)
        height: Math.round(10 * Theme.uiScale)
        radius: 5
        color: dot.dotColor
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: dot.tooltip
}
