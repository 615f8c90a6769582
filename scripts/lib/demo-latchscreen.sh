# shellcheck shell=bash
# The chapter "The unlock screen" of scripts/demo: latchscreen offscreen on the demo's system bus
# with a small scene of the demo (scripts/demo-data/latchscreen), which dials the emergency number
# 112. oFono is played by python-dbusmock's oFono template, the route manager and the resource
# policy by recording stand-ins. Source it after device.sh and story.sh, with the buses running.

# ofono_mock METHOD PATH ARGUMENTS...: a call of the oFono mock's control interface.
ofono_mock() {
  gdbus call --system --dest org.ofono --object-path "$2" --method "org.freedesktop.DBus.Mock.$1" "${@:3}" >/dev/null
}

# The numbers the oFono mock was asked to dial, one per line.
ofono_dialled() {
  gdbus call --system --dest org.ofono --object-path /ril_0 --method org.freedesktop.DBus.Mock.GetMethodCalls Dial |
    grep -o "\[<'[^']*'>" | sed "s/\[<'\(.*\)'>/\1/"
}

# How many lines of the unlock screen's log hold TEXT.
latchscreen_logged() {
  grep -cF -- "$1" "$DEVICE_LOGS/latchscreen.log" || true
}

# oFono as its mock template plays it (modem "/ril_0"), with the device's modem manager naming that
# modem, a Dial that answers the call's object path as oFono's does, and 112 among the modem's
# emergency numbers.
latchscreen_start_ofono() {
  device_open_name org.ofono
  device_spawn ofono /usr/bin/python3 -m dbusmock --system --template ofono
  wait_for 20 device_name_has_owner system org.ofono ||
    device_die "the oFono mock did not start: $(cat "$DEVICE_LOGS/ofono.log")"
  if ! ofono_mock AddMethod / org.tuvomobile.ofono.ModemManager GetAvailableModems '' ao "ret = ['/ril_0']" ||
    ! ofono_mock AddMethod /ril_0 org.ofono.VoiceCallManager Dial ss o "ret = '/ril_0/voicecall01'" ||
    ! gdbus call --system --dest org.ofono --object-path /ril_0 --method org.freedesktop.DBus.Properties.Set \
      org.ofono.VoiceCallManager EmergencyNumbers "<['112', '911']>" >/dev/null; then
    device_die "the oFono mock refused its set-up: $(cat "$DEVICE_LOGS/ofono.log")"
  fi
}

# What the unlock screen calls: oFono (the mock) and the stand-ins of the route manager and the
# resource policy.
latchscreen_start_services() {
  latchscreen_start_ofono
  device_name_has_owner system org.tuvomobile.Route.Manager ||
    device_start_standin routemanager system org.tuvomobile.Route.Manager
  device_name_has_owner system org.freedesktop.ohm || device_start_standin ohm system org.freedesktop.ohm
}

# The unlock screen offscreen with the demo's scene, which dials 112 once it is up.
latchscreen_start() {
  device_spawn latchscreen env -u BOOT_SCREEN_ROTATION QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    XDG_DATA_DIRS="$DEVICE_SOURCE_TREE/scripts/demo-data" XDG_DATA_HOME="$DEVICE_DIR/latchscreen-home" \
    "$BUILD/latchscreen/latchscreen"
}

demo_latchscreen() {
  chapter "The unlock screen"
  say "latchscreen stands in for the home screen's compositor on the system bus while the device has \
to be unlocked, and offers a dial pad for emergency calls. Around it: oFono, played by python-dbusmock's \
oFono template with 112 among the modem's emergency numbers, and stand-ins for the audio route manager \
and the resource policy (which grants the call's audio)."
  # Calls that earlier chapters left unshown are theirs, not the unlock screen's.
  show_platform_calls >/dev/null
  latchscreen_start_services

  say "latchscreen starts offscreen with the demo's scene (scripts/demo-data/latchscreen/qml/main.qml \
through XDG_DATA_DIRS), which reports its window and dials 112 once it is up:"
  shown_command latchscreen
  latchscreen_start
  local pid=${DEVICE_PIDS[-1]}
  wait_for 20 device_name_has_owner system org.tuvomobile.compositor || true
  run_shown gdbus call --system --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.tuvomobile.compositor
  check "latchscreen owns \"org.tuvomobile.compositor\"" answer_has "(uint32 $pid,)"

  wait_for 20 grep -q "call status 2 calling" "$DEVICE_LOGS/latchscreen.log" || true
  say "The scene's call went through oFono's modem manager and voice call manager; the route manager \
switched the audio to the emergency call's route before the number was dialled:"
  grep -e '^qml: ' "$DEVICE_LOGS/latchscreen.log" | indent
  echo "  the oFono mock was asked to dial:"
  ofono_dialled | indent
  show_platform_calls
  check "the oFono mock dialled 112, once" test "$(ofono_dialled)" = 112
  check "the route manager enabled the emergency call route" recorded_call routemanager Enable '["emergencycall"'
  check "the scene's call is in progress (status Calling)" grep -q "call status 2 calling" "$DEVICE_LOGS/latchscreen.log"

  say "A system service hides the unlock screen and shows it again (setUpdatesEnabled); each answer comes \
once the window has changed:"
  wait_for 10 test "$(latchscreen_logged "visibility 5")" = 1 || true
  run_shown dbus-send --system --print-reply --dest=org.tuvomobile.compositor / \
    org.tuvomobile.compositor.setUpdatesEnabled boolean:false
  check "the window was hidden by the time setUpdatesEnabled answered" test "$(latchscreen_logged "visibility 0")" = 1
  run_shown dbus-send --system --print-reply --dest=org.tuvomobile.compositor / \
    org.tuvomobile.compositor.setUpdatesEnabled boolean:true
  check "the window was full screen again by the time setUpdatesEnabled answered" \
    test "$(latchscreen_logged "visibility 5")" = 2
}
