# shellcheck shell=bash
# The settings application's per-application page for scripts/demo: its QML module's model, run
# offscreen by qmlscene for a device user, lists the installed applications and switches one's
# autostart on through launchwright-system. Source it after story.sh; it uses BUILD and DEVICE_*.

SETTINGS_UID=100000

# settings_switch_autostart APP: runs the page's model for user SETTINGS_UID in a mount namespace
# that shows the device's applications folder at /usr/share/applications, where the launcher reads
# it; prints its rows and the autostart list that follows the switch. Fails when the switch does
# not reach the list.
settings_switch_autostart() {
  local app=$1 page="$DEVICE_DIR/settings-autostart.qml"
  cat >"$page" <<QML
import QtQml 2.2
import QtQml.Models 2.15
import com.vinta.settings 1.0

ApplicationSettingsModel {
    id: applications
    uid: $SETTINGS_UID
    filterMode: ApplicationSettingsModel.AutostartedOnly

    property Instantiator rows: Instantiator {
        model: applications
        delegate: QtObject {
            Component.onCompleted: console.log("row", index + ":", name, fileId, "autostarted:", autostarted)
        }
    }
    property Timer start: Timer {
        interval: 1; running: true
        onTriggered: {
            console.log("the user switches on the autostart of $app")
            applications.toggleSelectedApp("$app.desktop")
        }
    }
    property Timer giveUp: Timer { interval: 10000; running: true; onTriggered: Qt.exit(1) }
    onSelectedAppsChanged: {
        console.log("autostart list:", JSON.stringify(selectedApps))
        if (selectedApps.indexOf("$app") >= 0)
            Qt.exit(0)
    }
}
QML
  shown_command qmlscene "$(basename "$page")"
  # The page's process shows in the device's process folders, where launchwright-system looks its
  # callers up; the inner shell's process becomes qmlscene's.
  unshare --mount --propagation private sh -c \
    'mount --bind "$1/usr/share/applications" /usr/share/applications && ln -s "/proc/$$" "$1/proc/$$" &&
     shift && exec "$@"' sh "$DEVICE_ROOT" \
    env QT_QPA_PLATFORM=offscreen QML2_IMPORT_PATH="$BUILD/qml" /usr/lib/qt5/bin/qmlscene "$page" \
    >"$DEVICE_LOGS/settings.log" 2>&1
  local code=$?
  sed -n 's/^qml: //p' "$DEVICE_LOGS/settings.log" | indent
  return $code
}

# settings_mount_possible: whether this machine lets the page see the device's applications.
settings_mount_possible() {
  [ -d /usr/share/applications ] && unshare --mount --propagation private true 2>/dev/null
}

# autostart METHOD ARGUMENTS...: a call of launchwright-system's autostart interface with gdbus.
autostart() {
  run_shown gdbus call --system --dest ru.zyl.Launchwright --object-path /ru/zyl/am \
    --method "ru.zyl.am.Autostart.$1" "${@:2}"
}

# settings_permission_prompts APP: has the sandbox daemon announce APP, then runs the system settings
# module's permission prompts model offscreen, in the same mount namespace as the page above and with
# a user database in which the device user SETTINGS_UID is the one member of "users"; prints its rows.
# Fails when APP gets no row.
settings_permission_prompts() {
  local app=$1 page="$DEVICE_DIR/settings-permissions.qml" nss="$DEVICE_DIR/settings-nss"
  mkdir -p "$nss"
  echo "device:x:$SETTINGS_UID:100:Device user:/home/device:/bin/sh" >"$nss/passwd"
  echo "users:x:100:device" >"$nss/group"
  run_shown gdbus call --system --dest org.kestraneos.kestjaild1 --object-path /org/kestraneos/kestjaild1 \
    --method ru.zyl.Talvor.StandIn.KestjaildControl.addApplication "$app"
  cat >"$page" <<QML
import QtQml 2.2
import QtQml.Models 2.15
import com.vinta.settings.system 1.0

PermissionsManager {
    id: permissions
    property Instantiator rows: Instantiator {
        model: permissions
        delegate: QtObject {
            Component.onCompleted: console.log("row", index + ":", desc, key, "prompt:", value)
        }
    }
    property Timer start: Timer { interval: 1; running: true; onTriggered: permissions.load() }
    property Timer giveUp: Timer { interval: 10000; running: true; onTriggered: Qt.exit(1) }
    onLoadedChanged: Qt.callLater(function() {
        for (var row = 0; row < rowCount(); ++row) {
            if (data(index(row, 0), 256) === "$app") {
                Qt.exit(0)
                return
            }
        }
        Qt.exit(1)
    })
}
QML
  shown_command qmlscene "$(basename "$page")"
  unshare --mount --propagation private sh -c \
    'mount --bind "$1/usr/share/applications" /usr/share/applications && shift && exec "$@"' sh "$DEVICE_ROOT" \
    env QT_QPA_PLATFORM=offscreen QML2_IMPORT_PATH="$BUILD/qml" LD_PRELOAD=libnss_wrapper.so \
    NSS_WRAPPER_PASSWD="$nss/passwd" NSS_WRAPPER_GROUP="$nss/group" /usr/lib/qt5/bin/qmlscene "$page" \
    >"$DEVICE_LOGS/settings-permissions.log" 2>&1
  local code=$?
  sed -n 's/^qml: //p' "$DEVICE_LOGS/settings-permissions.log" | indent
  return $code
}
