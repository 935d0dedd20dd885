import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// A newer release: its version, this one's, and its notes. Always dark, whatever the theme.
Dialog {
    id: dialog

    property string latestVersion
    property string currentVersion
    property string downloadUrl
    property string releaseNotes

    readonly property color surfaceColor: "#1e1e24"
    readonly property color textColor: "#f2f2f5"
    readonly property color mutedColor: "#a8a8b3"
    readonly property color accentColor: "#6cb4ff"
    readonly property color notesColor: "#2b2b33"

    function show(latest, current, url, notes) {
        latestVersion = latest
        currentVersion = current
        downloadUrl = url
        releaseNotes = notes
        open()
    }

    objectName: "updateDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(460 * Theme.uiScale, parent ? parent.width - 32 : 460)
    modal: true
    padding: 20 * Theme.uiScale
    background: Rectangle {
        color: dialog.surfaceColor
        radius: 12
        border.color: "#3a3a44"
    }
    header: RowLayout {
        spacing: 10

        Item { implicitWidth: 10 * Theme.uiScale }
        Icon {
            Layout.topMargin: 20 * Theme.uiScale
            glyph: Icons.systemUpdate
            color: dialog.accentColor
        }
        Label {
            objectName: "updateDialogTitle"
            Layout.topMargin: 20 * Theme.uiScale
            Layout.fillWidth: true
            text: "Update Available"
            color: dialog.textColor
            font.pixelSize: 20 * Theme.uiScale
            font.bold: true
        }
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 8 * Theme.uiScale

        Label {
            objectName: "updateDialogVersion"
            Layout.fillWidth: true
            text: "Murvelbox v" + dialog.latestVersion
            color: dialog.textColor
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "updateDialogCurrent"
            text: "Current: v" + dialog.currentVersion
            color: dialog.mutedColor
        }
        Rectangle {
            objectName: "updateDialogNotes"
            Layout.fillWidth: true
            Layout.topMargin: 4 * Theme.uiScale
            visible: dialog.releaseNotes !== ""
            implicitHeight: Math.min(notes.implicitHeight + 24, 220 * Theme.uiScale)
            radius: 8
            color: dialog.notesColor
            clip: true

            Label {
                id: notes

                x: 12
                y: 12
                width: parent.width - 24
                text: dialog.releaseNotes
                color: dialog.textColor
                wrapMode: Text.Wrap
            }
        }
    }

    footer: RowLayout {
        spacing: 8

        Item { Layout.fillWidth: true }
        Button {
            objectName: "updateLaterButton"
            Layout.bottomMargin: 12 * Theme.uiScale
            text: "Later"
            flat: true
            contentItem: Label {
                text: "Later"
                color: dialog.mutedColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Item {}
            onClicked: dialog.close()
        }
        Button {
            objectName: "updateDownloadButton"
            Layout.bottomMargin: 12 * Theme.uiScale
            Layout.rightMargin: 16 * Theme.uiScale
            text: "Download"
            onClicked: {
                dialog.close()
                if (dialog.downloadUrl !== "")
                    Desktop.openUrl(dialog.downloadUrl)
            }
            background: Rectangle {
                radius: 8
                color: dialog.accentColor
            }
            contentItem: Row {
                spacing: 6
                leftPadding: 8
                rightPadding: 8

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Icons.download
                    size: 20
                    color: "black"
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Download"
                    color: "black"
                    font.bold: true
                }
            }
        }
    }
}
