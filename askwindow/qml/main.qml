// The prompt front end: one window for the prompt at the head of the queue, with accept and
// decline. Every prompt the service makes is queued.
import QtQuick 2.6
import QtQuick.Window 2.2
import com.vinta.askwindow 0.1

Window {
    id: window
    width: 480
    height: 320
    visible: false
    title: prompt.title || prompt.application || prompt.name || ""

    property var prompt: ({})

    AskWindowManager {
        id: manager
        onCreateTermsPrompt: manager.queue(id, promptConfig)
        onCreateStorageDevicePrompt: manager.queue(id, promptConfig)
        onCreateInfoWindow: manager.queue(id, promptConfig)
        onCreatePermissionPrompt: manager.queue(id, promptConfig)
        onShowPromptUi: {
            window.prompt = promptConfig
            window.visible = true
        }
        onHidePromptUi: window.visible = false
    }

    Column {
        anchors.centerIn: parent
        spacing: 16
        Text {
            text: window.title
            font.pixelSize: 24
        }
        Repeater {
            model: window.prompt.permissions || []
            Text { text: modelData["short"] }
        }
        Row {
            spacing: 24
            Rectangle {
                width: 120; height: 48; color: "#2e7d32"
                Text { anchors.centerIn: parent; text: "Accept"; color: "white" }
                MouseArea { anchors.fill: parent; onClicked: manager.finish({ "accepted": true }) }
            }
            Rectangle {
                width: 120; height: 48; color: "#c62828"
                Text { anchors.centerIn: parent; text: "Decline"; color: "white" }
                MouseArea { anchors.fill: parent; onClicked: manager.finish({ "accepted": false }) }
            }
        }
    }
}
