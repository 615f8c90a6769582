// The launcher's scene: a translucent window attached to the compositor through the launcher
// helper, showing the grid of the device's applications.
import QtQuick 2.6
import QtQuick.Window 2.2
import ru.talvoros.homescreen.launcher 1.0

Window {
    id: window
    visible: true
    width: 480
    height: 800
    color: "transparent"

    LauncherHelperManager {
        onLauncherHelperAppeared: helper.bindWindow(window)
    }

    LauncherGridModel {
        id: grid
    }

    KineticSlideArea {
        anchors.fill: parent
        allowedDirections: KineticSlideArea.DirectionVertical

        GridView {
            anchors.fill: parent
            cellWidth: 120
            cellHeight: 120
            model: grid
            delegate: Text {
                width: 120
                text: model.object.title
                elide: Text.ElideRight
            }
        }
    }
}
