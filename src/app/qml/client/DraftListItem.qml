import QtQuick
import QtQuick.Controls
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
    // Positioners and plain texts only: the list makes and reuses many of these while it scrolls.
    contentItem: Column {
        id: column

        spacing: 4

        Item {
            width: column.width
            height: titleText.implicitHeight

            Text {
                id: titleText

                anchors.left: parent.left
                anchors.right: marks.left
                anchors.rightMargin: marks.width > 0 ? 6 : 0
                text: entry.title
                color: Theme.text
                font.family: entry.font.family
                font.pixelSize: entry.font.pixelSize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Row {
                id: marks

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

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
                Text {
                    visible: entry.hasMedia
                    text: entry.mediaCount
                    color: Theme.muted
                    font.family: entry.font.family
                    font.pixelSize: Math.round(12 * Theme.uiScale)
                }
            }
        }
        Row {
            spacing: 8

            StatusBadge { status: entry.status }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.date !== ""
                text: entry.date
                color: Theme.muted
                font.family: entry.font.family
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
            Text {
                objectName: "pendingEditLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: entry.pendingEdit
                text: "Edit pending"
                color: Theme.warning
                font.family: entry.font.family
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
        }
        Text {
            objectName: "snippetLabel"
            width: column.width
            visible: entry.snippet !== ""
            text: entry.snippet
            textFormat: Text.StyledText
            color: Theme.muted
            font.family: entry.font.family
            font.pixelSize: Math.round(12 * Theme.uiScale)
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
        }
    }
}
