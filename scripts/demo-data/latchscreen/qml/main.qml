// The demo's unlock scene: it uses the compositor, reports its window's visibility and dials the
// emergency number 112 once it is up, as a user would on the unlock screen's dial pad.
import QtQuick 2.0
import QtQuick.Window 2.2
import ru.zyl.latchscreen 1.0

Item {
    property int shown: Window.visibility
    onShownChanged: console.log("visibility", shown)

    Call {
        id: call
        onStatusChanged: console.log("call status", status, call.calling() ? "calling" : "not calling")
        onWrongEmergencyNumber: console.log("not an emergency number")
    }

    Component.onCompleted: {
        console.log("scene ready, device state", Compositor.dsmeState)
        call.makeCall("112")
    }
}
