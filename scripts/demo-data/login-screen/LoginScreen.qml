import QtQuick 2.0
import ru.zyl.wicketclient 1.0

// A login screen as small as it gets: it registers with the authentication daemon for user 100000
// and tells which pages it loads for the daemon's first step, then ends.
Item {
    width: 480
    height: 800

    AuthUiClient {
        id: dialog
        uid: 100000
    }

    // The button's text follows the parts' pages within the same step: the report waits for it.
    Connections {
        target: dialog.mainPart
        function onUpdated() {
            Qt.callLater(report)
        }
    }

    function report() {
        console.log("main page:", dialog.mainPart.factor ? dialog.mainPart.factor.url : "none")
        console.log("pre page:", dialog.prePart.factor ? dialog.prePart.factor.url : "none")
        console.log("main page shown:", dialog.showMainPage, "- button:", dialog.textForButton)
        Qt.quit()
    }
}
