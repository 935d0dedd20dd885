import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Murvelbox

// The developer log over the whole window, live while open; the control screen stays drawn
// beneath so the export can take its picture.
Popup {
    id: page

    property Item screenshotItem

    // The folder picker's answer; also the way tests export without a system dialog.
    function exportToFolder(folder) {
        logModel.exportTo(folder, screenshotItem)
    }

    objectName: "devLogPage"
    parent: Overlay.overlay
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { color: Theme.background }

    contentItem: Page {
        background: Rectangle { color: Theme.background }
        header: TitleBar {
            title: "Dev Log"
            backTooltip: "Back"
            onBackClicked: page.close()

            IconButton {
                objectName: "clearLogAction"
                glyph: Icons.deleteIcon
                tooltip: "Clear log"
                onClicked: logModel.clear()
            }
            IconButton {
                objectName: "exportLogAction"
                glyph: Icons.download
                tooltip: "Export log"
                onClicked: folderDialog.open()
            }
        }

        Loader {
            anchors.fill: parent
            active: page.opened || page.visible
            sourceComponent: logModel.count > 0 ? listComponent : emptyComponent
        }
    }

    DevLogModel {
        id: logModel

        objectName: "devLogModel"
        onExported: path => toast.show("Exported to: " + path)
        onExportFailed: error => toast.show("Export failed: " + error)
    }
    Component {
        id: emptyComponent

        Label {
            objectName: "emptyLogText"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            text: "No log entries yet."
            color: Theme.muted
        }
    }
    Component {
        id: listComponent

        ListView {
            id: list

            objectName: "devLogList"
            model: logModel
            clip: true
            spacing: 2
            onCountChanged: positionViewAtEnd()
            Component.onCompleted: positionViewAtEnd()

            delegate: RowLayout {
                required property string time
                required property string level
                required property string message
                readonly property color levelColor: level === "error" ? Theme.danger : Theme.muted

                width: ListView.view.width - 24
                x: 12
                spacing: 8

                Label {
                    Layout.alignment: Qt.AlignTop
                    text: parent.time
                    color: Theme.muted
                    font.family: Theme.monoFamily
                    font.pixelSize: 11
                }
                Rectangle {
                    Layout.alignment: Qt.AlignVCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: parent.levelColor
                }
                TextEdit {
                    Layout.fillWidth: true
                    text: parent.message
                    color: parent.levelColor
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                }
            }
        }
    }
    FolderDialog {
        id: folderDialog

        title: "Choose where to save dev log"
        onAccepted: page.exportToFolder(selectedFolder)
    }
    Toast {
        id: toast
    }
}
