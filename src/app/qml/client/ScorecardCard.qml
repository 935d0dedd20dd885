import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The draft's scorecard: one row per label with a bar out of 10 and the value as written.
Card {
    id: card

    property var rows: []
    property bool wide: true

    objectName: "scorecardCard"
    visible: rows.length > 0

    Label {
        text: "Scorecard"
        color: Theme.text
        font.pixelSize: Math.round(16 * Theme.uiScale)
        font.bold: true
    }
    Repeater {
        model: card.rows

        GridLayout {
            id: row

            required property var modelData
            required property int index

            objectName: "scoreRow_" + index
            Layout.fillWidth: true
            columns: card.wide ? 3 : 2
            columnSpacing: 12
            rowSpacing: 2

            Label {
                Layout.preferredWidth: card.wide ? 140 : -1
                Layout.columnSpan: card.wide ? 1 : 2
                text: row.modelData.label
                color: Theme.text
                elide: Text.ElideRight
            }
            Rectangle {
                objectName: "scoreBar"
                Layout.preferredWidth: card.wide ? 100 : -1
                Layout.fillWidth: !card.wide
                implicitHeight: 6
                radius: 3
                color: Theme.border

                Rectangle {
                    objectName: "scoreBarFill"
                    width: parent.width * row.modelData.fill
                    height: parent.height
                    radius: 3
                    color: Theme.accent
                }
            }
            Label {
                Layout.fillWidth: card.wide
                text: row.modelData.value
                color: Theme.muted
                elide: Text.ElideRight
            }
        }
    }
}
