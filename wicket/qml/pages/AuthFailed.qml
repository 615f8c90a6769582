import QtQuick 2.0

// The main part while the step's method page is missing or the authentication daemon is gone.
Item {
    Text {
        anchors.centerIn: parent
        //% "Authentication is not available"
        text: qsTrId("authentication-unavailable")
    }
}
