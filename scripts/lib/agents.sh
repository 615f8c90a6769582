# shellcheck shell=bash
# The user session's agents and helper programs, each started on the device's private buses as its
# own tests start it, with the platform stand-ins and python-dbusmock templates those tests use: the
# VPN credentials agent, the Bluetooth agent program and the OBEX transfer program (scripts/demo shows
# these in chapters of their own), the SIM PIN agent's module in a QML host, the automation bridge as
# its socket unit starts it, and the home screen's status bar and top menu under the launcher's
# compositor.
# Source it after device.sh, push.sh (the connection manager's stand-in), demo-askwindow.sh (root's
# dconf), demo-latchscreen.sh (the oFono mock) and demo-launcher.sh (the compositor).

AGENTS_BLUETOOTH_TESTS=$DEVICE_SOURCE_TREE/bluetooth/tests

# agents_start_tunnelkeeper [HOME [SCENE]]: the VPN credentials agent offscreen with the user's home
# HOME (by default one of its own below the device folder), where it keeps the saved credentials, and
# the scene SCENE (by default its own dialog); it registers with the connection manager's stand-in.
agents_start_tunnelkeeper() {
  local program=ru.talvoros.tunnelkeeper home=${1:-$DEVICE_DIR/tunnelkeeper-home}
  local scene=${2:-$DEVICE_SOURCE_TREE/tunnelkeeper/qml/main.qml} runtime=$DEVICE_DIR/tunnelkeeper-runtime
  mkdir -p "$home"
  mkdir -p "$runtime"
  chmod 700 "$runtime"
  device_spawn_scene tunnelkeeper "$scene" "$program" \
    env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
    QT_QUICK_BACKEND=software "$BUILD/tunnelkeeper/$program"
}

agents_tunnelkeeper_registered() {
  grep -qF RegisterAgent "$DEVICE_RECORDS/connman"
}

# BlueZ (dbusmock, with one adapter) on the system bus; the OBEX daemon (dbusmock) and the transfer
# engine's stand-in on the session bus; then the agent program and the transfer program offscreen
# with its scene, both with a home of their own below the device folder.
agents_start_bluetooth() {
  agents_start_bluetooth_daemons
  gdbus call --system --dest org.bluez --object-path / --method org.bluez.Mock.AddAdapter hci0 Laptop >/dev/null ||
    device_die "the BlueZ mock did not add its adapter: $(cat "$DEVICE_LOGS/bluez.log")"
  agents_start_bluetooth_programs "$DEVICE_DIR/bluetooth-home"
}

# BlueZ on the system bus and the OBEX daemon on the session bus, both python-dbusmock's templates
# with the additions of the agents' tests; BlueZ has no adapter yet. The session bus also gets the OBEX
# daemon's service file, as a device has it: the OBEX agent asks the bus to start the daemon, which
# the bus refuses for a name that no service file declares, even while it runs.
agents_start_bluetooth_daemons() {
  local services=$DEVICE_DIR/bus-session/services
  mkdir -p "$services"
  printf '[D-BUS Service]\nName=org.bluez.obex\nExec=/bin/false\n' >"$services/org.bluez.obex.service"
  grep -q '<servicedir>' "$DEVICE_DIR/bus-session/bus.conf" ||
    sed -i "s|</busconfig>|  <servicedir>$services</servicedir>\n</busconfig>|" "$DEVICE_DIR/bus-session/bus.conf"
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ReloadConfig >/dev/null || device_die "the session bus did not reload its configuration"
  # BlueZ calls the agents that register with it.
  device_open_name org.bluez org.bluez.Agent1
  device_spawn bluez /usr/bin/python3 -m dbusmock --system --template "$AGENTS_BLUETOOTH_TESTS/bluez5_agents.py"
  device_spawn obexd /usr/bin/python3 -m dbusmock --template "$AGENTS_BLUETOOTH_TESTS/bluez5_obex_agents.py"
  wait_for 20 device_name_has_owner system org.bluez ||
    device_die "the BlueZ mock did not start: $(cat "$DEVICE_LOGS/bluez.log")"
  wait_for 20 device_name_has_owner session org.bluez.obex ||
    device_die "the OBEX daemon mock did not start: $(cat "$DEVICE_LOGS/obexd.log")"
}

# agents_start_bluetooth_programs HOME [SCENE]: the transfer engine's stand-in, then the agent program
# and the transfer program offscreen with the scene SCENE (by default its own), both with the user's
# home HOME, where received files land.
agents_start_bluetooth_programs() {
  local home=$1 scene=${2:-$DEVICE_SOURCE_TREE/bluetooth/beamdesk/qml/main.qml}
  mkdir -p "$home/.config" "$home/tmp"
  device_start_standin transferengine session org.tuvo.transferengine
  local environment=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" TMPDIR="$home/tmp" "${ASKWINDOW_DCONF[@]}")
  device_spawn_scene beamdesk "$scene" ru.talvoros.beamdesk \
    "${environment[@]}" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$BUILD/bluetooth/ru.talvoros.beamdesk"
  device_spawn btpairer "${environment[@]}" "$BUILD/bluetooth/ru.talvoros.btpairer"
}

