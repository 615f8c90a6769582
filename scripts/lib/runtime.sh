# shellcheck shell=bash
# The runtime manager pair and the store daemon of scripts/demo's device: the user's `launchwright`
# on the session bus, `launchwright-system` on the system bus and `ruviviri-daemon` in the user's
# session, all on the device root, with their hook files in the package manager's hook folder.
# Source it after device.sh. The device user is root, whose home on the device is
# $DEVICE_ROOT/home/root.

# What the runtime manager reads of the root besides the applications: its own cgroups and the
# user's delegated subtree (plain files, so the machine's cgroups stay untouched), the user's runtime
# folder, the platform's intent definitions and the sandbox's base permissions. The runtime services identify
# their callers through the process folders under the root, which hold only the processes
# shown there.
device_prepare_runtime_root() {
  local controller
  DEVICE_HOME=$DEVICE_ROOT/home/root
  mkdir -p "$DEVICE_HOME" "$DEVICE_ROOT/proc/self" "$DEVICE_ROOT/run/user" \
    "$DEVICE_ROOT/usr/share/launchwright/intents" "$DEVICE_ROOT/etc/kestjail/permissions" "$DEVICE_DIR/platform-share"
  chmod 700 "$DEVICE_ROOT/run/user"
  # The memory monitor reads the machine's memory figures.
  ln -s /proc/meminfo "$DEVICE_ROOT/proc/meminfo"
  printf '1:name=systemd:/user.slice\n2:cpu,cpuacct:/user.slice\n3:freezer:/user.slice\n4:memory:/user.slice\n' \
    >"$DEVICE_ROOT/proc/self/cgroup"
  for controller in cpu cpuacct freezer memory; do
    mkdir -p "$DEVICE_ROOT/sys/fs/cgroup/$controller/user/0"
    : >"$DEVICE_ROOT/sys/fs/cgroup/$controller/user/0/cgroup.procs"
  done
  printf '# What every application may do; the applications'"'"' own permissions add to it.\n' \
    >"$DEVICE_ROOT/etc/kestjail/permissions/Base.permission"
  # The MIME database is the platform's, outside the device root.
  ln -s /usr/share/mime "$DEVICE_DIR/platform-share/mime"
  # The platform's definition of the intent that opens a URI: the handler is chosen by the URI's type.
  printf '{"requiredParams": ["uri"], "hints": {"mimeContent": ["uri"]}}\n' \
    >"$DEVICE_ROOT/usr/share/launchwright/intents/OpenURI.intent"
  # The platform's task types: push tasks run in the user's session, every other type as a system unit.
  mkdir -p "$DEVICE_ROOT/usr/share/launchwright/task-types"
  printf '[TaskType]\nWorksInSession=true\n' >"$DEVICE_ROOT/usr/share/launchwright/task-types/push.conf"
  device_install_firejail
}

# The runtime manager runs "<root>/usr/bin/firejail" with the command line it built. On the device
# that is the sandbox itself; here this wrapper hands the line to the machine's firejail, which
# sees the machine's file system: in a mount namespace of its own it lays the device's /usr over
# the machine's (with the links into /opt/app resolved, as --private-bin copies only programs that
# live in the binary folders) and the device user's home over /root. This machine's firejail runs
# what follows a "--" through a shell, which --private-bin leaves out, so the wrapper passes the
# program as the first argument that is no option instead; and it knows no profile templates
# (--template), which the device's base profile here does not use, so the wrapper leaves them out.
# Every line it was given goes to $DEVICE_LOGS/firejail-lines. A caller that has already dropped
# to its user (the authentication daemon starts its client so) cannot make a mount namespace: its
# line, less the templates, goes to the machine's firejail, which the caller's namespace offers at
# /run/machine-firejail (its own view of the device's /usr already holds the programs).
device_install_firejail() {
  mkdir -p "$DEVICE_ROOT/usr/bin"
  cat >"$DEVICE_ROOT/usr/bin/firejail" <<SCRIPT
#!/bin/bash
set -eu
printf 'firejail %s\n' "\$*" >>"$DEVICE_LOGS/firejail-lines"
arguments=()
passed=
for argument in "\$@"; do
  if [ -z "\$passed" ]; then
    case \$argument in
      --) passed=yes; continue ;;
      --template=*) continue ;;
    esac
  fi
  arguments+=("\$argument")
done
if [ "\$(id -u)" != 0 ]; then
  exec /run/machine-firejail "\${arguments[@]}"
fi
view=\$(mktemp -d "$DEVICE_DIR/sandbox-usr.XXXXXX")
cp -rL "$DEVICE_ROOT/usr/." "\$view/"
rm -f "\$view/bin/firejail"
# The inner shell expands its own arguments.
# shellcheck disable=SC2016
exec unshare --mount --propagation private sh -c \\
  'mount -t overlay device-usr -o "lowerdir=\$1:/usr" /usr && mount --bind "\$2" /root && shift 2 && exec /usr/bin/firejail "\$@"' \\
  firejail "\$view" "$DEVICE_HOME" "\${arguments[@]}"
SCRIPT
  chmod 755 "$DEVICE_ROOT/usr/bin/firejail"
}

# A hook file of the tree, as its program installs it into the package manager's hook folder.
device_install_hook() {
  mkdir -p "$DEVICE_ROOT/usr/share/pkm/hooks.d"
  cp "$DEVICE_SOURCE_TREE/$1" "$DEVICE_ROOT/usr/share/pkm/hooks.d/$2"
}

