import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// Statistics, the five most recent drafts and the active jobs at a glance.
Flickable {
    id: view

    objectName: "clientDashboardView"
    contentHeight: column.implicitHeight + 48
    boundsBehavior: Flickable.DragOverBounds
    ScrollBar.vertical: ScrollBar {}
    // Pulling the screen down fetches everything again.
    onDragEnded: if (contentY < -64) dashboard.refresh()

    DashboardData {
        id: dashboard

        objectName: "dashboardData"
    }

    ColumnLayout {
        id: column

        readonly property int margin: view.width >= 600 ? 24 : 16

        x: margin
        y: margin
        width: view.width - 2 * margin
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Icon {
                glyph: Icons.dashboard
                color: Theme.accent
            }
            Label {
                Layout.fillWidth: true
                text: "Dashboard"
                color: Theme.text
                font.pixelSize: Math.round(24 * Theme.uiScale)
                font.bold: true
            }
            IconButton {
                objectName: "dashboardRefreshButton"
                glyph: Icons.refresh
                tooltip: "Refresh"
                onClicked: dashboard.refresh()
            }
        }
        QueueBanner {
            objectName: "offlineBanner"
            Layout.fillWidth: true
            visible: !Companion.connected
            glyph: Icons.cloudOff
            tint: Theme.warning
            text: "Offline — showing cached data. Configure your server in Settings to sync."
        }

        BusyIndicator {
            visible: dashboard.statsLoading
            running: visible
        }
        Card {
            objectName: "statsErrorCard"
            visible: !dashboard.statsLoading && dashboard.statsError !== ""

            Label {
                Layout.fillWidth: true
                text: "Could not load stats: " + dashboard.statsError
                color: Theme.danger
                wrapMode: Text.Wrap
            }
        }
        Flow {
            Layout.fillWidth: true
            visible: !dashboard.statsLoading && dashboard.statsError === ""
            spacing: 16

            Repeater {
                model: dashboard.stats

                Rectangle {
                    required property var modelData

                    objectName: "statCard_" + modelData.label
                    // Two side by side even on a phone.
                    width: Math.min(180, (column.width - 16) / 2)
                    height: Math.round(110 * Theme.uiScale)
                    radius: 8
                    color: Theme.surface
                    border.color: Theme.border

                    Column {
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 4

                        Icon {
                            glyph: Icons.barChart
                            size: 22
                            color: Theme[modelData.role]
                        }
                        Label {
                            objectName: "statValue"
                            text: modelData.value
                            color: Theme.text
                            font.pixelSize: Math.round(26 * Theme.uiScale)
                            font.bold: true
                        }
                        Label {
                            width: parent.width
                            text: modelData.label
                            color: Theme.muted
                            font.pixelSize: Math.round(12 * Theme.uiScale)
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        SectionTitle { text: "Recent Drafts" }
        Label {
            objectName: "recentDraftsState"
            visible: !dashboard.draftsLoading && (dashboard.draftsError !== "" || dashboard.recentDrafts.length === 0)
            text: dashboard.draftsError !== "" ? "Could not load drafts: " + dashboard.draftsError : "No drafts yet"
            color: dashboard.draftsError !== "" ? Theme.danger : Theme.muted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: dashboard.draftsError === "" ? dashboard.recentDrafts : []

            Rectangle {
                id: tile

                required property var modelData

                objectName: "recentDraft"
                Layout.fillWidth: true
                implicitHeight: Math.round(56 * Theme.uiScale)
                radius: 8
                color: Theme.surface
                border.color: Theme.border

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 10

                    Icon {
                        glyph: tile.modelData.has_media === true ? Icons.perm_media : Icons.description
                        size: 20
                        color: Theme.muted
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            width: parent.width
                            text: tile.modelData.title || "Untitled"
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        Label {
                            width: parent.width
                            visible: text !== ""
                            text: (tile.modelData.tags || []).slice(0, 3).join(", ")
                            color: Theme.muted
                            font.pixelSize: Math.round(12 * Theme.uiScale)
                            elide: Text.ElideRight
                        }
                    }
                    Icon {
                        visible: tile.modelData.is_scored === true
                        glyph: Icons.star
                        size: 18
                        color: Theme.warning
                    }
                    StatusBadge { status: tile.modelData.status || "Draft" }
                }
            }
        }

        SectionTitle { text: "Active Jobs" }
        Label {
            objectName: "activeJobsState"
            visible: !dashboard.jobsLoading && (dashboard.jobsError !== "" || dashboard.activeJobs.length === 0)
            text: dashboard.jobsError !== "" ? "Could not load jobs: " + dashboard.jobsError : "No active jobs"
            color: dashboard.jobsError !== "" ? Theme.danger : Theme.muted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: dashboard.jobsError === "" ? dashboard.activeJobs : []

            Rectangle {
                id: job

                required property var modelData

                objectName: "activeJob"
                Layout.fillWidth: true
                implicitHeight: Math.round(56 * Theme.uiScale)
                radius: 8
                color: Theme.surface
                border.color: Theme.border

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 10

                    BusyIndicator {
                        visible: job.modelData.status === "running"
                        running: visible
                        implicitWidth: Math.round(22 * Theme.uiScale)
                        implicitHeight: Math.round(22 * Theme.uiScale)
                    }
                    Icon {
                        visible: job.modelData.status !== "running"
                        glyph: Icons.schedule
                        size: 20
                        color: Theme.warning
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            text: "#" + job.modelData.id + " " + job.modelData.type
                            color: Theme.text
                            font.family: Theme.monoFamily
                        }
                        Label {
                            width: parent.width
                            text: job.modelData.idea || ""
                            color: Theme.muted
                            font.pixelSize: Math.round(12 * Theme.uiScale)
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    StatusBadge { status: job.modelData.status || "" }
                }
            }
        }
    }
}
