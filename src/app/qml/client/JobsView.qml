import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The server's media jobs, live from its event stream; failed ones can be retried.
Item {
    id: view

    readonly property bool fullWidth: width < 700
    property var selectedJob: null
    property bool pageOpen: false

    function select(job) {
        selectedJob = job
        if (fullWidth)
            pageOpen = true
    }

    objectName: "jobsView"

    JobsData {
        id: jobs

        objectName: "jobsData"
        onMessage: text => toast.show(text)
    }
    Toast {
        id: toast
    }

    ColumnLayout {
        id: listPane

        width: view.fullWidth ? view.width : Math.max(300, Math.min(450, view.width * 0.38))
        height: view.height
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.bottomMargin: 0
            spacing: 8

            Icon {
                glyph: Icons.work
                color: Theme.accent
            }
            Label {
                text: "Jobs"
                color: Theme.text
                font.pixelSize: Math.round(20 * Theme.uiScale)
                font.bold: true
            }
            Rectangle {
                id: liveDot

                readonly property string tooltip: jobs.live ? "Live updates active" : "Live updates inactive"

                objectName: "liveDot"
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: jobs.live ? Theme.success : Theme.muted

                HoverHandler { id: liveHover }
                ToolTip.visible: liveHover.hovered
                ToolTip.text: tooltip
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "jobsRefreshButton"
                glyph: Icons.refresh
                tooltip: "Refresh"
                onClicked: jobs.refresh()
            }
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
                    model: ["All", "queued", "running", "done", "failed"]

                    FilterChip {
                        required property string modelData

                        objectName: "jobChip_" + modelData
                        text: modelData.charAt(0).toUpperCase() + modelData.slice(1)
                        selected: jobs.statusFilter === modelData
                        onClicked: jobs.statusFilter = modelData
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
                running: jobs.loading && list.count === 0
                visible: running
            }
            Label {
                anchors.centerIn: parent
                width: parent.width - 32
                visible: jobs.error !== ""
                horizontalAlignment: Text.AlignHCenter
                text: "Error: " + jobs.error
                color: Theme.danger
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                anchors.centerIn: parent
                visible: !jobs.loading && jobs.error === "" && list.count === 0

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    glyph: Icons.inbox
                    size: 40
                    color: Theme.muted
                }
                Label {
                    text: "No jobs"
                    color: Theme.muted
                }
            }
            ListView {
                id: list

                objectName: "jobsList"
                anchors.fill: parent
                visible: jobs.error === ""
                clip: true
                model: jobs.jobs
                ScrollBar.vertical: ScrollBar {}

                delegate: SwipeDelegate {
                    id: entry

                    required property var modelData

                    objectName: "jobItem_" + modelData.id
                    width: ListView.view.width
                    implicitHeight: Math.max(48, row.implicitHeight + 16)
                    swipe.enabled: view.fullWidth && modelData.status === "failed"
                    swipe.left: Rectangle {
                        width: parent.width
                        height: parent.height
                        color: Qt.rgba(Theme.warning.r, Theme.warning.g, Theme.warning.b, 0.15)

                        Label {
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: Icons.refresh
                            font.family: Theme.iconFamily
                            font.pixelSize: Math.round(20 * Theme.uiScale)
                            color: Theme.warning
                        }
                        Label {
                            anchors.left: parent.left
                            anchors.leftMargin: 44
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Retry"
                            color: Theme.warning
                        }
                    }
                    swipe.onCompleted: {
                        view.selectedJob = modelData
                        jobSheet.open()
                        swipe.close()
                    }
                    onClicked: view.select(modelData)
                    background: Rectangle {
                        color: view.selectedJob !== null && view.selectedJob.id === entry.modelData.id
                               ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10) : Theme.background
                    }
                    contentItem: RowLayout {
                        id: row

                        spacing: 10

                        JobStatusIcon { status: entry.modelData.status || "" }
                        Column {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                text: "#" + entry.modelData.id + " " + entry.modelData.type
                                color: Theme.text
                                font.family: Theme.monoFamily
                            }
                            Label {
                                width: parent.width
                                text: entry.modelData.idea || ""
                                color: Theme.muted
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            Label {
                                visible: (entry.modelData.created_at || "") !== ""
                                text: entry.modelData.created_at || ""
                                color: Theme.muted
                                font.pixelSize: Math.round(11 * Theme.uiScale)
                            }
                        }
                        Label {
                            objectName: "jobStatusPill"
                            text: entry.modelData.status || ""
                            color: entry.modelData.status === "done" ? Theme.success : entry.modelData.status === "failed" ? Theme.danger
                                 : entry.modelData.status === "running" ? Theme.accent : entry.modelData.status === "queued" ? Theme.warning : Theme.muted
                            font.pixelSize: Math.round(12 * Theme.uiScale)
                        }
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
        objectName: "jobDetailPane"
        x: listPane.width + 1
        width: view.width - x
        height: view.height
        visible: !view.fullWidth

        ColumnLayout {
            anchors.centerIn: parent
            visible: view.selectedJob === null

            Icon {
                Layout.alignment: Qt.AlignHCenter
                glyph: Icons.touch
                size: 40
                color: Theme.muted
            }
            Label {
                text: "Select a job to view details"
                color: Theme.muted
            }
        }
        JobDetail {
            anchors.fill: parent
            visible: view.selectedJob !== null
            job: view.selectedJob || ({})
            onRetryRequested: jobs.retry(view.selectedJob.id)
        }
    }
    Rectangle {
        objectName: "jobPage"
        anchors.fill: parent
        visible: view.fullWidth && view.pageOpen && view.selectedJob !== null
        color: Theme.background

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 4

                IconButton {
                    objectName: "jobPageBack"
                    glyph: Icons.arrowBack
                    tooltip: "Back"
                    onClicked: view.pageOpen = false
                }
                Label {
                    Layout.fillWidth: true
                    text: view.selectedJob ? "Job #" + view.selectedJob.id + " - " + view.selectedJob.type : ""
                    color: Theme.text
                    font.pixelSize: Math.round(17 * Theme.uiScale)
                    font.bold: true
                    elide: Text.ElideRight
                }
                IconButton {
                    objectName: "jobPageRetry"
                    visible: view.selectedJob !== null && view.selectedJob.status === "failed"
                    glyph: Icons.refresh
                    tooltip: "Retry"
                    onClicked: {
                        jobs.retry(view.selectedJob.id)
                        view.pageOpen = false
                    }
                }
            }
            JobDetail {
                Layout.fillWidth: true
                Layout.fillHeight: true
                job: view.selectedJob || ({})
                onRetryRequested: jobs.retry(view.selectedJob.id)
            }
        }
    }
    BottomSheet {
        id: jobSheet

        title: view.selectedJob ? "Job #" + view.selectedJob.id + " - " + view.selectedJob.type : ""

        SheetAction {
            text: "View Details"
            onClicked: {
                jobSheet.close()
                view.pageOpen = true
            }
        }
        SheetAction {
            visible: view.selectedJob !== null && view.selectedJob.status === "failed"
            text: "Retry Job"
            onClicked: {
                jobSheet.close()
                jobs.retry(view.selectedJob.id)
            }
        }
    }
}
