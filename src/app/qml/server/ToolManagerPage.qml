import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// ffmpeg, yt-dlp and whisper: where they are, and installing or updating them.
Page {
    id: page

    property ServerController controller

    objectName: "toolManagerPage"
    background: Rectangle { color: Theme.background }
    header: TitleBar {
        title: "Tool Manager"
        backTooltip: "Back"
        onBackClicked: page.StackView.view.pop()

        IconButton {
            objectName: "refreshToolsAction"
            glyph: Icons.refresh
            tooltip: "Refresh"
            onClicked: manager.refresh()
        }
        ActionButton {
            objectName: "sttModelsAction"
            text: "STT Models"
            glyph: Icons.mic
            flatStyle: true
            onClicked: page.StackView.view.push(modelManager)
        }
    }

    ToolManager {
        id: manager

        objectName: "toolManager"
        controller: page.controller
    }
    BusyIndicator {
        objectName: "toolsLoading"
        anchors.centerIn: parent
        visible: manager.loading
        running: visible
    }
    Flickable {
        anchors.fill: parent
        visible: !manager.loading
        contentHeight: column.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: column

            width: Math.min(600, parent.width - 32)
            x: (parent.width - width) / 2
            y: 24
            spacing: 12

            Repeater {
                model: ["ffmpeg", "yt-dlp", "whisper"]

                Card {
                    id: card

                    required property string modelData
                    readonly property var info: manager.toolInfo[modelData] || ({})
                    readonly property bool installed: !!info.path
                    readonly property bool updateAvailable: info.updateAvailable === true
                    readonly property bool installing: manager.progress[modelData] !== undefined
                    readonly property string status: manager.statusText[modelData] || ""

                    objectName: "toolCard_" + modelData

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        Icon {
                            objectName: "toolStatusIcon"
                            glyph: card.installed ? Icons.checkCircle : Icons.cloudDownload
                            color: card.installed ? Theme.success : Theme.muted
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                text: card.modelData
                                color: Theme.text
                                font.bold: true
                            }
                            Label {
                                objectName: "toolVersion"
                                visible: !!card.info.version
                                text: "v" + card.info.version + " (" + (card.info.source || "missing") + ")"
                                color: Theme.muted
                                font.pixelSize: 12
                            }
                            Label {
                                objectName: "notInstalledText"
                                visible: !card.installed
                                text: "Not installed"
                                color: Theme.danger
                                font.pixelSize: 12
                            }
                        }
                        Label {
                            objectName: "updateChip"
                            visible: card.updateAvailable
                            text: "Update"
                            color: Theme.background
                            padding: 4
                            leftPadding: 8
                            rightPadding: 8
                            background: Rectangle {
                                radius: 10
                                color: Theme.warning
                            }
                        }
                    }
                    Label {
                        objectName: "toolPath"
                        Layout.fillWidth: true
                        visible: card.installed
                        text: card.info.path || ""
                        color: Theme.muted
                        font.family: Theme.monoFamily
                        font.pixelSize: 11
                        elide: Text.ElideMiddle
                    }
                    ProgressBar {
                        objectName: "installProgress"
                        Layout.fillWidth: true
                        visible: card.installing
                        value: card.installing ? manager.progress[card.modelData] : 0
                    }
                    Label {
                        visible: card.installing
                        text: card.status
                        color: Theme.muted
                        font.pixelSize: 12
                    }
                    ActionButton {
                        objectName: "installButton"
                        visible: !card.installing && (!card.installed || card.updateAvailable)
                        text: card.updateAvailable ? "Update" : "Install"
                        glyph: card.updateAvailable ? Icons.update : Icons.download
                        onClicked: manager.installTool(card.modelData)
                    }
                    Label {
                        objectName: "installStatus"
                        visible: !card.installing && card.status !== ""
                        text: card.status
                        color: card.status === "Failed" ? Theme.danger : Theme.success
                    }
                }
            }
        }
    }
    Component {
        id: modelManager

        ModelManagerPage {
            controller: page.controller
        }
    }

    Component.onCompleted: manager.refresh()
}
