# shellcheck shell=bash
# The chapter "System notifications" of scripts/demo: the per-user system notifier
# ru.talvoros.sysherald in root's session, publishing through the runtime manager (the owner of
# "org.freedesktop.Notifications") to the platform's notification server, while generic signal
# sources play the platform services it listens to. Source it after device.sh, runtime.sh and
# story.sh, with the runtime manager running.

# sysherald_source LABEL BUS NAME OBJECTS-JSON [METHODS-JSON]: the generic signal source owning NAME,
# with the objects of OBJECTS-JSON; its calls go to $DEVICE_RECORDS/signals-LABEL.
sysherald_source() {
  local label=$1 bus=$2 name=$3 objects=$4 methods=${5:-"{}"}
  local config=$DEVICE_DIR/signals-$label.json
  printf '{"record": "%s", "name": "%s", "objects": %s, "methods": %s}\n' \
    "$DEVICE_RECORDS/signals-$label" "$name" "$objects" "$methods" >"$config"
  [ "$bus" != system ] || device_open_name "$name"
  device_spawn "signals-$label" "$BUILD/platform/bin/signals-standin" --config "$config" "--$bus"
  wait_for 10 device_name_has_owner "$bus" "$name" ||
    device_die "signals-standin did not take $name: $(cat "$DEVICE_LOGS/signals-$label.log")"
}

# sysherald_emit BUS NAME PATH INTERFACE MEMBER ARGUMENTS: has the source owning NAME emit the signal;
# ARGUMENTS is a GVariant text of type av.
sysherald_emit() {
  run_shown gdbus call "--$1" --dest "$2" --object-path /ru/zyl/Talvor/StandIn/Signals \
    --method ru.zyl.Talvor.StandIn.SignalsControl.Emit "$3" "$4" "$5" "$6"
}

# Whether the server has received at least COUNT notifications from sysherald.
sysherald_published() {
  test "$(grep -F '"member":"Notify"' "$DEVICE_RECORDS/notifications" |
    grep -cF '"x-tuvo-owner":"ru.talvoros.sysherald"')" -ge "$1"
}

# The platform services sysherald listens to, played by generic signal sources on the system bus:
# the substitution service ("OsTainted" true), the thermal manager, the mode-control service (display
# on), the device-state manager and the disk monitor.
sysherald_start_sources() {
  sysherald_source substitutor system ru.talvoros.substitutor \
    '[{"path": "/ru/talvoros/substitutor1", "interface": "ru.talvoros.substitutor1",
       "properties": {"OsTainted": true, "CurrentContainerInvalid": false}}]'
  sysherald_source thermal system com.halvik.thermalmanager \
    '[{"path": "/com/halvik/thermalmanager", "interface": "com.halvik.thermalmanager",
       "methods": {"get_thermal_state": {"out": "s"}}}]' '{"get_thermal_state": {"reply": "normal"}}'
  sysherald_source mce system com.halvik.mce \
    '[{"path": "/com/halvik/mce/request", "interface": "com.halvik.mce.request",
       "methods": {"get_display_status": {"out": "s"}}}]' '{"get_display_status": {"reply": "on"}}'
  sysherald_source dsme system com.halvik.dsme '[]'
  sysherald_source diskmonitor system com.halvik.diskmonitor '[]'
}

# sysherald in root's session, once it has published its first notification (the substitution one).
sysherald_start() {
  device_spawn sysherald "$BUILD/sysherald/ru.talvoros.sysherald"
  wait_for 10 sysherald_published 1 ||
    device_die "sysherald published nothing: $(cat "$DEVICE_LOGS/sysherald.log")"
}

