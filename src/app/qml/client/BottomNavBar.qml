import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The narrow layout's four destinations; "Sync" (the jobs) carries the number of queued actions.
Rectangle {
    id: bar

    readonly property var destinations: [
        { "label": "Drafts", "glyph": Icons.description },
        { "label": "Capture", "glyph": Icons.addCircle },
        { "label": "Sync", "glyph": Icons.sync },
        { "label": "Settings", "glyph": Icons.settings }
    ]
    property int currentIndex: 0
    property int badgeCount: 0

    signal destinationChosen(int index)

    objectName: "bottomNavBar"
    implicitHeight: Math.round(72 * Theme.uiScale)
    color: Theme.surface

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.border
    }
    RowLayout {
        anchors.fill: parent
        anchors.topMargin: 1
        spacing: 0

        Repeater {
            model: bar.destinations

            ItemDelegate {
                id: destination

                required property var modelData
                required property int index
                readonly property bool current: index === bar.currentIndex

                objectName: "bottomDestination_" + modelData.label
                Layout.fillWidth: true
                Layout.fillHeight: true
                background: null
                onClicked: bar.destinationChosen(index)

                contentItem: Item {
                    Rectangle {
                        id: indicator

                        objectName: "destinationIndicator"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 4
                        width: Math.round(56 * Theme.uiScale)
                        height: Math.round(30 * Theme.uiScale)
                        radius: 15
                        color: destination.current ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15) : "transparent"

                        Icon {
                            anchors.centerIn: parent
                            glyph: destination.modelData.glyph
                            size: 22
                            color: destination.current ? Theme.accent : Theme.muted
                        }
                        Rectangle {
                            objectName: "syncBadge"
                            visible: destination.modelData.label === "Sync" && bar.badgeCount > 0
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.rightMargin: 6
                            width: Math.max(18, badgeText.implicitWidth + 8)
                            height: Math.round(18 * Theme.uiScale)
                            radius: 9
                            color: Theme.danger

                            Label {
                                id: badgeText

                                objectName: "syncBadgeText"
                                anchors.centerIn: parent
                                text: bar.badgeCount
                                color: "white"
                                font.pixelSize: Math.round(11 * Theme.uiScale)
                                font.bold: true
                            }
                        }
                    }
                    Label {
                        anchors.top: indicator.bottom
                        anchors.topMargin: 4
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.modelData.label
                        color: destination.current ? Theme.text : Theme.muted
                        font.pixelSize: Math.round(12 * Theme.uiScale)
                        font.weight: destination.current ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
}
