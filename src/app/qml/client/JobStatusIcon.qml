import QtQuick
import QtQuick.Controls
import Murvelbox

// A job's status as an icon in its colour; a small spinner while it runs.
Item {
    id: icon

    property string status
    property real size: 22
    readonly property color tint: status === "done" ? Theme.success : status === "failed" ? Theme.danger
                                 : status === "running" ? Theme.accent : status === "queued" ? Theme.warning : Theme.muted

    implicitWidth: size
    implicitHeight: size

    BusyIndicator {
        anchors.fill: parent
        visible: icon.status === "running"
        running: visible
    }
    Icon {
        anchors.centerIn: parent
        visible: icon.status !== "running"
        size: icon.size
        color: icon.tint
        glyph: icon.status === "done" ? Icons.checkCircle : icon.status === "failed" ? Icons.error
             : icon.status === "queued" ? Icons.schedule : Icons.help
    }
}
