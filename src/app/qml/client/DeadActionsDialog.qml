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
                Label {
                    Layout.fillWidth: true
                    visible: row.modelData.needsReview === true && row.modelData.conflicts > 0
                    text: row.modelData.conflicts + " changed on both sides: copy the merged text and settle them in the editor"
                    color: Theme.muted
                    font.pixelSize: Math.round(12 * Theme.uiScale)
                    wrapMode: Text.Wrap
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 4

                    // An edit held for review is never sent again as it is.
                    Button {
                        objectName: "deadRetryButton"
                        visible: row.modelData.needsReview !== true
                        text: "Retry"
                        flat: true
                        onClicked: Companion.retryDead(row.modelData.key)
                    }
                    Button {
                        objectName: "reviewSaveMergeButton"
                        visible: row.modelData.needsReview === true && row.modelData.conflicts === 0
                        text: "Save merged"
                        flat: true
                        onClicked: {
                            if (!Companion.saveReviewMerge(row.modelData.key))
                                toast.show("Could not queue the merge")
                        }
                    }
                    Button {
                        objectName: "reviewCopyServerButton"
                        visible: row.modelData.needsReview === true
                        text: "Copy server's text"
                        flat: true
                        onClicked: {
                            Desktop.copyText(Companion.reviewServerText(row.modelData.key))
                            toast.show("Copied to clipboard")
                        }
                    }
                    Button {
                        objectName: "reviewCopyMergedButton"
                        visible: row.modelData.needsReview === true
                        text: "Copy merged text"
                        flat: true
                        onClicked: {
                            Desktop.copyText(Companion.reviewMergedText(row.modelData.key))
                            toast.show("Copied to clipboard")
                        }
                    }
                    Button {
                        objectName: "deadCopyButton"
                        text: row.modelData.needsReview === true ? "Copy your text" : "Copy text"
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
