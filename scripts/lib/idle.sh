# shellcheck shell=bash
# The device of scripts/demo with every daemon and agent it starts, each by the demo's own starter,
# and the session's agents and helper programs that the demo does not show (scripts/lib/agents.sh),
# for the idle test (tests/idle/idle-daemons.sh) and scripts/bench-idle, which watch them while
# nothing happens. Source it from the source tree's root; it sources the demo's libraries and uses
# BUILD. The prompt service ru.talvoros.askwindow is not among them: it is started on demand and
# quits after 30 s with nothing queued, so when idle it does not run.

source scripts/lib/device.sh
source scripts/lib/runtime.sh
source scripts/lib/push.sh
source scripts/lib/story.sh
source scripts/lib/journal.sh
source scripts/lib/portgate.sh
source scripts/lib/demo-sysherald.sh
source scripts/lib/demo-launcher.sh
source scripts/lib/demo-latchscreen.sh
source scripts/lib/demo-askwindow.sh
source scripts/lib/agents.sh

# Ends a test of the device as skipped (exit 77), with what the machine lacks.
idle_skip() {
  echo "SKIPPED: $*"
  exit 77
}

# The programs watched, by the name of their executable.
IDLE_PROGRAMS=(pkm-daemon launchwright launchwright-system ruviviri-daemon setguard-daemon pushwell-daemon
  auditrelayd ru.talvoros.DevicePortgate ru.talvoros.sysherald ru.talvoros.homescreen.launcher
  latchscreen ru.talvoros.tunnelkeeper ru.talvoros.btpairer ru.talvoros.beamdesk qmlscene vexil-bridge
  ru.talvoros.homescreen.statusbar ru.talvoros.homescreen.topmenu)
# qmlscene is the QML host with the SIM PIN agent's module, as the home screen loads it.

# idle_start_device FOLDER [installed]: the device in FOLDER with all of IDLE_PROGRAMS running; with
# "installed", its system bus is a device's, with the installed bus policies (device_start_bus).
# Returns 1 with the reason in IDLE_MISSING (for the caller) where the machine lacks what they need;
# a daemon that fails to start ends the caller (device_die).
# shellcheck disable=SC2034
idle_start_device() {
  IDLE_MISSING=
  device_init "$1"
  if [ "${2:-}" = installed ]; then
    [ -f "$DEVICE_MACHINE_BUS_CONFIGURATION" ] ||
      { IDLE_MISSING="the machine's system-bus configuration is missing (package dbus)"; return 1; }
    device_start_buses "$(device_install_policies)"
  else
    device_start_buses
  fi
  device_start_base_platform
  : >"$DEVICE_DIR/ca.pem"
  device_prepare_root "$DEVICE_DIR/ca.pem"
  device_prepare_runtime_root
  device_start_setguard || { IDLE_MISSING="setguard-daemon needs a mount namespace"; return 1; }
  device_start_runtime
  device_start_daemon
  device_start_store
  device_start_push || { IDLE_MISSING="pushwell-daemon needs a mount namespace"; return 1; }
  agents_start_tunnelkeeper
  command -v systemd-socket-activate >/dev/null || { IDLE_MISSING="systemd-socket-activate is not installed"; return 1; }
  agents_start_bridge
  device_start_journal || { IDLE_MISSING="auditrelayd needs a mount namespace"; return 1; }
  command -v umockdev-run >/dev/null || { IDLE_MISSING="umockdev-run is not installed"; return 1; }
  device_start_portgate
  launcher_possible || { IDLE_MISSING="the launcher needs weston"; return 1; }
  launcher_start
  agents_start_bars
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { IDLE_MISSING="python3-dbusmock is not installed"; return 1; }
  askwindow_start_dconf
  agents_start_bluetooth
  latchscreen_start_services
  latchscreen_start
  [ -x /usr/lib/qt5/bin/qmlscene ] || { IDLE_MISSING="qmlscene is not installed"; return 1; }
  agents_start_pinasker
  sysherald_start_sources
  sysherald_start
  wait_for 20 push_server_saw connect || device_die "pushwell-daemon did not connect to the push server"
  wait_for 20 launcher_helper_requests get_launcher_helper ||
    device_die "the launcher did not ask for its helper: $(cat "$DEVICE_LOGS/launcher.log")"
  wait_for 20 device_name_has_owner system org.tuvomobile.compositor ||
    device_die "latchscreen did not take its name: $(cat "$DEVICE_LOGS/latchscreen.log")"
  wait_for 20 agents_tunnelkeeper_registered ||
    device_die "the VPN agent did not register: $(cat "$DEVICE_LOGS/tunnelkeeper.log")"
  wait_for 20 agents_bluetooth_up ||
    device_die "the Bluetooth programs did not take their names: $(cat "$DEVICE_LOGS/btpairer.log" "$DEVICE_LOGS/beamdesk.log")"
  wait_for 20 device_name_has_owner session com.vinta.PinQuery ||
    device_die "the PIN agent did not take its name: $(cat "$DEVICE_LOGS/pinasker.log")"
  wait_for 10 agents_bridge_running ||
    device_die "the bridge did not start at its first connection: $(cat "$DEVICE_LOGS/vexil-bridge.log")"
  wait_for 20 launcher_helper_requests get_statusbar_helper ||
    device_die "the status bar did not ask for its helper: $(cat "$DEVICE_LOGS/statusbar.log")"
  wait_for 20 launcher_helper_requests get_topmenu_helper ||
    device_die "the top menu did not ask for its helper: $(cat "$DEVICE_LOGS/topmenu.log")"
}

# Whether process PID descends from this shell.
idle_descends() {
  local pid=$1 stat
  while [ "$pid" -gt 1 ]; do
    [ "$pid" = "$$" ] && return 0
    read -r stat 2>/dev/null </proc/"$pid"/stat || return 1
    stat=${stat##*) }
    stat=${stat#* }
    pid=${stat%% *}
  done
  return 1
}

# Fills the associative array IDLE_PIDS (declared by the caller) with the process of each of
# IDLE_PROGRAMS among this shell's descendants (where a program forked, the parent).
idle_find_daemons() {
  local path pid stat name program wanted parent
  for path in /proc/[0-9]*; do
    pid=${path#/proc/}
    # The kernel's short name (the first 15 characters of the program's) rules out nearly every
    # process of the machine without a program started for each: on a busy machine with
    # thousands of processes, two per process took minutes.
    read -r stat 2>/dev/null <"$path/stat" || continue
    name=${stat#*(}
    name=${name%) *}
    program=
    for wanted in "${IDLE_PROGRAMS[@]}"; do
      [ "$name" = "${wanted:0:15}" ] || continue
      [ -n "$program" ] || program=$(basename "$(readlink "$path/exe" 2>/dev/null)")
      [ "$program" = "$wanted" ] || continue
      parent=$(awk '{ sub(/.*\) /, ""); print $2 }' "$path/stat" 2>/dev/null) || continue
      [ "$(basename "$(readlink "/proc/$parent/exe" 2>/dev/null)")" != "$program" ] || continue
      # A program of another device on the machine (another test's) is not ours. An "if", not an
      # "&&": as the function's last command a false test would fail its caller under "set -e".
      # shellcheck disable=SC2034,SC2004
      if idle_descends "$pid"; then IDLE_PIDS[$program]=$pid; fi
    done
  done
  return 0
}
