import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Murvelbox

// The companion's frame: a side panel on wide windows, a top bar, drawer and bottom bar on narrow
// ones, around the selected screen. The screen is one item in both layouts, so it keeps its state
// when the window crosses the width rule.
Item {
    id: shell

    readonly property var navItems: [
        { "label": "Dashboard", "glyph": Icons.dashboard },
        { "label": "Drafts", "glyph": Icons.description },
        { "label": "Capture", "glyph": Icons.addCircle },
        { "label": "Jobs", "glyph": Icons.work },
        { "label": "Settings", "glyph": Icons.settings }
    ]
    property int selectedIndex: 2
    readonly property bool desktopLayout: Companion.usesDesktopLayout(width)

    function select(index) {
        selectedIndex = index
        drawer.close()
    }

    objectName: "appShell"

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }
    NavPanel {
        id: sidePanel

        objectName: "sidePanel"
        width: Math.round(220 * Theme.uiScale)
        height: parent.height
        visible: shell.desktopLayout
        items: shell.navItems
        selectedIndex: shell.selectedIndex
        onItemChosen: index => shell.select(index)
    }
    MobileTopBar {
        id: topBar

        width: parent.width
        visible: !shell.desktopLayout
        title: shell.navItems[shell.selectedIndex].label
        showDashboardButton: shell.selectedIndex !== 0
        onMenuClicked: drawer.open()
        onDashboardClicked: shell.select(0)
    }
    Loader {
        id: screen

        objectName: "screenLoader"
        x: shell.desktopLayout ? sidePanel.width : 0
        y: shell.desktopLayout ? 0 : topBar.height
        width: parent.width - x
        height: parent.height - y - (shell.desktopLayout ? 0 : bottomBar.height)
        clip: true
        sourceComponent: [dashboard, drafts, capture, jobs, settings][shell.selectedIndex]
    }
    BottomNavBar {
        id: bottomBar

        anchors.bottom: parent.bottom
        width: parent.width
        visible: !shell.desktopLayout
        currentIndex: Companion.bottomIndexForScreen(shell.selectedIndex)
        badgeCount: Companion.pendingCount
        onDestinationChosen: index => shell.select(Companion.screenForBottomIndex(index))
    }
    Drawer {
        id: drawer

        objectName: "navDrawer"
        width: Math.round(260 * Theme.uiScale)
        height: shell.height
        interactive: !shell.desktopLayout
        background: Rectangle { color: Theme.surface }

        NavPanel {
            anchors.fill: parent
            items: shell.navItems
            selectedIndex: shell.selectedIndex
            onItemChosen: index => shell.select(index)
        }
    }
    onDesktopLayoutChanged: if (desktopLayout) drawer.close()

    // The start-up update check: once per shell, a moment after it opens.
    UpdatePrompter {
        id: updates

        objectName: "shellUpdatePrompter"
        onUpdateAnnounced: (message, url) => updateBar.show(message, url)
    }
    UpdateBar {
        id: updateBar

        anchors.horizontalCenter: screen.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: (shell.desktopLayout ? 0 : bottomBar.height) + 16
        width: Math.min(screen.width - 32, 560 * Theme.uiScale)
    }
    Component.onCompleted: updates.startupCheck()

    Component {
        id: dashboard

        ClientDashboardView {}
    }
    Component {
        id: drafts

        DraftsView {}
    }
    Component {
        id: capture

        CaptureView {}
    }
    Component {
        id: jobs

        JobsView {}
    }
    Component {
        id: settings

        SettingsView {}
    }
}
