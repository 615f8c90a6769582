// The demo's prompt front end: it logs every prompt the service makes, queues it and accepts it as
// soon as it is shown. It keeps the terms it is shown in the registry of pending terms.
import QtQuick 2.6
import com.vinta.askwindow 0.1

AskWindowManager {
    id: manager

    function made(kind, id, promptConfig) {
        manager.queue(id, promptConfig)
        console.log(kind, "prompt", id + ":", JSON.stringify(promptConfig))
    }

    onCreatePermissionPrompt: made("permission", id, promptConfig)
    onCreateTermsPrompt: {
        manager.registerTerms(promptConfig)
        made("terms", id, promptConfig)
    }
    onCreateStorageDevicePrompt: made("storage-device", id, promptConfig)
    onCreateInfoWindow: made("information", id, promptConfig)
    onShowPromptUi: Qt.callLater(function() {
        console.log("accepting the head prompt")
        manager.finish({ "accepted": true })
    })
}