agents_bluetooth_up() {
  device_name_has_owner session com.vinta.obex && device_name_has_owner session ru.talvoros.bluetoothobexagent
}

# The SIM PIN agent's module "ru.talvoros.pinasker" as the home screen loads it: a QML host
# (qmlscene, offscreen) with a scene that creates its singleton, against the oFono mock.
agents_start_pinasker() {
  mkdir -p "$DEVICE_DIR/pinasker"
  cat >"$DEVICE_DIR/pinasker/main.qml" <<'QML'
import QtQuick 2.6
import ru.talvoros.pinasker 1.0
Item {
    property bool agent: PinAsker !== null
}
QML
  device_spawn pinasker env QML2_IMPORT_PATH="$BUILD/qml" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
    /usr/lib/qt5/bin/qmlscene "$DEVICE_DIR/pinasker/main.qml"
}

# A loopback port that nothing listens on, below the ports that the kernel hands out to outgoing
# connections (ip_local_port_range), which could take a free one before the bridge listens on it.
agents_free_port() {
  local port first _
  read -r first _ </proc/sys/net/ipv4/ip_local_port_range
  [ "$first" -gt 11000 ] || first=61000
  while :; do
    port=$(shuf -i "10000-$((first - 1))" -n 1)
    agents_listening "$port" || { echo "$port"; return; }
  done
}

agents_listening() {
  ss -Htln "sport = :$1" | grep -q .
}

# The automation bridge as its socket unit starts it: systemd-socket-activate holds the listening
# socket 127.0.0.1:PORT and starts the bridge in its own process at the first connection. Both run
# in a mount namespace of their own (that of AGENTS_BRIDGE_PID), in which the device's files stand
# for the machine's at their fixed paths: its release file, its login definitions (first user
# 100000), the drivers' socket folder as the package installs it (in an overlay of /usr/share whose
# layers live on a tmpfs below the device folder), and, under a tmpfs on /run, the first user's
# session bus, which is the device's.
agents_listen_bridge() {
  AGENTS_BRIDGE_PORT=$1
  mkdir -p "$DEVICE_DIR/bridge-layers" "$DEVICE_ROOT/etc"
  [ -f "$DEVICE_ROOT/etc/login.defs" ] || printf 'UID_MIN\t\t\t100000\n' >"$DEVICE_ROOT/etc/login.defs"
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn vexil-bridge unshare --mount --propagation private sh -c '
    layers=$1 root=$2 bus=$3; shift 3
    mount -t tmpfs tmpfs "$layers" && mkdir -p "$layers/upper" "$layers/work" &&
      mount -t overlay overlay -o "lowerdir=/usr/share,upperdir=$layers/upper,workdir=$layers/work" /usr/share &&
      mkdir -p /usr/share/qt5 && mkdir -m 0755 /usr/share/qt5/vexil-driver &&
      mount --bind "$root/etc/os-release" /etc/os-release && mount --bind "$root/etc/login.defs" /etc/login.defs &&
      mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p -m 0700 /run/user/100000/dbus &&
      ln -s "$bus" /run/user/100000/dbus/user_bus_socket || exit 1
    exec "$@"' \
    vexil-bridge "$DEVICE_DIR/bridge-layers" "$DEVICE_ROOT" "$DEVICE_DIR/bus-session/socket" \
    systemd-socket-activate -l "127.0.0.1:$AGENTS_BRIDGE_PORT" "$BUILD/vexil-bridge/vexil-bridge"
  AGENTS_BRIDGE_PID=${DEVICE_PIDS[-1]}
  wait_for 10 agents_bridge_listening ||
    device_die "systemd-socket-activate did not listen: $(cat "$DEVICE_LOGS/vexil-bridge.log")"
}

# The bridge on a free port, started at once by a first connection that only opens and closes again.
agents_start_bridge() {
  local bridge
  agents_listen_bridge "$(agents_free_port)"
  exec {bridge}<>"/dev/tcp/127.0.0.1/$AGENTS_BRIDGE_PORT" || device_die "the bridge's socket refused a connection"
  exec {bridge}>&-
}

# Whether the bridge's own process (systemd-socket-activate's, or the bridge's once it took over)
# listens on the command port, rather than some other program that held the port already.
agents_bridge_listening() {
  ss -Htlnp "sport = :$AGENTS_BRIDGE_PORT" | grep -qF "pid=$AGENTS_BRIDGE_PID,"
}

# Whether systemd-socket-activate has handed over to the bridge (it runs it in its own process).
agents_bridge_running() {
  [ "$(basename "$(readlink "/proc/$AGENTS_BRIDGE_PID/exe")")" = vexil-bridge ]
}

# The home screen's status bar and top menu under the launcher's compositor, as their tests start them.
agents_start_bars() {
  local program
  for program in statusbar topmenu; do
    device_spawn_scene "$program" "$DEVICE_SOURCE_TREE/homescreen/$program/qml/main.qml" \
      "ru.talvoros.homescreen.$program" env XDG_RUNTIME_DIR="$DEVICE_DIR/weston-runtime" \
      WAYLAND_DISPLAY=wayland-home QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1 \
      QT_QUICK_BACKEND=software LANG=C "$BUILD/homescreen/ru.talvoros.homescreen.$program"
  done
}
