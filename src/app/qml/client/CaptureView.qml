import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Quick capture: a new draft or a media URL. Fields empty only once a submission is sent or
// queued; a refusal keeps them so nothing typed is lost.
Flickable {
    id: view

    objectName: "captureView"
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    CaptureController {
        id: controller

        objectName: "captureController"
        onDraftSubmitted: {
            titleField.clear()
            contentField.clear()
            tagsField.clear()
        }
        onUrlSubmitted: urlField.clear()
    }

    ColumnLayout {
        id: column

        width: Math.min(600, view.width - 32)
        x: (view.width - width) / 2
        y: 24
        spacing: 12

        Label {
            text: "Quick Capture"
            color: Theme.text
            font.pixelSize: Math.round(24 * Theme.uiScale)
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: "Capture a new idea or paste a URL for media processing."
            color: Theme.muted
            wrapMode: Text.Wrap
        }
        QueueBanner {
            objectName: "pendingBanner"
            Layout.fillWidth: true
            visible: Companion.pendingCount > 0
            glyph: Icons.queue
            tint: Theme.warning
            text: Companion.pendingBanner
        }
        QueueBanner {
            objectName: "deadBanner"
            Layout.fillWidth: true
            visible: Companion.deadCount > 0
            glyph: Icons.error
            tint: Theme.danger
            text: Companion.deadBanner
            actionText: "Review"
            onActionClicked: deadActions.open()
        }

        FieldLabel { text: "Idea Title" }
        TextField {
            id: titleField

            objectName: "titleField"
            Layout.fillWidth: true
            placeholderText: "What is this idea about?"
        }
        FieldLabel { text: "Content" }
        TextArea {
            id: contentField

            objectName: "contentField"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(implicitHeight, 2 * lineHeight + topPadding + bottomPadding),
                                             4 * lineHeight + topPadding + bottomPadding)
            readonly property real lineHeight: font.pixelSize * 1.4
            placeholderText: "Notes, transcription, or details (optional)"
            wrapMode: TextEdit.Wrap
        }
        FieldLabel { text: "Tags" }
        TextField {
            id: tagsField

            objectName: "tagsField"
            Layout.fillWidth: true
            placeholderText: "Comma-separated tags (optional)"
        }
        ActionButton {
            objectName: "createDraftButton"
            text: "Create Draft"
            glyph: Icons.addCircle
            enabled: !controller.busy
            onClicked: controller.createDraft(titleField.text, tagsField.text, contentField.text)
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            implicitHeight: 1
            color: Theme.border
        }
        Label {
            text: "URL Capture"
            color: Theme.text
            font.pixelSize: Math.round(18 * Theme.uiScale)
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: "Paste a YouTube or media URL to download and process."
            color: Theme.muted
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                glyph: Icons.link
                color: Theme.muted
            }
            TextField {
                id: urlField

                objectName: "urlField"
                Layout.fillWidth: true
                placeholderText: "https://www.youtube.com/watch?v=..."
                inputMethodHints: Qt.ImhUrlCharactersOnly
                onAccepted: controller.processUrl(urlField.text, titleField.text)
            }
        }
        ActionButton {
            objectName: "processUrlButton"
            text: "Process URL"
            glyph: Icons.download
            outlined: true
            enabled: !controller.busy
            onClicked: controller.processUrl(urlField.text, titleField.text)
        }

        BusyIndicator {
            objectName: "captureSpinner"
            Layout.alignment: Qt.AlignHCenter
            visible: controller.busy
            running: visible
        }
        MessageLine {
            objectName: "statusMessage"
            visible: controller.statusMessage !== ""
            glyph: Icons.checkCircle
            tint: Theme.success
            text: controller.statusMessage
        }
        MessageLine {
            objectName: "errorMessage"
            visible: controller.errorMessage !== ""
            glyph: Icons.error
            tint: Theme.danger
            text: controller.errorMessage
        }
    }

    DeadActionsDialog {
        id: deadActions
    }
}
