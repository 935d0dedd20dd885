import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Starts and watches the server: status, addresses, sync, tools, Start/Stop.
Page {
    id: screen

    property StackView navigator
    readonly property alias controller: controller
    readonly property bool isStarting: controller.status === "Starting..."

    signal backRequested()

    function toolSource(name) {
        const source = controller.tools[name + "_source"]
        return source ? source : "missing"
    }

    objectName: "serverControlScreen"
    background: Rectangle { color: Theme.background }
    header: TitleBar {
        title: "Murvelbox v" + Desktop.appVersion + " — Server"
        backTooltip: "Back to mode selection"
        onBackClicked: {
            controller.leave()
            screen.backRequested()
        }

        IconButton {
            objectName: "dashboardButton"
            visible: controller.running
            glyph: Icons.dashboard
            tooltip: "Dashboard"
            onClicked: screen.navigator.push(dashboardView)
        }
        IconButton {
            objectName: "devLogButton"
            visible: controller.logsDir !== ""
            glyph: Icons.bugReport
            tooltip: "Dev Log"
            onClicked: devLogPage.open()
        }
    }

    ServerController {
        id: controller

        objectName: "serverController"
        screenItem: screen
    }
    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true

        ColumnLayout {
            id: column

            width: Math.min(500, parent.width - 32)
            x: (parent.width - width) / 2
            y: 24
            spacing: 16

            Card {
                objectName: "statusCard"

                BusyIndicator {
                    objectName: "startingSpinner"
                    Layout.alignment: Qt.AlignHCenter
                    visible: screen.isStarting
                    running: visible
                }
                Icon {
                    objectName: "statusIcon"
                    Layout.alignment: Qt.AlignHCenter
                    visible: !screen.isStarting
                    glyph: controller.running ? Icons.cloudDone : Icons.cloudOff
                    color: controller.running ? Theme.success : Theme.muted
                    size: 56
                }
                Label {
                    objectName: "statusText"
                    Layout.alignment: Qt.AlignHCenter
                    text: controller.status
                    color: controller.running ? Theme.success : Theme.text
                    font.pixelSize: 20
                    font.bold: true
                }
                Label {
                    objectName: "statusDetail"
                    Layout.fillWidth: true
                    visible: controller.statusDetail !== ""
                    horizontalAlignment: Text.AlignHCenter
                    text: controller.statusDetail
                    color: Theme.muted
                    font.pixelSize: 12
                }
                Label {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    visible: controller.hasError
                    horizontalAlignment: Text.AlignHCenter
                    text: controller.error
                    color: Theme.danger
                    wrapMode: Text.Wrap
                }
            }
            Card {
                objectName: "connectionCard"
                visible: controller.running

                Label {
                    text: "Connection"
                    color: Theme.text
                    font.bold: true
                }
                InfoRow {
                    label: "Web App"
                    value: controller.webAppUrl
                }
                InfoRow {
                    label: "Port"
                    value: controller.port
                }
                InfoRow {
                    objectName: "tokenRow"
                    label: "Token"
                    value: controller.tokenPreview
                }
            }
            Card {
                objectName: "syncCard"
                visible: controller.running

                Label {
                    text: "Sync"
                    color: Theme.text
                    font.bold: true
                }
                InfoRow {
                    objectName: "deviceRow"
                    label: "Device"
                    value: controller.hasDeviceName ? controller.deviceName : "N/A"
                }
                InfoRow {
                    label: "Peers"
                    value: controller.peerCount
                }
                ActionButton {
                    objectName: "pairingButton"
                    text: "Generate Pairing PIN"
                    glyph: Icons.qrCode
                    outlined: true
                    onClicked: {
                        if (controller._showPairingPin())
                            pinDialog.open()
                    }
                }
            }
            Card {
                objectName: "toolsCard"
                visible: controller.running

                RowLayout {
                    Layout.fillWidth: true

                    Label {
                        Layout.fillWidth: true
                        text: "Tools"
                        color: Theme.text
                        font.bold: true
                    }
                    ActionButton {
                        objectName: "manageToolsButton"
                        text: "Manage"
                        glyph: Icons.download
                        flatStyle: true
                        onClicked: screen.navigator.push(toolManager)
                    }
                }
                Repeater {
                    model: ["ffmpeg", "yt-dlp", "whisper"]

                    RowLayout {
                        required property string modelData
                        readonly property bool available: controller.tools[modelData] === true

                        objectName: "toolRow_" + modelData
                        spacing: 8

                        Icon {
                            objectName: "toolIcon"
                            glyph: parent.available ? Icons.checkCircle : Icons.cancel
                            color: parent.available ? Theme.success : Theme.danger
                            size: 20
                        }
                        Label {
                            text: parent.modelData
                            color: Theme.text
                        }
                        Label {
                            objectName: "toolSource"
                            visible: parent.available
                            text: "(" + screen.toolSource(parent.modelData) + ")"
                            color: Theme.muted
                            font.pixelSize: 12
                        }
                    }
                }
            }
            ActionButton {
                objectName: "startStopButton"
                text: controller.running ? "Stop Server" : "Start Server"
                glyph: controller.running ? Icons.stop : Icons.playArrow
                tint: controller.running ? Theme.danger : Theme.success
                enabled: !controller.starting
                onClicked: controller.running ? controller._stopServer() : controller._startServer()
            }
        }
    }
    PairingPinDialog {
        id: pinDialog

        controller: screen.controller
    }
    DevLogPage {
        id: devLogPage

        screenshotItem: controller.screenItem
    }
    Component {
        id: dashboardView

        DashboardView {
            address: controller.dashboardUrl
        }
    }
    Component {
        id: toolManager

        ToolManagerPage {
            controller: screen.controller
        }
    }

    // The server starts once the screen has been drawn.
    Component.onCompleted: Qt.callLater(() => controller._startServer())
}
