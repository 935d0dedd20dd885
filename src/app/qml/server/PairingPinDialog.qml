import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Shows a fresh pairing PIN; Cancel revokes it, closing it otherwise leaves it valid.
Dialog {
    id: dialog

    property ServerController controller

    objectName: "pairingPinDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 32 : 420)
    modal: true
    title: "Pairing PIN"
    background: Rectangle {
        color: Theme.surface
        radius: 12
        border.color: Theme.border
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "Enter this PIN on the other device:"
            color: Theme.text
        }
        Label {
            objectName: "pinText"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.controller ? dialog.controller.pairingPin : ""
            color: Theme.text
            font.family: Theme.monoFamily
            font.pixelSize: 40
            font.bold: true
            font.letterSpacing: 8
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Expires in 5 minutes"
            color: Theme.muted
            font.pixelSize: 12
        }
        TextEdit {
            objectName: "pairingUrl"
            Layout.fillWidth: true
            text: dialog.controller ? dialog.controller.pairingUrl : ""
            color: Theme.muted
            font.family: Theme.monoFamily
            font.pixelSize: 12
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "pinCancelButton"
            text: "Cancel"
            flat: true
            onClicked: {
                dialog.controller.cancelPairingPin()
                dialog.close()
            }
        }
    }
}
