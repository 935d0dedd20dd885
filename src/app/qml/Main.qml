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

    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.surface
    Material.foreground: Theme.text

    AppRootView {
        objectName: "appRootView"
        anchors.fill: parent
    }
}
