import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Murvelbox

// A tinted banner with an icon, a text and an optional action.
Rectangle {
    id: banner

    property string glyph
    property color tint: Theme.warning
    property string text
    property string actionText

    signal actionClicked()

    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.5)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 8
        spacing: 10

        Icon {
            glyph: banner.glyph
            size: 20
            color: banner.tint
        }
        Label {
            objectName: "bannerText"
            Layout.fillWidth: true
            text: banner.text
            color: banner.tint
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "bannerAction"
            visible: banner.actionText !== ""
            text: banner.actionText
            flat: true
            Material.foreground: banner.tint
            onClicked: banner.actionClicked()
        }
    }
}