# The user's runtime manager with the platform services a launch calls (the sandbox daemon, which
# lets every application run, the cgroup helper, the user's handler chooser, which picks the
# notes application and keeps it as the default, and the notification server), then systemd's manager and the system service in
# front of it, which reads the applications and the task types of the device as the user's does.
# Both stay for the whole run instead of ending when unused. The user's runtime manager runs in the
# group "users", as the device's user accounts do, which a device's system bus asks of the owner of
# its name there.
device_start_runtime() {
  device_start_standin kestjaild system org.kestraneos.kestjaild1
  device_start_standin launchwright-helper system ru.zyl.Launchwright.Helper
  device_start_standin intentresolver session ru.talvoros.intentresolver \
    '{"ResolveIntent": {"reply": {"handler": "ru.example.notes", "hints": {"setAsDefaultHandler": true}}}}'
  device_start_standin notifications session ru.talvoros.Notifications
  device_install_hook src/launchwright-session/data/ru.zyl.Launchwright.hook launchwright.conf
  device_install_hook src/launchwright-system/data/ru.zyl.Launchwright.hook launchwright-system.conf
  device_spawn launchwright env HOME="$DEVICE_HOME" LAUNCHWRIGHT_ROOTFS="$DEVICE_ROOT" \
    XDG_DATA_DIRS="$DEVICE_ROOT/usr/share:$DEVICE_DIR/platform-share" XDG_DATA_HOME="$DEVICE_HOME/.local/share" \
    XDG_CONFIG_HOME="$DEVICE_HOME/.config" XDG_RUNTIME_DIR="$DEVICE_ROOT/run/user" \
    QT_LOGGING_RULES='default.debug=true' setpriv --groups=0,100 -- "$BUILD/src/launchwright-session/launchwright"
  wait_for 20 device_name_has_owner session ru.zyl.Launchwright ||
    device_die "launchwright did not start: $(cat "$DEVICE_LOGS/launchwright.log")"
  wait_for 20 device_name_has_owner system ru.zyl.Launchwright.User ||
    device_die "launchwright did not take its system-bus name: $(cat "$DEVICE_LOGS/launchwright.log")"
  device_start_systemd
  mkdir -p "$DEVICE_ROOT/etc/systemd/system" "$DEVICE_ROOT/etc/dbus-1/system.d"
  device_spawn launchwright-system env LAUNCHWRIGHT_ROOTFS="$DEVICE_ROOT" LAUNCHWRIGHT_DAEMON_TIMEOUT=3600000 \
    XDG_DATA_DIRS="$DEVICE_ROOT/usr/share:$DEVICE_DIR/platform-share" XDG_DATA_HOME="$DEVICE_HOME/.local/share" \
    XDG_CONFIG_HOME="$DEVICE_HOME/.config" "$BUILD/src/launchwright-system/launchwright-system"
  wait_for 20 device_name_has_owner system ru.zyl.Launchwright ||
    device_die "launchwright-system did not start: $(cat "$DEVICE_LOGS/launchwright-system.log")"
}

# The store daemon in root's session on the device: the device's users are those of the group
# "users" (root alone, from a user database of nss_wrapper's), whose homes are under the device
# root. The identification service's stand-in names gdbus's callers as the store front end
# ($DEVICE_DIR/store-front-end, application "com.vinta.vintastore") and dbus-send's as the installed
# notes application, which the store refuses what only its front end may ask.
device_start_store() {
  local front=$DEVICE_DIR/store-front-end gdbus dbus_send
  printf '#!/bin/sh\n' >"$front"
  chmod 755 "$front"
  python3 -c 'import os, sys; os.setxattr(sys.argv[1], "security.appid", b"com.vinta.vintastore")' "$front"
  gdbus=$(readlink -f "$(command -v gdbus)")
  dbus_send=$(readlink -f "$(command -v dbus-send)")
  device_start_standin appidentify session ru.zyl.am '{}' "$(printf '"identities": [{"runningExecutable": "%s", "executablePath": "%s"}, {"runningExecutable": "%s", "executablePath": "%s"}]' \
    "$gdbus" "$front" "$dbus_send" "$DEVICE_ROOT/usr/bin/ru.example.notes")"
  printf 'root:x:0:0:root:%s:/bin/sh\n' "$DEVICE_HOME" >"$DEVICE_DIR/passwd"
  printf 'root:x:0:\nusers:x:100:root\n' >"$DEVICE_DIR/group"
  device_install_hook store/daemon/data/ru.zyl.Market.hook ru.zyl.Market.conf
  device_spawn ruviviri-daemon env HOME="$DEVICE_HOME" PKM_ROOT_FS="$DEVICE_ROOT" LD_PRELOAD=libnss_wrapper.so \
    NSS_WRAPPER_PASSWD="$DEVICE_DIR/passwd" NSS_WRAPPER_GROUP="$DEVICE_DIR/group" "$BUILD/store/ruviviri-daemon"
  wait_for 20 device_name_has_owner session ru.zyl.Market ||
    device_die "ruviviri-daemon did not start: $(cat "$DEVICE_LOGS/ruviviri-daemon.log")"
}

# dbus-monitor on the system bus for the calls of SystemControl1: the package manager's to
# launchwright-system and those that it hands on to the user's launchwright by unique name.
start_system_control_monitor() {
  device_spawn system-control-monitor dbus-monitor --system \
    "type='method_call',interface='ru.zyl.Launchwright.SystemControl1'"
  wait_for 10 grep -q NameAcquired "$DEVICE_LOGS/system-control-monitor.log" ||
    device_die "dbus-monitor did not start: $(cat "$DEVICE_LOGS/system-control-monitor.log")"
}

# The SystemControl1 calls that reached the user's launchwright since the monitor started, in their
# order: the method and its application id, one a line.
system_control_calls() {
  monitored_messages "$DEVICE_LOGS/system-control-monitor.log" 'PreventLaunch|Terminate|WaitForNotRunning|AllowLaunch' |
    awk '$2 == "->" && $3 ~ /^:/ { print $1, $4 }'
}
