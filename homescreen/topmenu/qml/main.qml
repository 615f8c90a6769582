// The top menu's scene: a translucent window attached to the compositor through the top-menu
// helper; a slide down pulls the menu with the ambiences being installed.
import QtQuick 2.6
import QtQuick.Window 2.2
import ru.talvoros.homescreen.topmenu 1.0

Window {
    id: window
    visible: true
    width: 480
    height: 800
    color: "transparent"

    TopMenuHelperManager {
        onTopMenuHelperAppeared: helper.bindWindow(window)
    }

    AmbienceInstallModel {
        id: ambiences
    }

    KineticSlideArea {
        anchors.fill: parent
        allowedDirections: KineticSlideArea.DirectionDown
        onSlideFinished: if (speed < 0) release()

        ListView {
            anchors.fill: parent
            model: ambiences
            opacity: EasingCurve.valueForProgress(1.0, Easing.OutQuad)
            delegate: Text { text: model.displayName || "" }
        }
    }
}
