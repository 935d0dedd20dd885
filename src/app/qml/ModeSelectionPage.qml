import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The first page of every start: server or client. The chosen mode's screen replaces the choices
// in place.
Page {
    id: page

    property StackView navigator
    property string initError: ""
    property string mode: ""

    signal restartRequested()

    objectName: "modeSelectionPage"
    // The UI scale applies here and to what replaces the choices, not to pages opened on top.
    font.pixelSize: Math.round(14 * Theme.uiScale)
    background: Rectangle { color: Theme.background }

    Loader {
        anchors.fill: parent
        sourceComponent: page.mode === "server" ? serverScreen : page.mode === "client" ? clientScreen : choices
    }
    Component {
        id: choices

        Flickable {
            contentHeight: Math.max(height, column.implicitHeight + 48)
            clip: true

            ColumnLayout {
                id: column

                objectName: "modeChoices"
                width: Math.min(500, parent.width - 32)
                x: (parent.width - width) / 2
                y: Math.max(24, (page.height - implicitHeight) / 2)
                spacing: 16

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    glyph: Icons.bolt
                    size: 64
                    color: Theme.accent
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Murvelbox v" + Desktop.appVersion
                    color: Theme.text
                    font.pixelSize: 28
                    font.bold: true
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 16
                    text: "Cross-device idea capture & management"
                    color: Theme.muted
                }
                Rectangle {
                    objectName: "initErrorCard"
                    Layout.fillWidth: true
                    visible: page.initError !== ""
                    implicitHeight: warningRow.implicitHeight + 24
                    radius: 12
                    color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.12)
                    border.color: Theme.warning

                    RowLayout {
                        id: warningRow

                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12

                        Icon {
                            glyph: Icons.warning
                            color: Theme.warning
                        }
                        Label {
                            objectName: "initErrorText"
                            Layout.fillWidth: true
                            text: "Local cache init failed: " + page.initError + "\nClient mode may have limited offline support."
                            color: Theme.warning
                            wrapMode: Text.Wrap
                        }
                    }
                }
                ChoiceCard {
                    objectName: "serverModeChoice"
                    glyph: Icons.dns
                    title: "Server Mode"
                    description: "Run the Murvelbox server on this machine.\nServes the API, processes media, hosts the PWA."
                    onClicked: page.mode = "server"
                }
                ChoiceCard {
                    objectName: "clientModeChoice"
                    glyph: Icons.devices
                    title: "Client Mode"
                    description: "Connect to a Murvelbox server.\nBrowse drafts, capture ideas, monitor jobs."
                    onClicked: page.mode = "client"
                }
            }
        }
    }
    Component {
        id: serverScreen

        ServerControlScreen {
            navigator: page.navigator
            onBackRequested: page.restartRequested()
        }
    }
    Component {
        id: clientScreen

        AppShell {}
    }
}
