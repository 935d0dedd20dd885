import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The connection to the server and what this program is.
Flickable {
    id: view

    objectName: "settingsView"
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    SettingsController {
        id: settings

        objectName: "settingsController"
        onSaveFinished: (message, ok) => ok ? toast.show(message) : saveError.text = message
    }
    Toast {
        id: toast

        duration: 4000
    }

    ColumnLayout {
        id: column

        readonly property int margin: view.width >= 600 ? 24 : 16

        x: margin
        y: margin
        width: Math.min(720, view.width - 2 * margin)
        spacing: 12

        RowLayout {
            spacing: 8

            Icon {
                glyph: Icons.settings
                color: Theme.accent
            }
            Label {
                objectName: "settingsTitle"
                text: "Settings"
                color: Theme.text
                font.pixelSize: Math.round(24 * Theme.uiScale)
                font.bold: true
            }
        }

        SectionTitle { text: "Server Connection" }
        Card {
            FieldLabel { text: "Server URL" }
            TextField {
                id: urlField

                objectName: "serverUrlField"
                Layout.fillWidth: true
                placeholderText: settings.defaultUrl
                text: settings.savedUrl
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            }
            FieldLabel { text: "Auth Token" }
            TextField {
                id: tokenField

                objectName: "authTokenField"
                Layout.fillWidth: true
                placeholderText: "Bearer token from server"
                text: settings.savedToken
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 8

                ActionButton {
                    objectName: "testConnectionButton"
                    text: "Test"
                    glyph: settings.testing ? "" : Icons.wifi
                    outlined: true
                    enabled: !settings.testing
                    onClicked: settings.test(urlField.text, tokenField.text)
                }
                ActionButton {
                    objectName: "saveConnectionButton"
                    text: "Save"
                    glyph: Icons.save
                    onClicked: {
                        saveError.text = ""
                        settings.save(urlField.text, tokenField.text)
                    }
                }
            }
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                visible: settings.testing
                running: visible
                implicitWidth: Math.round(28 * Theme.uiScale)
                implicitHeight: Math.round(28 * Theme.uiScale)
            }
            MessageLine {
                objectName: "testResult"
                visible: settings.testResult !== ""
                glyph: Icons.checkCircle
                tint: Theme.success
                text: settings.testResult
            }
            MessageLine {
                objectName: "testError"
                visible: settings.testError !== ""
                glyph: Icons.error
                tint: Theme.danger
                text: settings.testError
            }
            MessageLine {
                id: saveError

                objectName: "saveError"
                visible: text !== ""
                glyph: Icons.error
                tint: Theme.danger
            }
        }

        SectionTitle { text: "Theme" }
        ThemeCard {}

        SectionTitle { text: "Updates" }
        UpdatesCard {}

        SectionTitle { text: "About" }
        Card {
            RowLayout {
                spacing: 8

                Icon {
                    glyph: Icons.bolt
                    color: Theme.accent
                }
                Label {
                    text: "Murvelbox"
                    color: Theme.text
                    font.pixelSize: Math.round(18 * Theme.uiScale)
                    font.bold: true
                }
            }
            Label {
                text: "v" + Desktop.appVersion + " (build 8)"
                color: Theme.muted
            }
            Label {
                Layout.fillWidth: true
                text: "Cross-device idea capture and management system.\nPart of the Kindral app ecosystem."
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "bundleIdLabel"
                text: "Bundle ID: com.murvelkindral.murvelbox"
                color: Theme.muted
                font.family: Theme.monoFamily
                font.pixelSize: Math.round(11 * Theme.uiScale)
            }
        }
    }
}
