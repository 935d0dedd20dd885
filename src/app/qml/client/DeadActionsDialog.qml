import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Murvelbox

// The actions the queue gave up on: send again, copy the text out, or drop for good.
Dialog {
    id: dialog

    objectName: "deadActionsDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 32 : 560)
    height: Math.min(implicitHeight, parent ? parent.height - 64 : 600)
    modal: true
    title: "Actions not delivered"
    standardButtons: Dialog.Close
    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        radius: 12
    }

    Toast { id: toast }

    ListView {
        id: list

        objectName: "deadActionsList"
        implicitHeight: Math.max(contentHeight, 48)
        implicitWidth: dialog.availableWidth
        clip: true
        spacing: 8
        model: Companion.deadActions

        Label {
            anchors.centerIn: parent
            visible: list.count === 0
            text: "Nothing waiting"
            color: Theme.muted
        }
        delegate: Rectangle {
            id: row

            required property var modelData

            objectName: "deadAction_" + modelData.key
            width: ListView.view.width
            implicitHeight: rowColumn.implicitHeight + 16
            radius: 8
            color: Theme.background
            border.color: Theme.border

            ColumnLayout {
                id: rowColumn

                anchors.fill: parent
                anchors.margins: 8
                spacing: 4

                Label {
                    Layout.fillWidth: true
                    text: row.modelData.type + ": " + row.modelData.summary
                    color: Theme.text
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    visible: row.modelData.error !== ""
                    text: row.modelData.error
                    color: Theme.danger
                    font.pixelSize: Math.round(12 * Theme.uiScale)
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    spacing: 4

                    Button {
                        objectName: "deadRetryButton"
                        text: "Retry"
                        flat: true
                        onClicked: Companion.retryDead(row.modelData.key)
                    }
                    Button {
                        objectName: "deadCopyButton"
                        text: "Copy text"
                        flat: true
                        onClicked: {
                            Desktop.copyText(Companion.deadActionText(row.modelData.key))
                            toast.show("Copied to clipboard")
                        }
                    }
                    Button {
                        objectName: "deadDiscardButton"
                        text: "Discard"
                        flat: true
                        Material.foreground: Theme.danger
                        onClicked: Companion.discardDead(row.modelData.key)
                    }
                }
            }
        }
    }
}
