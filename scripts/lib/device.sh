# shellcheck shell=bash
# A private device for scripts/demo and scripts/bench-install: two private buses, the platform
# stand-ins the package manager calls, a scratch root file system and pkm-daemon on top of them,
# all started from the build tree and stopped again by device_stop. Also builds and signs the
# packages they install. Source it; it uses BUILD (the build folder) and sets DEVICE_* variables.

DEVICE_SOURCE_TREE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DEVICE_PIDS=()

# Runs a command until it succeeds, for at most the given seconds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Everything of the device lives below one folder: buses, root file system, logs, packages.
device_init() {
  DEVICE_DIR=$1
  DEVICE_ROOT=$DEVICE_DIR/root
  DEVICE_LOGS=$DEVICE_DIR/logs
  DEVICE_RECORDS=$DEVICE_DIR/records
  DEVICE_EVENTS=$DEVICE_DIR/security-events
  mkdir -p "$DEVICE_ROOT" "$DEVICE_LOGS" "$DEVICE_RECORDS"
}

# Stops what device_* started, the last started first, each by its own process id.
device_stop() {
  local i pid
  for ((i = ${#DEVICE_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${DEVICE_PIDS[$i]}
    kill -TERM "$pid" 2>/dev/null || continue
    wait_for 10 device_process_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  DEVICE_PIDS=()
}

# A child that has exited stays a zombie until it is waited for.
device_process_gone() {
  local stat
  read -r stat 2>/dev/null </proc/"$1"/stat || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# Starts a program in the background with its output in the named log and remembers it.
device_spawn() {
  local log=$1
  shift
  "$@" >"$DEVICE_LOGS/$log.log" 2>&1 &
  DEVICE_PIDS+=($!)
}

# device_spawn_scene LOG SCENE PROGRAM COMMAND...: device_spawn of COMMAND (which may begin with env
# and its settings) for a program that reads its scene from /usr/share/PROGRAM/qml/main.qml: in a
# mount namespace of its own, an overlay on /usr/share shows SCENE there and leaves the machine's
# folder untouched. The overlay's layers live on a tmpfs of their own below the device folder, as they
# may not lie on an overlay themselves.
device_spawn_scene() {
  local log=$1 scene=$2 program=$3 layers=$DEVICE_DIR/$1-layers
  shift 3
  mkdir -p "$layers"
  # shellcheck disable=SC2016
  device_spawn "$log" unshare --mount --propagation private sh -c '
    layers=$1 scene=$2 program=$3; shift 3
    mount -t tmpfs tmpfs "$layers" && mkdir -p "$layers/upper" "$layers/work" &&
      mount -t overlay overlay -o "lowerdir=/usr/share,upperdir=$layers/upper,workdir=$layers/work" /usr/share &&
      mkdir -p "/usr/share/$program/qml" && cp "$scene" "/usr/share/$program/qml/main.qml" || exit 1
    exec "$@"' \
    "$log" "$layers" "$scene" "$program" "$@"
}

# device_start_bus NAME [POLICY-FOLDER]: a dbus-daemon that other users reach through its socket
# (and nothing else of the device), so that a caller can be someone other than root. Without a
# policy folder it lets anyone connect, own any name and send anything (the package manager makes
# its own checks of its callers). With one, it is the system bus as a device runs it: the machine's
# system-bus configuration, which denies by default, with the policies of POLICY-FOLDER (the
# installed ones, device_install_policies) in place of the machine's, the policies of the platform's
# stand-ins (device_open_name) after them and the bus daemon's own limits. A bus knows the device's
# users (device_write_users) once they are written: a bus admits only users it knows, and the
# policies name users and groups.
device_start_bus() {
  local name=$1 policies=${2:-} folder=$DEVICE_DIR/bus-$1 environment=()
  mkdir -p "$folder"
  chmod 711 "$DEVICE_DIR"
  chmod 755 "$folder"
  if [ -n "$policies" ]; then
    mkdir -p "$folder/standins.d"
    device_policy_configuration "$folder" "$policies" >"$folder/bus.conf"
  else
    device_open_configuration "$name" "$folder" >"$folder/bus.conf"
  fi
  [ ! -f "$DEVICE_DIR/users/passwd" ] ||
    environment=(env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$DEVICE_DIR/users/passwd"
      NSS_WRAPPER_GROUP="$DEVICE_DIR/users/group")
  device_spawn "dbus-$name" "${environment[@]}" dbus-daemon --nofork --nopidfile --config-file="$folder/bus.conf"
  wait_for 10 gdbus call --address "unix:path=$folder/socket" --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId ||
    device_die "the $name bus did not start: $(cat "$DEVICE_LOGS/dbus-$name.log")"
}

device_open_configuration() {
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="reply_timeout">300000</limit>
</busconfig>
CONF
}

DEVICE_MACHINE_BUS_CONFIGURATION=/usr/share/dbus-1/system.conf

# The machine's system-bus configuration with the device's folders swapped in; each swap must find
# its line, so that a changed configuration fails here rather than running another policy. The bus
# runs as root, in the foreground, and activates nothing: the device's starters start the services.
device_policy_configuration() {
  local folder=$1 policies=$2
  [ -f "$DEVICE_MACHINE_BUS_CONFIGURATION" ] ||
    device_die "the machine's system-bus configuration $DEVICE_MACHINE_BUS_CONFIGURATION is missing (package dbus)"
  /usr/bin/python3 - "$DEVICE_MACHINE_BUS_CONFIGURATION" "$folder" "$policies" <<'SWAP'
import sys
machine, folder, policies = sys.argv[1:]
text = open(machine).read()
swaps = [
    ("<user>messagebus</user>", ""),
    ("<fork/>", ""),
    ("<pidfile>/run/dbus/pid</pidfile>", ""),
    ("<syslog/>", ""),
    ("<servicehelper>/usr/lib/dbus-1.0/dbus-daemon-launch-helper</servicehelper>", ""),
    ("<standard_system_servicedirs/>", ""),
    ("<listen>unix:path=/run/dbus/system_bus_socket</listen>", f"<listen>unix:path={folder}/socket</listen>"),
    ("<includedir>system.d</includedir>",
     f"<includedir>{policies}</includedir>\n  <includedir>{folder}/standins.d</includedir>"),
    ("<includedir>/etc/dbus-1/system.d</includedir>", ""),
    ('<include ignore_missing="yes">/etc/dbus-1/system.conf</include>', ""),
    ('<include ignore_missing="yes">/etc/dbus-1/system-local.conf</include>', ""),
]
for old, new in swaps:
    if old not in text:
        sys.exit(f"{machine} has no {old}")
    text = text.replace(old, new, 1)
sys.stdout.write(text)
SWAP
}

# The bus policies of the build as `cmake --install` places them, installed with the rest of the
# tree into a prefix below the device folder; prints their folder.
device_install_policies() {
  local prefix=$DEVICE_DIR/image
  cmake --install "$BUILD" --prefix "$prefix" >"$DEVICE_LOGS/install.log" 2>&1 ||
    device_die "cmake --install failed: $(tail -n 20 "$DEVICE_LOGS/install.log")"
  echo "$prefix/share/dbus-1/system.d"
}

# The device's users as its buses know them (nss_wrapper): root and the device user 100000, both in
# "users", which may own the user's runtime-manager name (root runs it on this device), and nobody;
# the groups "privileged" and "kestrane-system" have no member.
device_write_users() {
  mkdir -p "$DEVICE_DIR/users"
  printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'owner:x:100000:100000:owner:/nonexistent:/bin/sh' \
    'nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin' >"$DEVICE_DIR/users/passwd"
  printf '%s\n' 'root:x:0:' 'users:x:100:root,owner' 'privileged:x:990:' 'kestrane-system:x:989:' \
    'owner:x:100000:' 'nogroup:x:65534:' >"$DEVICE_DIR/users/group"
}

# device_open_name NAME [INTERFACE...]: on a device's system bus, the policy that the platform
# service owning NAME installs on a device, for a stand-in or mock that plays it: root owns the name
# and anyone calls it, and the service (root) calls the agents' INTERFACEs of other connections.
# The bus reloads it at once. Nothing on an open bus.
device_open_name() {
  local name=$1 folder=$DEVICE_DIR/bus-system interface agents=
  shift
  [ -d "$folder/standins.d" ] || return 0
  for interface in "$@"; do
    agents+="<allow send_interface=\"$interface\" send_type=\"method_call\"/>"
  done
  device_add_policy "$name" "  <policy user=\"root\"><allow own=\"$name\"/>$agents</policy>
  <policy context=\"default\"><allow send_destination=\"$name\"/></policy>"
}

# device_add_policy FILE-NAME XML: a further policy on a device's system bus, reloaded at once.
device_add_policy() {
  [ -d "$DEVICE_DIR/bus-system/standins.d" ] || device_die "the system bus runs no device policy"
  printf '<busconfig>\n%s\n</busconfig>\n' "$2" >"$DEVICE_DIR/bus-system/standins.d/$1.conf"
  device_reload_system_bus
}

device_reload_system_bus() {
  gdbus call --address "unix:path=$DEVICE_DIR/bus-system/socket" --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.ReloadConfig >/dev/null ||
    device_die "the system bus did not reload its configuration: $(cat "$DEVICE_LOGS/dbus-system.log")"
}

# device_start_buses [POLICY-FOLDER]: the system and the session bus, exported for everything
# started afterwards; with a policy folder the system bus is a device's (device_start_bus), and
# both know the device's users.
device_start_buses() {
  [ -z "${1:-}" ] || device_write_users
  device_start_bus system "${1:-}"
  device_start_bus session
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$DEVICE_DIR/bus-system/socket
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$DEVICE_DIR/bus-session/socket
}

device_name_has_owner() {
  local bus=$1 name=$2
  gdbus call "--$bus" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$name" | grep -q true
}

# device_start_standin PROGRAM BUS NAME [METHODS-JSON [SETTINGS]]: a platform stand-in that records
# every call it receives in $DEVICE_RECORDS/PROGRAM, answering as METHODS-JSON scripts it; SETTINGS
# are further members of its configuration object.
device_start_standin() {
  local program=$1 bus=$2 name=$3 methods=${4:-"{}"} settings=${5:-}
  local config=$DEVICE_DIR/$program.json
  printf '{"record": "%s", "methods": %s%s}\n' "$DEVICE_RECORDS/$program" "$methods" "${settings:+, $settings}" >"$config"
  [ "$bus" != system ] || device_open_name "$name"
  device_spawn "$program" "$BUILD/platform/bin/$program-standin" --config "$config" "--$bus"
  wait_for 10 device_name_has_owner "$bus" "$name" ||
    device_die "$program-standin did not take $name: $(cat "$DEVICE_LOGS/$program.log")"
}

# The root file system as a device has it before any package: the package manager's
# configuration, the operating-system release and developer-mode files that validation reads,
# the certificate authority of the package signatures, the hook folder and the trusted-sources folder.
device_prepare_root() {
  local ca=$1
  mkdir -p "$DEVICE_ROOT/etc/pkm" "$DEVICE_ROOT/etc/pkgseal" "$DEVICE_ROOT/var/lib/trusted-sources" \
    "$DEVICE_ROOT/var/lib/developer-moded" "$DEVICE_ROOT/usr/share/pkm/hooks.d"
  cat >"$DEVICE_ROOT/etc/pkm/pkm.conf" <<'CONF'
[pkm]
database_directory=/opt/app
temp_directory=/opt/pkm/tmp
hook_directory=/usr/share/pkm/hooks.d

[trusted_sources]
database_path=/var/lib/trusted-sources/db.sqlite3
CONF
  printf 'NAME=Talvor\nVERSION_ID=5.1.0.1\n' >"$DEVICE_ROOT/etc/os-release"
  printf '[developermode]\nvalidationEnabled=true\n' >"$DEVICE_ROOT/var/lib/developer-moded/developer-moded.conf"
  cp "$ca" "$DEVICE_ROOT/etc/pkgseal/ca.pem"
}

# The base platform's services that the package manager and the services beside it call: the
# developer mode and the user manager (whose current user is root) on the system bus, and on the
# session bus the launcher, the notifier and the administrator's confirmation prompt, which agrees.
device_start_base_platform() {
  device_start_standin developermode system ru.zyl.developermode
  device_start_standin usermanager system org.kestraneos.usermanager '{"currentUser": {"reply": 0}}'
  device_start_standin glimmark session org.tuvomobile.glimmark
  device_start_standin pkm-notifier session ru.zyl.PKM.Notifier
  device_start_standin trustedsources-ui session ru.zyl.PKM.TrustedSourcesUI \
    '{"RequestConfirmation": {"reply": true}}'
}

# systemd's manager, which the runtime manager's system service asks to run applications' system
# tasks as units: a stand-in that runs no unit, records each call and, as systemd would once a job
# is done, announces the unit's new state (a started unit is running with main process
# DEVICE_TASK_PID, a stopped one is dead).
device_start_systemd() {
  DEVICE_TASK_PID=4242
  device_start_standin systemd1 system org.freedesktop.systemd1 '{}' "$(printf '"unitChanges": {"*": {%s, %s}}' \
    '"StartUnit": {"ActiveState": "active", "SubState": "running", "MainPID": '"$DEVICE_TASK_PID"'}' \
    '"StopUnit": {"ActiveState": "inactive", "SubState": "dead", "MainPID": 0}')"
}

# The base platform with recording stand-ins in place of the runtime manager's system control
# object and of a service that subscribed to the package hooks, for the package manager alone.
device_start_platform() {
  device_start_base_platform
  device_start_standin launchwright-system system ru.zyl.Launchwright
  device_start_standin hook-recorder system ru.zyl.PKM.HookRecorder
  mkdir -p "$DEVICE_ROOT/usr/share/pkm/hooks.d"
  printf '[ru.zyl.PKM.HookRecorder]\nbus=system\nevents=Install,Upgrade,Remove\n' \
    >"$DEVICE_ROOT/usr/share/pkm/hooks.d/recorder.conf"
}

# pkm-daemon on the scratch root; root's group stands for the administrators, and security
# events go to $DEVICE_EVENTS.
device_start_daemon() {
  device_spawn pkm-daemon env PKM_ROOT_FS="$DEVICE_ROOT" PKM_ADMIN_GROUP_NAME=root \
    ZYLLOG_EVENT_FILE="$DEVICE_EVENTS" "$BUILD/src/pkm/daemon/pkm-daemon"
  wait_for 20 device_name_has_owner system ru.zyl.PKM ||
    device_die "pkm-daemon did not start: $(cat "$DEVICE_LOGS/pkm-daemon.log")"
  DEVICE_PKM_PID=${DEVICE_PIDS[-1]}
  # The runtime services check their callers through the process folders under their root.
  [ ! -d "$DEVICE_ROOT/proc" ] || ln -s "/proc/$DEVICE_PKM_PID" "$DEVICE_ROOT/proc/$DEVICE_PKM_PID"
}

device_die() {
  echo "error: $*" >&2
  exit 1
}

# build_package SPEC OUTPUT-FOLDER [NAME VALUE]...: builds the one package of a spec kept in the
# tree into a new folder, with the files beside the spec as its sources and each NAME defined as
# VALUE; prints the package's path.
build_package() {
  local spec=$1 output=$2
  shift 2
  local top=$output/rpmbuild
  [ ! -e "$output" ] || device_die "$output exists already"
  mkdir -p "$top/SOURCES" "$top/BUILD" "$top/RPMS"
  cp -r "$(dirname "$spec")"/. "$top/SOURCES/"
  local defines=(--define "_topdir $top" --define "_rpmdir $output" --define "_build_id_links none"
    --define "debug_package %{nil}")
  while [ $# -ge 2 ]; do
    defines+=(--define "$1 $2")
    shift 2
  done
  rpmbuild -bb --nodeps --quiet "${defines[@]}" "$spec" >"$output/rpmbuild.log" 2>&1 ||
    device_die "rpmbuild of $spec failed: $(cat "$output/rpmbuild.log")"
  rm -rf "$top"
  find "$output" -name '*.rpm' -print -quit
}

# make_pki FOLDER: a certificate authority with a developer of the "regular" subgroup and a
# store's source certificate, made with the package-signature stand-in's script.
make_pki() {
  "$DEVICE_SOURCE_TREE/platform/libpkgseal-external/make-test-pki" "$1" developer=regular store=source ||
    device_die "make-test-pki failed"
}

# sign_package PKI PACKAGE OUTPUT: signed by the developer and the store, with IMA signatures.
sign_package() {
  local pki=$1
  "$BUILD/platform/libpkgseal-external/pkgseal-sign" \
    --developer-cert "$pki/developer.pem" --developer-key "$pki/developer.key" \
    --source-cert "$pki/store.pem" --source-key "$pki/store.key" --ima --output "$3" "$2" ||
    device_die "pkgseal-sign failed for $2"
}

# The managed-configuration daemon beside the package manager, with its hook file in the package
# manager's hook folder as a device installs it. It reads the fixed folders /usr/share (the
# applications' schemas) and /var/lib/setguard, and the users' homes, so it runs in a mount
# namespace of its own where the device root's usr/share, $DEVICE_DIR/var-lib and
# $DEVICE_DIR/root-home stand in for /usr/share, /var/lib and root's home; the machine's folders
# stay untouched. The user manager's current user, root, becomes one of its users, as the
# daemon serves only known users. The daemon stays for the whole run instead of ending when
# unused. Returns 1 when the machine refuses mount namespaces.
device_start_setguard() {
  unshare --mount --propagation private true 2>/dev/null || return 1
  mkdir -p "$DEVICE_DIR/var-lib/setguard" "$DEVICE_DIR/root-home" "$DEVICE_ROOT/usr/share/pkm/hooks.d"
  cp "$DEVICE_SOURCE_TREE/setguard/daemon/data/ru.zyl.Setguard.hook" \
    "$DEVICE_ROOT/usr/share/pkm/hooks.d/ru.zyl.Setguard.conf"
  gdbus call --system --dest org.kestraneos.usermanager --object-path / \
    --method ru.zyl.Talvor.StandIn.UserManagerControl.addUser root "" 0 >/dev/null ||
    device_die "the user manager's stand-in did not add root"
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn setguard-daemon env SETGUARD_IDLE_TIMEOUT_MS=3600000 \
    unshare --mount --propagation private sh -c \
    'mount --bind "$1" /usr/share && mount --bind "$2" /var/lib && mount --bind "$3" /root && exec "$4"' \
    setguard "$DEVICE_ROOT/usr/share" "$DEVICE_DIR/var-lib" "$DEVICE_DIR/root-home" \
    "$BUILD/setguard/daemon/setguard-daemon"
  wait_for 10 device_name_has_owner system ru.zyl.Setguard ||
    device_die "setguard-daemon did not start: $(cat "$DEVICE_LOGS/setguard-daemon.log")"
}
