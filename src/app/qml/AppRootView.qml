import QtQuick
import QtQuick.Controls
import Murvelbox

// The loading screen until the start-up has run, then the mode selection page in a stack that
// pages opened on top share.
Item {
    id: rootView

    property bool firstPage: true

    function showModeSelection() {
        const mode = firstPage ? appRoot.launchMode : ""
        firstPage = false
        stack.clear(StackView.Immediate)
        stack.push(modeSelection, { "mode": mode }, StackView.Immediate)
    }

    AppRoot {
        id: appRoot

        objectName: "appRoot"
        onChanged: {
            if (initialized && stack.depth === 0) {
                rootView.showModeSelection()
                firstFrameWatch.enabled = appRoot.quitAfterFirstFrame
            }
        }
    }
    StackView {
        id: stack

        objectName: "rootStack"
        anchors.fill: parent
        visible: appRoot.initialized
    }
    LoadingScreen {
        anchors.fill: parent
        visible: !appRoot.initialized
    }
    Component {
        id: modeSelection

        ModeSelectionPage {
            navigator: stack
            initError: appRoot.initError
            onRestartRequested: rootView.showModeSelection()
        }
    }
    Connections {
        id: firstFrameWatch

        function onFrameSwapped() {
            console.info("murvelbox: first frame of the mode selection page")
            Qt.quit()
        }

        enabled: false
        target: rootView.Window.window
    }

    Component.onCompleted: appRoot.startUp()
}
