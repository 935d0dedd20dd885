import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// One job in full: status, idea, times, parameters, result and error.
Flickable {
    id: detail

    property var job: ({})
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 600
    readonly property bool failed: job.status === "failed"

    signal retryRequested()

    objectName: "jobDetail"
    contentHeight: column.implicitHeight + 2 * column.margin
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    component DetailRow: GridLayout {
        property string label
        property string value

        Layout.fillWidth: true
        visible: value !== ""
        columns: detail.wide ? 2 : 1
        columnSpacing: 12

        Label {
            Layout.preferredWidth: detail.wide ? 100 : -1
            text: parent.label
            color: Theme.muted
        }
        TextEdit {
            Layout.fillWidth: true
            text: parent.value
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
        }
    }
    component TextBox: Rectangle {
        property string label
        property string value
        property color tint: Theme.border
        property color textColor: Theme.text

        Layout.fillWidth: true
        visible: value !== ""
        implicitHeight: boxText.implicitHeight + 36
        radius: 6
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.10)
        border.color: tint

        Label {
            x: 10
            y: 6
            text: parent.label
            color: Theme.muted
            font.pixelSize: Math.round(12 * Theme.uiScale)
        }
        TextEdit {
            id: boxText

            x: 10
            y: 24
            width: parent.width - 20
            text: parent.value
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: parent.textColor
            font.family: Theme.monoFamily
            font.pixelSize: Math.round(12 * Theme.uiScale)
        }
    }

    ColumnLayout {
        id: column

        readonly property int margin: detail.wide ? 24 : 16

        x: margin
        y: margin
        width: detail.width - 2 * margin
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            JobStatusIcon {
                status: detail.job.status || ""
                size: 28
            }
            Label {
                objectName: "jobTitle"
                Layout.fillWidth: true
                text: "Job #" + detail.job.id + " — " + (detail.job.type || "")
                color: Theme.text
                font.pixelSize: Math.round((detail.wide ? 22 : 18) * Theme.uiScale)
                font.bold: true
                wrapMode: Text.Wrap
            }
            ActionButton {
                objectName: "jobRetryButton"
                Layout.fillWidth: false
                visible: detail.failed && (Window.window ? Window.window.width : 0) >= 700
                text: "Retry"
                glyph: Icons.refresh
                tint: Theme.warning
                onClicked: detail.retryRequested()
            }
        }
        DetailRow { label: "Idea"; value: detail.job.idea || "" }
        DetailRow { label: "Status"; value: detail.job.status || "" }
        DetailRow { label: "Created"; value: detail.job.created_at || "" }
        DetailRow { label: "Started"; value: detail.job.started_at || "" }
        DetailRow { label: "Completed"; value: detail.job.completed_at || "" }
        TextBox { label: "Parameters"; value: detail.job.params || "" }
        TextBox { label: "Result"; value: detail.job.result || ""; tint: Theme.success }
        TextBox {
            objectName: "jobError"
            label: "Error"
            value: detail.job.error || ""
            tint: Theme.danger
            textColor: Theme.danger
        }
    }
}
