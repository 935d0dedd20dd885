import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Hands the browser dashboard's signed-in address to the user.
Page {
    id: view

    property string address

    function openAddress() {
        Desktop.openUrl(address)
    }
    function copyAddress() {
        Desktop.copyText(address)
        toast.show("URL copied to clipboard")
    }

    objectName: "dashboardView"
    background: Rectangle { color: Theme.background }
    header: TitleBar {
        title: "Dashboard"
        backTooltip: "Back to server controls"
        onBackClicked: view.StackView.view.pop()

        IconButton {
            objectName: "openInBrowserAction"
            glyph: Icons.openInBrowser
            tooltip: "Open in browser"
            onClicked: view.openAddress()
        }
        IconButton {
            objectName: "copyUrlAction"
            glyph: Icons.contentCopy
            tooltip: "Copy URL"
            onClicked: view.copyAddress()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: card.implicitHeight + 48
        clip: true

        Card {
            id: card

            width: Math.min(500, parent.width - 32)
            x: (parent.width - width) / 2
            y: 24
            spacing: 12

            Icon {
                Layout.alignment: Qt.AlignHCenter
                glyph: Icons.web
                size: 48
                color: Theme.accent
            }
            Label {
                objectName: "notAvailableText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Embedded dashboard is not available on " + Desktop.platformDisplayName
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Open the dashboard in your browser instead:"
                color: Theme.muted
                wrapMode: Text.Wrap
            }
            TextEdit {
                objectName: "dashboardAddress"
                Layout.fillWidth: true
                horizontalAlignment: TextEdit.AlignHCenter
                text: view.address
                color: Theme.text
                font.family: Theme.monoFamily
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
            }
            ActionButton {
                objectName: "openInBrowserButton"
                text: "Open in Browser"
                glyph: Icons.openInBrowser
                onClicked: view.openAddress()
            }
            ActionButton {
                objectName: "copyUrlButton"
                text: "Copy URL"
                glyph: Icons.contentCopy
                outlined: true
                onClicked: view.copyAddress()
            }
        }
    }
    Toast {
        id: toast
    }
}
