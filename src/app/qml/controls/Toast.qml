import QtQuick
import QtQuick.Controls
import Murvelbox

// A short message at the bottom of the window for a moment.
Popup {
    id: toast

    property alias text: label.text
    property int duration: 2000

    function show(message) {
        label.text = message
        open()
        timer.restart()
    }

    parent: Overlay.overlay
    x: (parent ? parent.width - width : 0) / 2
    y: parent ? parent.height - height - 24 : 0
    closePolicy: Popup.NoAutoClose
    padding: 12

    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        radius: 8
    }
    contentItem: Label {
        id: label

        objectName: "toastLabel"
        color: Theme.text
    }

    Timer {
        id: timer

        interval: toast.duration
        onTriggered: toast.close()
    }
}
