import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Whether the program looks for a newer release at launch, and a check on demand.
Card {
    id: card

    UpdatePrompter {
        id: updates

        objectName: "updatesPrompter"
        onUpdatePrompted: (latest, url, notes) => dialog.show(latest, updates.currentVersion, url, notes)
        onSettingFailed: message => settingError.text = message
    }
    UpdateDialog { id: dialog }

    SwitchDelegate {
        objectName: "autoUpdateSwitch"
        Layout.fillWidth: true
        // Drawn by the content item; a text also puts the switch at the end of the row.
        text: "Check for Updates on Launch"
        leftPadding: 0
        checked: updates.autoUpdateEnabled
        onToggled: {
            settingError.text = ""
            updates.autoUpdateEnabled = checked
        }
        contentItem: Column {
            rightPadding: 56

            Label {
                width: parent.width - parent.rightPadding
                text: "Check for Updates on Launch"
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "autoUpdateSubtitle"
                width: parent.width - parent.rightPadding
                text: updates.switchSubtitle
                color: Theme.muted
                font.pixelSize: 12 * Theme.uiScale
                wrapMode: Text.Wrap
            }
        }
    }
    MessageLine {
        id: settingError

        objectName: "autoUpdateError"
        visible: text !== ""
        glyph: Icons.error
        tint: Theme.danger
    }
    ActionButton {
        objectName: "checkUpdatesButton"
        text: updates.checking ? "Checking..." : "Check for Updates"
        glyph: updates.checking ? "" : Icons.refresh
        outlined: true
        enabled: !updates.checking
        onClicked: updates.checkNow()

        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            x: 12 * Theme.uiScale
            width: 24 * Theme.uiScale
            height: 24 * Theme.uiScale
            visible: updates.checking
            running: visible
        }
    }
    MessageLine {
        objectName: "updateResult"
        visible: updates.resultText !== ""
        glyph: updates.resultIsFailure ? Icons.error : Icons.checkCircle
        tint: updates.resultIsFailure ? Theme.danger : Theme.success
        text: updates.resultText
    }
}
