import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// One draft of the list; in the narrow layout a swipe from the start edge opens its actions.
SwipeDelegate {
    id: entry

    required property int index
    required property string filename
    required property string title
    required property string status
    required property string date
    required property bool isScored
    required property bool hasMedia
    required property int mediaCount
    required property bool pendingEdit
    required property string snippet
    property bool selected: false
    property bool swipeEnabled: false

    signal actionsRequested()

    objectName: "draftItem_" + filename
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: Math.max(48, column.implicitHeight + 16)
    swipe.enabled: swipeEnabled
    swipe.left: Rectangle {
        width: parent.width
        height: parent.height
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15)

        Label {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "Actions"
            color: Theme.accent
            font.weight: Font.DemiBold
        }
    }
    swipe.onCompleted: {
        entry.actionsRequested()
        swipe.close()
    }
    background: Rectangle {
        color: entry.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
                              : entry.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04) : Theme.background
    }
    contentItem: ColumnLayout {
        id: column

        spacing: 4

        RowLayout {
            spacing: 6

            Label {
                Layout.fillWidth: true
                text: entry.title
                color: Theme.text
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Icon {
                visible: entry.isScored
                glyph: Icons.star
                size: 16
                color: Theme.warning
            }
            Icon {
                visible: entry.hasMedia
                glyph: Icons.perm_media
                size: 16
                color: Theme.muted
            }
            Label {
                visible: entry.hasMedia
                text: entry.mediaCount
                color: Theme.muted
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
        }
        RowLayout {
            spacing: 8

            StatusBadge { status: entry.status }
            Label {
                visible: entry.date !== ""
                text: entry.date
                color: Theme.muted
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
            Label {
                objectName: "pendingEditLabel"
                visible: entry.pendingEdit
                text: "Edit pending"
                color: Theme.warning
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
        }
        Label {
            objectName: "snippetLabel"
            Layout.fillWidth: true
            visible: entry.snippet !== ""
            text: entry.snippet
            textFormat: Text.StyledText
            color: Theme.muted
            font.pixelSize: Math.round(12 * Theme.uiScale)
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
        }
    }
}
