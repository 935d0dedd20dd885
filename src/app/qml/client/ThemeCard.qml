import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The look of the whole program: family, variant, UI scale and the reading font.
Card {
    FieldLabel { text: "Theme Family" }
    Flow {
        Layout.fillWidth: true
        spacing: 8

        Repeater {
            model: Theme.families

            AbstractButton {
                id: chip

                required property var modelData
                readonly property bool current: Theme.familyId === modelData.id

                objectName: "themeChip_" + modelData.id
                implicitWidth: chipRow.implicitWidth + 20
                implicitHeight: Math.round(34 * Theme.uiScale)
                onClicked: Theme.setFamily(modelData.id)
                background: Rectangle {
                    radius: 8
                    color: chip.current ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.15) : Theme.surface
                    border.color: chip.current ? Theme.accent : Theme.border
                    border.width: chip.current ? 2 : 1
                }
                contentItem: Row {
                    id: chipRow

                    spacing: 6
                    leftPadding: 10

                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.round(12 * Theme.uiScale)
                        height: Math.round(12 * Theme.uiScale)
                        radius: 6
                        color: chip.modelData.background
                        border.color: chip.modelData.accent
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.round(12 * Theme.uiScale)
                        height: Math.round(12 * Theme.uiScale)
                        radius: 6
                        color: chip.modelData.accent
                    }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.modelData.name
                        color: chip.current ? Theme.accent : Theme.text
                        font.weight: chip.current ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
    FieldLabel { text: "Variant" }
    Row {
        spacing: 0

        Repeater {
            model: [{ "id": "dark", "label": "Dark" }, { "id": "light", "label": "Light" },
                    { "id": "highContrast", "label": "High Contrast" }]

            FilterChip {
                required property var modelData

                objectName: "variant_" + modelData.id
                text: modelData.label
                selected: Theme.variant === modelData.id
                onClicked: Theme.setVariant(modelData.id)
            }
        }
    }
    FieldLabel {
        objectName: "uiScaleLabel"
        text: "UI Scale: " + Math.round(Theme.uiScale * 100) + "%"
    }
    Slider {
        objectName: "uiScaleSlider"
        Layout.fillWidth: true
        from: 0.5
        to: 2.0
        stepSize: 0.05
        snapMode: Slider.SnapAlways
        value: Theme.uiScale
        onMoved: Theme.setUiScale(value)
    }
    SwitchDelegate {
        objectName: "dyslexiaSwitch"
        Layout.fillWidth: true
        // Drawn by the content item; a text also puts the switch at the end of the row.
        text: "Dyslexia-Friendly Font"
        checked: Theme.dyslexiaFont
        onToggled: Theme.setDyslexiaFont(checked)
        contentItem: Column {
            Label {
                text: "Dyslexia-Friendly Font"
                color: Theme.text
            }
            Label {
                text: "Atkinson Hyperlegible"
                color: Theme.muted
                font.pixelSize: Math.round(12 * Theme.uiScale)
            }
        }
    }
}
