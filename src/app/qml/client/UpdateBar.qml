import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The start-up check's message: a newer release and "Download". It stays until the user closes it
// or downloads; `duration` is how long it would show if it were not kept.
Rectangle {
    id: bar

    property string downloadUrl
    property int duration: 8000
    property bool stayUntilDismissed: true

    function show(message, url) {
        label.text = message
        downloadUrl = url
        visible = true
        if (!stayUntilDismissed)
            timer.restart()
    }

    objectName: "updateBar"
    visible: false
    implicitHeight: row.implicitHeight + 16
    radius: 8
    color: "#2b2b33"
    border.color: "#3a3a44"

    Timer {
        id: timer

        interval: bar.duration
        onTriggered: bar.visible = false
    }
    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        spacing: 8

        Label {
            id: label

            objectName: "updateBarText"
            Layout.fillWidth: true
            color: "#f2f2f5"
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "updateBarDownload"
            text: "Download"
            flat: true
            contentItem: Label {
                text: "Download"
                color: "#6cb4ff"
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Item {}
            onClicked: {
                bar.visible = false
                if (bar.downloadUrl !== "")
                    Desktop.openUrl(bar.downloadUrl)
            }
        }
        IconButton {
            objectName: "updateBarClose"
            glyph: Icons.close
            onClicked: bar.visible = false
        }
    }
}
