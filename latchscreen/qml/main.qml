import QtQuick 2.6
import ru.zyl.latchscreen 1.0

// The unlock screen: the logo, the device's shutdown notices and a dial pad for emergency numbers.
Rectangle {
    id: root
    color: "black"

    property string notice: ""
    property string number: ""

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
                font.pixelSize: 24
                text: qsTr("Clear")
                visible: root.number !== ""
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.number = ""
                }
            }
        }
    }

    Connections {
        target: Compositor
        onShutdown: root.notice = qsTr("Shutting down")
        onBatteryEmptyShutdown: root.notice = qsTr("Battery empty, shutting down")
        onThermalShutdown: root.notice = qsTr("Device too hot, shutting down")
    }
}
