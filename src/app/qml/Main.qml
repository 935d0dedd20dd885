import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Murvelbox

ApplicationWindow {
    id: window

    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    title: "Murvelbox"
    color: Theme.background

    font.family: Theme.fontFamily !== "" ? Theme.fontFamily : Qt.application.font.family
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.surface
    Material.foreground: Theme.text

    AppRootView {
        objectName: "appRootView"
        anchors.fill: parent
    }
}
