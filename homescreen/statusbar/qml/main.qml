// The status bar's scene: a translucent window attached to the compositor through the status-bar
// helper, with the location, alarm and Bluetooth indicators.
import QtQuick 2.6
import QtQuick.Window 2.2
import ru.talvoros.homescreen.statusbar 1.0

Window {
    id: window
    visible: true
    width: 480
    height: 40
    color: "transparent"

    StatusBarHelperManager {
        onStatusBarHelperAppeared: helper.bindWindow(window)
    }

    LocationStatus { id: location }
    TimedStatus { id: alarm }
    BluetoothStatus { id: bluetooth }

    Row {
        spacing: 8
        Text { text: location.enabled ? (location.connected ? "GPS" : "gps") : "" }
        Text { text: alarm.alarmPresent ? "\u23f0" : "" }
        Text { text: bluetooth.powered ? "BT" : "" }
    }
}
