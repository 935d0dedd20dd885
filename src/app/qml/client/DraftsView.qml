import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The drafts: search, status chips and the list; a detail pane beside it from 700 pixels on, a
// page over it below that.
Item {
    id: view

    readonly property bool fullWidth: width < 700
    property var selectedDraft: null
    property bool pageOpen: false

    function select(row) {
        selectedDraft = drafts.draftAt(row)
        if (fullWidth)
            pageOpen = true
    }
    function share(draft) {
        Desktop.copyText(drafts.markdown(draft.title || "Untitled", draft.content || ""))
        toast.show("Copied to clipboard")
    }

    objectName: "draftsView"

    DraftsModel {
        id: drafts

        objectName: "draftsModel"
        // An open draft shows its new value, unless the user is editing it.
        onDraftsReplaced: {
            if (view.selectedDraft === null || paneDetail.editing || pageDetail.editing)
                return
            const fresh = drafts.draftNamed(view.selectedDraft.filename)
            if (fresh.filename !== undefined && JSON.stringify(fresh) !== JSON.stringify(view.selectedDraft))
                view.selectedDraft = fresh
        }
    }
    Toast {
        id: toast

        objectName: "draftsToast"
    }

    ColumnLayout {
        id: listPane

        objectName: "draftsListPane"
        width: view.fullWidth ? view.width : Math.max(280, Math.min(420, view.width * 0.35))
        height: view.height
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.bottomMargin: 0
            spacing: 8

            Icon {
                glyph: Icons.description
                color: Theme.accent
            }
            Label {
                Layout.fillWidth: true
                text: "Drafts"
                color: Theme.text
                font.pixelSize: Math.round(20 * Theme.uiScale)
                font.bold: true
            }
            IconButton {
                objectName: "draftsRefreshButton"
                glyph: Icons.refresh
                tooltip: "Refresh"
                onClicked: drafts.refresh()
            }
        }
        TextField {
            objectName: "draftsSearchField"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            placeholderText: "Search drafts..."
            leftPadding: 36
            onTextEdited: drafts.searchText = text

            Icon {
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.search
                size: 20
                color: Theme.muted
            }
        }
        Label {
            objectName: "draftsSearchNote"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            visible: text !== ""
            text: drafts.searchNote
            color: Theme.muted
            font.pixelSize: Math.round(12 * Theme.uiScale)
            wrapMode: Text.Wrap
        }
        Flickable {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            implicitHeight: chips.implicitHeight
            contentWidth: chips.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true

            Row {
                id: chips

                spacing: 8

                Repeater {
                    model: ["All", "Draft", "Review", "Approved", "Rejected"]

                    FilterChip {
                        required property string modelData

                        objectName: "draftChip_" + modelData
                        text: modelData
                        selected: drafts.statusFilter === modelData
                        onClicked: drafts.statusFilter = modelData
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                running: drafts.loading
                visible: running
            }
            Label {
                objectName: "draftsError"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: !drafts.loading && drafts.error !== ""
                horizontalAlignment: Text.AlignHCenter
                text: "Error: " + drafts.error
                color: Theme.danger
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                objectName: "noMatchingDrafts"
                anchors.centerIn: parent
                visible: !drafts.loading && drafts.error === "" && drafts.count === 0

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    glyph: Icons.searchOff
                    size: 40
                    color: Theme.muted
                }
                Label {
                    text: "No matching drafts"
                    color: Theme.muted
                }
            }
            ListView {
                id: list

                objectName: "draftsList"
                anchors.fill: parent
                visible: drafts.error === "" && drafts.count > 0
                clip: true
                model: drafts
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}

                Connections {
                    target: drafts
                    function onFiltered() { list.positionViewAtBeginning() }
                }

                delegate: DraftListItem {
                    selected: view.selectedDraft !== null && view.selectedDraft.filename === filename
                    swipeEnabled: view.fullWidth
                    onClicked: view.select(index)
                    onActionsRequested: {
                        view.selectedDraft = drafts.draftAt(index)
                        actionsSheet.open()
                    }
                }
            }
        }
    }
    Rectangle {
        x: listPane.width
        width: 1
        height: view.height
        visible: !view.fullWidth
        color: Theme.border
    }
    Item {
        objectName: "draftDetailPane"
        x: listPane.width + 1
        width: view.width - x
        height: view.height
        visible: !view.fullWidth

        ColumnLayout {
            anchors.centerIn: parent
            visible: view.selectedDraft === null

            Icon {
                Layout.alignment: Qt.AlignHCenter
                glyph: Icons.touch
                size: 40
                color: Theme.muted
            }
            Label {
                text: "Select a draft to view"
                color: Theme.muted
            }
        }
        DraftDetail {
            id: paneDetail

            anchors.fill: parent
            visible: view.selectedDraft !== null
            draft: view.selectedDraft || ({})
            drafts: drafts
            onShareRequested: view.share(view.selectedDraft)
        }
    }

    // The narrow layout's draft page, over the list.
    Rectangle {
        objectName: "draftPage"
        anchors.fill: parent
        visible: view.fullWidth && view.pageOpen && view.selectedDraft !== null
        color: Theme.background

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 4
                spacing: 4

                IconButton {
                    objectName: "draftPageBack"
                    glyph: Icons.arrowBack
                    tooltip: "Back"
                    onClicked: view.pageOpen = false
                }
                Label {
                    Layout.fillWidth: true
                    text: view.selectedDraft ? (view.selectedDraft.title || "Draft") : ""
                    color: Theme.text
                    font.pixelSize: Math.round(17 * Theme.uiScale)
                    font.bold: true
                    elide: Text.ElideRight
                }
                IconButton {
                    objectName: "draftPageActions"
                    glyph: Icons.moreVert
                    tooltip: "Actions"
                    onClicked: pageSheet.open()
                }
            }
            DraftDetail {
                id: pageDetail

                Layout.fillWidth: true
                Layout.fillHeight: true
                draft: view.selectedDraft || ({})
                drafts: drafts
                onShareRequested: view.share(view.selectedDraft)
            }
        }
    }
    BottomSheet {
        id: actionsSheet

        objectName: "draftActionsSheet"
        title: view.selectedDraft ? (view.selectedDraft.title || "Untitled") : ""

        SheetAction {
            objectName: "viewDraftAction"
            text: "View Draft"
            onClicked: {
                actionsSheet.close()
                view.pageOpen = true
            }
        }
        SheetAction {
            objectName: "shareDraftAction"
            text: "Share"
            onClicked: {
                actionsSheet.close()
                view.share(view.selectedDraft)
            }
        }
    }
    BottomSheet {
        id: pageSheet

        objectName: "draftPageSheet"
        title: view.selectedDraft ? (view.selectedDraft.title || "Untitled") : ""

        SheetAction {
            objectName: "pageShareAction"
            text: "Share"
            onClicked: {
                pageSheet.close()
                view.share(view.selectedDraft)
            }
        }
        SheetAction {
            objectName: "copyContentAction"
            text: "Copy Content"
            onClicked: {
                pageSheet.close()
                Desktop.copyText(view.selectedDraft.content || "")
                toast.show("Copied to clipboard")
            }
        }
    }
}