sysherald_demo() {
  chapter "System notifications"
  say "ru.talvoros.sysherald, the per-user system notifier, turns the device's state into notifications. \
It owns no name and serves nothing: it listens to the platform's services. Here generic signal sources \
play them: the substitution service (\"OsTainted\" true), the thermal manager, the mode-control \
service (display on) and the device-state manager on the system bus:"
  sysherald_start_sources

  local before=0
  [ -f "$DEVICE_RECORDS/notifications" ] && before=$(wc -l <"$DEVICE_RECORDS/notifications")
  say "sysherald starts in root's session. The notification server is there under both its names \
(\"org.freedesktop.Notifications\" is the runtime manager's), so it checks the substitution at once: \
it closes what an earlier run left in the two substitution categories and publishes that the system \
runs substituted, a notification the user may not remove:"
  shown_command ru.talvoros.sysherald
  sysherald_start
  show_platform_calls
  check "the server received one notification in the substitution category" \
    test "$(grep -F '"member":"Notify"' "$DEVICE_RECORDS/notifications" |
      grep -cF '"category":"x-talvor.substitutor.substitution_active"')" = 1
  check "the user may not remove it" \
    grep -qF '"x-tuvo-user-removable":false' <(tail -n +"$((before + 1))" "$DEVICE_RECORDS/notifications")

  say "The thermal manager reports that the device is getting hot:"
  sysherald_emit system com.halvik.thermalmanager /com/halvik/thermalmanager com.halvik.thermalmanager \
    thermal_state_change_ind "[<'warning'>]"
  wait_for 10 sysherald_published 2 ||
    device_die "sysherald did not warn: $(cat "$DEVICE_LOGS/sysherald.log")"
  show_platform_calls
  check "a temperature warning reached the server" \
    grep -qF '"sysherald-notification_body-shut_high_temp_warning"' "$DEVICE_RECORDS/notifications"
  say "A reboot refused while USB is connected gives nothing; a refused shutdown tells the user to unplug:"
  sysherald_emit system com.halvik.dsme /com/halvik/dsme/signal com.halvik.dsme.signal \
    state_req_denied_ind "[<'reboot'>, <'usb'>]"
  sysherald_emit system com.halvik.dsme /com/halvik/dsme/signal com.halvik.dsme.signal \
    state_req_denied_ind "[<'shutdown'>, <'usb'>]"
  wait_for 10 sysherald_published 3 ||
    device_die "sysherald did not report the refused shutdown: $(cat "$DEVICE_LOGS/sysherald.log")"
  show_platform_calls
  check "the refused shutdown, and it alone, was shown" \
    test "$(grep -cF '"sysherald-notification_body-shut_unplug_usb"' "$DEVICE_RECORDS/notifications")" = 1
  sysherald_storage_demo
  say "(The texts show their ids: the program's catalogue is not installed on this machine.)"
}

# How many calls of MEMBER the server has received that carry TEXT.
sysherald_calls() {
  grep -F "\"member\":\"$1\"" "$DEVICE_RECORDS/notifications" | grep -cF -- "$2" || true
}

sysherald_storage_demo() {
  local before
  before=$(sysherald_calls CloseNotification '')
  say "Storage: the disk monitor (\"com.halvik.diskmonitor\", played by a signal source) reports that \
\"/\" runs low on space. One notification stands for every path and cause; activating it opens the \
settings application's storage page:"
  sysherald_emit system com.halvik.diskmonitor /com/halvik/diskmonitor/signal com.halvik.diskmonitor.signal \
    disk_space_state_ind "[<'/'>, <1>]"
  wait_for 10 sysherald_published 4 ||
    device_die "sysherald did not warn of low space: $(cat "$DEVICE_LOGS/sysherald.log")"
  show_platform_calls
  check "the storage notification reached the server" \
    test "$(sysherald_calls Notify '"category":"x-vinta.glimmark.diskspace"')" = 1
  check "activating it calls showPage with the storage page" \
    grep -qF 'com.vinta.settings /com/vinta/settings/ui com.vinta.settings.ui showPage' \
    <(grep -F '"category":"x-vinta.glimmark.diskspace"' "$DEVICE_RECORDS/notifications")
  say "\"/\" is back to normal: the notification is closed."
  sysherald_emit system com.halvik.diskmonitor /com/halvik/diskmonitor/signal com.halvik.diskmonitor.signal \
    disk_space_state_ind "[<'/'>, <0>]"
  wait_for 10 sysherald_closed_more "$before" ||
    device_die "sysherald did not close the storage notification: $(cat "$DEVICE_LOGS/sysherald.log")"
  show_platform_calls
}

# Whether the server has received more than BEFORE close requests.
sysherald_closed_more() {
  test "$(sysherald_calls CloseNotification '')" -gt "$1"
}
