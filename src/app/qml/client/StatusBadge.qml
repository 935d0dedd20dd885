import QtQuick
import QtQuick.Controls
import Murvelbox

// A small pill with a draft's or job's status in the colour it carries.
Rectangle {
    id: badge

    property string status
    readonly property string key: status.toLowerCase()
    readonly property color tint: key === "approved" ? Theme.success : key === "rejected" ? Theme.danger
                                 : key === "review" ? Theme.warning : Theme.muted

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)

    Label {
        id: label

        anchors.centerIn: parent
        text: badge.status
        color: badge.tint
        font.pixelSize: Math.round(11 * Theme.uiScale)
        font.weight: Font.DemiBold
    }
}
