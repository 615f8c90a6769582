import QtQuick 2.6
import QtQuick.Window 2.2
import ru.talvoros.btpairer 1.0

// Asks whether to receive each file that a device pushes, unless the agent allows it at once.
Window {
    id: window

    property var pending: []

    width: 480
    height: 240
    visible: pending.length > 0
    title: qsTr("Bluetooth")

    ObexTransferManager {
        id: manager

        onUserConfirmationRequested: {
            window.pending = window.pending.concat([{
                "path": transferPath,
                "device": deviceName !== "" ? deviceName : deviceAddress,
                "file": fileName
            }])
        }
    }

    ObexAgentEndpoint {
        manager: manager
    }

    function answer(accepted) {
        var request = pending[0]
        pending = pending.slice(1)
        manager.userConfirmationResult(request.path, accepted)
    }

    Column {
        anchors.centerIn: parent
        spacing: 16
        visible: window.pending.length > 0

        Text {
            width: window.width - 32
            wrapMode: Text.Wrap
            text: window.pending.length > 0
                  ? qsTr("%1 wants to send you %2").arg(window.pending[0].device).arg(window.pending[0].file)
                  : ""
        }

        Row {
            spacing: 16

            Rectangle {
                width: 120; height: 40; color: "#dddddd"
                Text { anchors.centerIn: parent; text: qsTr("Decline") }
                MouseArea { anchors.fill: parent; onClicked: window.answer(false) }
            }
            Rectangle {
                width: 120; height: 40; color: "#88cc88"
                Text { anchors.centerIn: parent; text: qsTr("Accept") }
                MouseArea { anchors.fill: parent; onClicked: window.answer(true) }
            }
        }
    }
}
