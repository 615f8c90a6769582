# shellcheck shell=bash
# The push step of scripts/demo: the loopback push server and a sample application (both test
# programs of the build tree; the sample is laid into the device root with a desktop file that
# declares its push task) and pushwell-daemon between them, online through the connection
# manager's stand-in. Source it after device.sh.

# Starts the loopback push server with its input on a pipe (PUSH_SERVER_INPUT) and reads where it
# listens (PUSH_SERVER_PORT) and the root its certificate chains to (PUSH_SERVER_ROOT).
push_start_server() {
  local input=$DEVICE_DIR/push-server.in line
  mkfifo "$input"
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn push-server sh -c 'exec "$1" <"$2"' push-server "$BUILD/push/push-test-server" "$input"
  exec {PUSH_SERVER_INPUT}>"$input"
  wait_for 60 grep -q '^listening ' "$DEVICE_LOGS/push-server.log" ||
    device_die "the push server did not start: $(cat "$DEVICE_LOGS/push-server.log")"
  line=$(grep -m1 '^listening ' "$DEVICE_LOGS/push-server.log")
  PUSH_SERVER_PORT=$(sed -n 's/.* port=\([0-9]*\).*/\1/p' <<<"$line")
  PUSH_SERVER_ROOT=$(sed -n 's/.* root=\(.*\)/\1/p' <<<"$line")
}

# push_server COMMAND...: one line to the push server, such as "push APPLICATION REGISTRATION ID DATA".
push_server() {
  printf '%s\n' "$*" >&"$PUSH_SERVER_INPUT"
}

# pushwell-daemon reads its fixed folders /var/lib/pushwell-daemon (settings and registrations) and
# /etc/ssl/certs (the roots it trusts), so it runs in a mount namespace of its own where
# $DEVICE_DIR/var-lib and $DEVICE_DIR/push-certs stand in for /var/lib and /etc/ssl/certs; the
# machine's folders stay untouched. Its settings point it at the loopback server, whose root is the
# one it trusts. The device identifier's and the connection manager's stand-ins (online) come
# first. The daemon serves the session of a device user (user ids from 100000 on), while the
# package manager's steps have root as the current user: once the daemon runs, user 100000 takes
# the seat. Returns 1 when the machine refuses mount namespaces.
device_start_push() {
  unshare --mount --propagation private true 2>/dev/null || return 1
  push_start_server
  local certs=$DEVICE_DIR/push-certs
  mkdir -p "$DEVICE_DIR/var-lib/pushwell-daemon" "$certs"
  cp "$PUSH_SERVER_ROOT" "$certs/ca-certificates.crt"
  cp "$PUSH_SERVER_ROOT" "$certs/$(openssl x509 -hash -noout -in "$PUSH_SERVER_ROOT").0"
  printf '[Remote]\nip=127.0.0.1\nport=%s\nhostNameValidation=relaxed\ncrlValidation=false\nocspValidation=false\nprotocol=2\n' \
    "$PUSH_SERVER_PORT" >"$DEVICE_DIR/var-lib/pushwell-daemon/pushwell-daemon.conf"
  push_install_sample
  device_start_standin deviceid system org.instance_unique_device_id
  # The connection manager's stand-in also plays the VPN daemon.
  device_open_name net.connman.vpn
  device_start_standin connman system net.connman
  # The runtime services admit the daemon as a task invoker by its process folder under the device
  # root, which must be there before its first call. It admits registrations of the applications
  # installed in the device root only.
  # shellcheck disable=SC2016
  device_spawn pushwell-daemon env QT_LOGGING_RULES='push.*=true' XDG_DATA_DIRS="$DEVICE_ROOT/usr/share" \
    unshare --mount --propagation private sh -c \
    'mount --bind "$1" /var/lib && mount --bind "$2" /etc/ssl/certs && ln -s "/proc/$$" "$4/proc/$$" && exec "$3"' \
    pushwell "$DEVICE_DIR/var-lib" "$certs" "$BUILD/push/service/pushwell-daemon" "$DEVICE_ROOT"
  wait_for 20 device_name_has_owner system ru.zylnet.PushwellDaemon ||
    device_die "pushwell-daemon did not start: $(cat "$DEVICE_LOGS/pushwell-daemon.log")"
  gdbus call --system --dest org.kestraneos.usermanager --object-path / \
    --method ru.zyl.Talvor.StandIn.UserManagerControl.changeCurrentUser 100000 >/dev/null ||
    device_die "the user manager's stand-in did not change the current user"
}

push_frames() {
  grep -c "^$1" "$DEVICE_LOGS/push-server.log"
}

push_server_saw() {
  [ "$(push_frames "$1")" -ge "${2:-1}" ]
}

# The sample application as an application of the device image: its program as
# /usr/bin/ru.example.pushsample (the push daemon knows an application by its program's name) and its
# desktop file, which declares a push task that runs the same program.
push_install_sample() {
  install -m 0755 "$BUILD/push/push-sample-application" "$DEVICE_ROOT/usr/bin/ru.example.pushsample"
  install -D -m 0644 "$DEVICE_SOURCE_TREE/scripts/demo-data/ru.example.pushsample.desktop" \
    "$DEVICE_ROOT/usr/share/applications/ru.example.pushsample.desktop"
}

# push_spawn_sample ARGUMENT...: the sample application as the device runs it. The push daemon opens
# an application's record only for the program its desktop file names, as the process file system
# shows the caller running it, so the sample runs in a mount namespace of its own where the device
# root's usr/bin is /usr/bin. Its process id stays the last of DEVICE_PIDS.
push_spawn_sample() {
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn push-sample unshare --mount --propagation private sh -c \
    'mount --bind "$1/usr/bin" /usr/bin && shift && exec /usr/bin/ru.example.pushsample "$@"' \
    push-sample "$DEVICE_ROOT" "$@"
}
