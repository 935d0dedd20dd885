import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// One draft in full: title, status line, tags, file name, scorecard and content. Edit turns the
// content into a text area; Save sends it (or queues it when the server cannot be reached). When
// the draft changed on the server meanwhile, the user's text stays and the server's is shown
// beside it with a merge of the two.
Flickable {
    id: detail

    property var draft: ({})
    property DraftsModel drafts
    readonly property bool wide: (Window.window ? Window.window.width : width) >= 600
    readonly property string title: draft.title || "Untitled"
    property string shownContent: draft.content || ""
    property bool editing: false

    signal shareRequested()

    objectName: "draftDetail"
    contentHeight: column.implicitHeight + 2 * column.margin
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    onDraftChanged: {
        editing = false
        shownContent = draft.content || ""
    }

    DraftEditor {
        id: editor

        objectName: "draftEditor"
        onSaved: content => {
            detail.shownContent = content
            detail.editing = false
        }
    }

    ColumnLayout {
        id: column

        readonly property int margin: detail.wide ? 24 : 16

        x: margin
        y: margin
        width: detail.width - 2 * margin
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                objectName: "draftTitle"
                Layout.fillWidth: true
                text: detail.title
                color: Theme.text
                font.pixelSize: Math.round((detail.wide ? 24 : 20) * Theme.uiScale)
                font.bold: true
                wrapMode: Text.Wrap
            }
            IconButton {
                objectName: "shareDraftButton"
                glyph: Icons.share
                tooltip: "Share"
                onClicked: detail.shareRequested()
            }
            IconButton {
                objectName: "editDraftButton"
                visible: !detail.editing
                glyph: Icons.edit
                tooltip: "Edit"
                onClicked: {
                    contentEdit.text = detail.shownContent
                    editor.begin(detail.draft.filename || "", detail.shownContent)
                    detail.editing = true
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10

            StatusBadge { status: detail.draft.status || "Draft" }
            Label {
                visible: (detail.draft.date || "") !== ""
                text: detail.draft.date || ""
                color: Theme.muted
            }
            Row {
                visible: detail.draft.is_scored === true
                spacing: 4

                Icon {
                    glyph: Icons.star
                    size: 16
                    color: Theme.warning
                }
                Label {
                    text: "Scored"
                    color: Theme.warning
                }
            }
            Row {
                visible: detail.draft.has_media === true
                spacing: 4

                Icon {
                    glyph: Icons.perm_media
                    size: 16
                    color: Theme.muted
                }
                Label {
                    text: (detail.draft.media_count || 0) + " files"
                    color: Theme.muted
                }
            }
        }
        Flow {
            Layout.fillWidth: true
            visible: (detail.draft.tags || []).length > 0
            spacing: 6

            Repeater {
                model: detail.draft.tags || []

                Rectangle {
                    required property var modelData

                    implicitWidth: tagLabel.implicitWidth + 14
                    implicitHeight: tagLabel.implicitHeight + 6
                    radius: 6
                    color: Theme.surface
                    border.color: Theme.border

                    Label {
                        id: tagLabel

                        anchors.centerIn: parent
                        text: modelData
                        color: Theme.text
                        font.pixelSize: Math.round(12 * Theme.uiScale)
                    }
                }
            }
        }
        Label {
            Layout.fillWidth: true
            text: detail.draft.filename || ""
            color: Theme.muted
            font.family: Theme.monoFamily
            font.pixelSize: Math.round(12 * Theme.uiScale)
            elide: Text.ElideMiddle
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }
        ScorecardCard {
            visible: detail.draft.is_scored === true && rows.length > 0
            wide: detail.wide
            rows: detail.drafts ? detail.drafts.scorecard(detail.shownContent) : []
        }
        TextEdit {
            objectName: "draftContent"
            Layout.fillWidth: true
            visible: !detail.editing
            text: detail.shownContent
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.text
            selectionColor: Theme.accent
            font.family: Theme.monoFamily
            font.pixelSize: Math.round(13 * Theme.uiScale)
            textFormat: TextEdit.PlainText
        }
        TextArea {
            id: contentEdit

            objectName: "draftContentEdit"
            Layout.fillWidth: true
            Layout.minimumHeight: 240
            visible: detail.editing
            wrapMode: TextEdit.Wrap
            font.family: Theme.monoFamily
            font.pixelSize: Math.round(13 * Theme.uiScale)
        }
        ColumnLayout {
            objectName: "serverChangePanel"
            Layout.fillWidth: true
            visible: detail.editing && editor.changedOnServer
            spacing: 8

            Label {
                Layout.fillWidth: true
                visible: !editor.goneFromServer
                text: "On the server now:"
                color: Theme.muted
            }
            TextEdit {
                objectName: "draftServerContent"
                Layout.fillWidth: true
                visible: !editor.goneFromServer
                text: editor.serverContent
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.muted
                selectionColor: Theme.accent
                font.family: Theme.monoFamily
                font.pixelSize: Math.round(13 * Theme.uiScale)
                textFormat: TextEdit.PlainText
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8

                ActionButton {
                    objectName: "useMergedButton"
                    visible: !editor.goneFromServer
                    text: editor.conflictCount > 0 ? "Merge (marked places to settle)" : "Use merged text"
                    outlined: true
                    onClicked: {
                        contentEdit.text = editor.mergedContent
                        editor.buildOnServerVersion()
                    }
                }
                ActionButton {
                    objectName: "keepMineButton"
                    text: editor.goneFromServer ? "Save mine again" : "Keep mine"
                    outlined: true
                    onClicked: editor.buildOnServerVersion()
                }
            }
        }
        RowLayout {
            visible: detail.editing
            spacing: 8

            ActionButton {
                objectName: "saveDraftButton"
                Layout.fillWidth: false
                text: "Save"
                glyph: Icons.save
                enabled: !editor.busy
                onClicked: editor.save(detail.draft.filename, contentEdit.text)
            }
            ActionButton {
                objectName: "cancelEditButton"
                Layout.fillWidth: false
                text: "Cancel"
                outlined: true
                enabled: !editor.busy
                onClicked: detail.editing = false
            }
        }
        MessageLine {
            objectName: "editStatus"
            visible: editor.statusMessage !== ""
            glyph: Icons.checkCircle
            tint: Theme.success
            text: editor.statusMessage
        }
        MessageLine {
            objectName: "editError"
            visible: editor.errorMessage !== ""
            glyph: Icons.error
            tint: Theme.danger
            text: editor.errorMessage
        }
    }
}
