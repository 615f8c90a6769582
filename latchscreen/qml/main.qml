import QtQuick 2.6
import ru.zyl.latchscreen 1.0

// The unlock screen: the logo, the device's shutdown notices and a dial pad for emergency calls.
Rectangle {
    id: root
    color: "black"

    property string notice: ""
    property string number: ""

    Call {
        id: call
        onWrongEmergencyNumber: root.number = ""
    }

    Item {
        anchors.centerIn: parent
        width: Compositor.displayRotation % 180 === 0 ? root.width : root.height
        height: Compositor.displayRotation % 180 === 0 ? root.height : root.width
        rotation: Compositor.displayRotation

        Image {
            id: logo
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height / 8
            source: Qt.resolvedUrl("../resources/" + Compositor.logoFile)
        }

        Text {
            id: noticeText
            anchors.top: logo.bottom
            anchors.topMargin: 24
            anchors.horizontalCenter: parent.horizontalCenter
            color: "white"
            font.pixelSize: 28
            text: root.notice
        }

        Column {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 48
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            visible: root.notice === ""

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                color: "white"
                font.pixelSize: 36
                text: root.number === "" ? qsTr("Emergency call") : root.number
            }

            Grid {
                columns: 3
                spacing: 12
                Repeater {
                    model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]
                    delegate: Rectangle {
                        width: 96
                        height: 72
                        radius: 8
                        color: pad.pressed ? "#505050" : "#303030"
                        Text {
                            anchors.centerIn: parent
                            color: "white"
                            font.pixelSize: 32
                            text: modelData
                        }
                        MouseArea {
                            id: pad
                            anchors.fill: parent
                            onClicked: root.number += modelData
                        }
                    }
                }
            }

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                color: "#c0c0c0"
                font.pixelSize: 22
                text: call.status === Call.InvalidNumber ? qsTr("Only emergency numbers can be called")
                    : call.status === Call.Initializing ? qsTr("Calling…")
                    : call.status === Call.Calling ? qsTr("Call in progress")
                    : call.status === Call.Error ? qsTr("The call failed") : ""
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24

                Rectangle {
                    width: 144
                    height: 64
                    radius: 32
                    color: call.status === Call.Calling || call.status === Call.Initializing ? "#c03030" : "#30a040"
                    Text {
                        anchors.centerIn: parent
                        color: "white"
                        font.pixelSize: 24
                        text: call.status === Call.Calling || call.status === Call.Initializing ? qsTr("End") : qsTr("Call")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            if (call.status === Call.Calling || call.status === Call.Initializing)
                                call.endCall()
                            else
                                call.makeCall(root.number)
                        }
                    }
                }

                Rectangle {
                    width: 144
                    height: 64
                    radius: 32
                    color: call.speakerEnabled ? "#5080c0" : "#303030"
                    visible: call.status === Call.Calling
                    Text {
                        anchors.centerIn: parent
                        color: "white"
                        font.pixelSize: 24
                        text: qsTr("Speaker")
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: call.toggleSpeaker()
                    }
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#c0c0c0"
                    font.pixelSize: 24
                    text: qsTr("Clear")
                    visible: root.number !== "" && call.status !== Call.Calling
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.number = ""
                    }
                }
            }
        }
    }

    Connections {
        target: Compositor
        function onShutdown() { root.notice = qsTr("Shutting down") }
        function onBatteryEmptyShutdown() { root.notice = qsTr("Battery empty, shutting down") }
        function onThermalShutdown() { root.notice = qsTr("Device too hot, shutting down") }
    }

    // A shutdown ends a call in progress.
    onNoticeChanged: call.endCall()
}
