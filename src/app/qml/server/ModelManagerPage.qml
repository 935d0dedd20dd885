import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The active speech backend and the downloadable models.
Page {
    id: page

    property ServerController controller

    objectName: "modelManagerPage"
    background: Rectangle { color: Theme.background }
    header: TitleBar {
        title: "STT Models"
        backTooltip: "Back"
        onBackClicked: page.StackView.view.pop()

        IconButton {
            objectName: "refreshModelsAction"
            glyph: Icons.refresh
            tooltip: "Refresh"
            onClicked: models.refresh()
        }
    }

    ModelManager {
        id: models

        objectName: "modelManager"
        controller: page.controller
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: models.loading
        running: visible
    }
    Flickable {
        anchors.fill: parent
        visible: !models.loading
        contentHeight: column.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: column

            width: Math.min(600, parent.width - 32)
            x: (parent.width - width) / 2
            y: 24
            spacing: 12

            Card {
                objectName: "activeBackendCard"

                Label {
                    text: "Active Backend"
                    color: Theme.text
                    font.bold: true
                }
                RowLayout {
                    spacing: 8

                    Icon {
                        objectName: "backendIcon"
                        glyph: models.activeBackend === "none" ? Icons.warning : Icons.checkCircle
                        color: models.activeBackend === "none" ? Theme.warning : Theme.success
                    }
                    Label {
                        objectName: "backendText"
                        text: models.activeBackend === "none" ? "No backend available" : models.activeBackend
                        color: Theme.text
                    }
                }
            }
            Label {
                text: "Whisper Models"
                color: Theme.text
                font.bold: true
                font.pixelSize: 16
            }
            Repeater {
                model: models.whisperModels

                ModelCard {
                    manager: models
                    onDeleteRequested: name => deleteDialog.ask(name)
                }
            }
            Label {
                text: "Vosk Models"
                color: Theme.text
                font.bold: true
                font.pixelSize: 16
            }
            Repeater {
                model: models.voskModels

                ModelCard {
                    manager: models
                    onDeleteRequested: name => deleteDialog.ask(name)
                }
            }
        }
    }
    component ModelCard: Card {
        id: card

        required property var modelData
        property ModelManager manager
        readonly property string name: modelData.name
        readonly property bool downloaded: modelData.downloaded === true
        readonly property bool downloading: card.manager.progress[name] !== undefined
        readonly property string status: card.manager.statusText[name] || ""

        signal deleteRequested(string name)

        objectName: "modelCard_" + name

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Icon {
                glyph: card.downloaded ? Icons.checkCircle : Icons.cloudDownload
                color: card.downloaded ? Theme.success : Theme.muted
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    text: card.name
                    color: Theme.text
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    text: card.modelData.description + " (" + card.modelData.size_human + ")"
                    color: Theme.muted
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            IconButton {
                objectName: "deleteModelButton"
                visible: card.downloaded && !card.downloading
                glyph: Icons.deleteIcon
                tint: Theme.danger
                tooltip: "Delete"
                onClicked: card.deleteRequested(card.name)
            }
        }
        ProgressBar {
            Layout.fillWidth: true
            visible: card.downloading
            value: card.downloading ? card.manager.progress[card.name] : 0
        }
        Label {
            visible: card.downloading
            text: card.manager.progressText[card.name] || ""
            color: Theme.muted
            font.pixelSize: 12
        }
        ActionButton {
            objectName: "downloadModelButton"
            visible: !card.downloading && !card.downloaded
            text: "Download (" + card.modelData.size_human + ")"
            glyph: Icons.download
            onClicked: card.manager.downloadModel(card.name)
        }
        Label {
            objectName: "modelStatus"
            Layout.fillWidth: true
            visible: !card.downloading && card.status !== ""
            text: card.status
            color: card.status.startsWith("Failed") ? Theme.danger : Theme.success
            wrapMode: Text.Wrap
        }
    }
    Dialog {
        id: deleteDialog

        property string modelName

        function ask(name) {
            modelName = name
            open()
        }

        objectName: "deleteModelDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 32 : 420)
        modal: true
        title: "Delete Model?"
        background: Rectangle {
            color: Theme.surface
            radius: 12
            border.color: Theme.border
        }

        Label {
            width: deleteDialog.availableWidth
            text: "Delete \"" + deleteDialog.modelName + "\"? You can re-download it later."
            color: Theme.text
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            Button {
                objectName: "deleteCancelButton"
                text: "Cancel"
                flat: true
                onClicked: deleteDialog.close()
            }
            Button {
                objectName: "deleteConfirmButton"
                text: "Delete"
                flat: true
                onClicked: {
                    deleteDialog.close()
                    models.deleteModel(deleteDialog.modelName)
                }
            }
        }
    }

    Component.onCompleted: models.refresh()
}
