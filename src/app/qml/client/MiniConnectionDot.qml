import QtQuick
import QtQuick.Controls
import Murvelbox

// The top bar's connection dot with a soft glow; its tooltip names the state.
Item {
    id: dot

    readonly property string tooltip: Companion.miniDotText
    readonly property color dotColor: Companion.miniDotColor

    objectName: "miniConnectionDot"
    implicitWidth: 32
    implicitHeight: 32

    Rectangle {
        anchors.centerIn: parent
        width: 18
        height: 18
        radius: 9
        color: Qt.rgba(dot.dotColor.r, dot.dotColor.g, dot.dotColor.b, 0.3)
    }
    Rectangle {
        anchors.centerIn: parent
        width: 10
        height: 10
        radius: 5
        color: dot.dotColor
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: dot.tooltip
}
