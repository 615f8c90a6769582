# shellcheck shell=bash
# The authentication step of scripts/demo: the authentication daemon's stand-in on the device's system
# bus, hosting the login-curfew method plug-in from the build tree. Source it after device.sh and
# story.sh.

# peer_call ADDRESS PATH INTERFACE.METHOD ARGUMENTS: a call on a peer-to-peer D-Bus connection (gdbus
# only speaks to a message bus), the arguments and the answer in GVariant text as gdbus prints them.
peer_call() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
from gi.repository import Gio, GLib
address, path, member, arguments = sys.argv[1:5]
interface, method = member.rsplit(".", 1)
connection = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT, None, None)
try:
    reply = connection.call_sync(None, path, interface, method, GLib.Variant.parse(None, arguments),
                                 None, Gio.DBusCallFlags.NONE, 10000, None)
except GLib.Error as error:
    print(error.message)
    sys.exit(1)
print(reply.print_(True))
PY
}

# A call to the daemon's main object on its peer socket, as the client library reaches it.
wicketd() {
  run_shown peer_call "$WICKETD_SOCKET" /ru/zyl/AuthService "ru.zyl.AuthService.$1" "$2"
}

# Sets a login-curfew option of user 100000 (the value in GVariant text).
curfew_set() {
  wicketd FactorMethod \
    "(b'', 'logincurfew', {'type': <'set-option'>, 'uid': <uint32 100000>, 'name': <'$1'>, 'value': <$2>})"
}

curfew_get() {
  wicketd FactorMethod "(b'', 'logincurfew', {'type': <'get-option'>, 'uid': <uint32 100000>, 'name': <'$1'>})"
}

# Authenticates user 100000 for the login service; the outcome is the daemon's next log line.
authenticate_user() {
  local before
  before=$(wc -l <"$DEVICE_LOGS/wicketd.log")
  wicketd Authenticate "('login', {'uid': <uint32 100000>})"
  wait_for 10 sh -c "tail -n +$((before + 1)) '$DEVICE_LOGS/wicketd.log' | grep -q -e 'refused user' -e 'passed every'"
  OUTCOME=$(tail -n +$((before + 1)) "$DEVICE_LOGS/wicketd.log")
  printf '%s\n' "$OUTCOME" | indent
}

# "hh:mm-hh:mm" from and to the given minutes after the present time of day.
window_around() {
  printf '%s-%s' "$(date -d "$1 minutes" +%H:%M)" "$(date -d "$2 minutes" +%H:%M)"
}

demo_authentication() {
  chapter "Authentication"
  local methods=$DEVICE_DIR/wicketd-methods
  mkdir -p "$methods" "$DEVICE_DIR/wicketd"
  ln -sf "$BUILD/wicket/methods/liblogincurfew.so" "$methods/"
  WICKETD_SOCKET=unix:path=$DEVICE_DIR/wicketd/wicketd.socket
  device_start_standin wicketd system ru.zyl.AuthService '{}' \
    "\"socket\": \"$WICKETD_SOCKET\", \"plugins\": \"$methods\""
  say "The authentication daemon (its stand-in, wicketd-standin) owns \"ru.zyl.AuthService\" on the \
system bus and serves its clients on a peer socket. It loads its authentication methods with the Qt \
plug-in loader from its method folder, which holds the login-curfew method built here:"
  indent <"$DEVICE_LOGS/wicketd.log"
  check "the daemon hosts the method logincurfew" grep -q "hosts the method logincurfew" "$DEVICE_LOGS/wicketd.log"
  local outside inside
  outside=$(window_around 120 180)
  inside=$(window_around -60 60)
  say "The login curfew decides, before any other method, whether a user may log in now: from the \
user's lifetime, weekdays, daily window and locks. A settings page (here a small client on the peer socket) \
lets user 100000 log in only between $outside, which leaves out the present time, $(date +%H:%M):"
  curfew_set login-schedule-time "'$outside'"
  check "the method accepted the window" answer_has "(<true>,)"
  authenticate_user
  check "the login is refused with TimeLocked" grep -q "refused user 100000: TimeLocked" <<<"$OUTCOME"
  say "The user's last result, which the method re-evaluates when it is read, is 7 (TimeLocked):"
  curfew_get user-locked
  check "the user's last result is 7" answer_has "(<7>,)"
  say "A window that holds the present time, $inside:"
  curfew_set login-schedule-time "'$inside'"
  authenticate_user
  check "the login passes" grep -q "user 100000 passed every method" <<<"$OUTCOME"
  say "A window that is no text is refused by the method and changes nothing:"
  curfew_set login-schedule-time 42
  check "the method refused a number for the window" answer_has "(<false>,)"
  curfew_get login-schedule-time
  check "the window is unchanged" answer_has "(<'$inside'>,)"
  demo_pelto_login "$methods"
}

# Stops the daemon's stand-in, the last process the device started.
stop_wicketd() {
  local pid=${DEVICE_PIDS[-1]}
  kill -TERM "$pid" 2>/dev/null || true
  wait_for 10 device_process_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'DEVICE_PIDS[-1]'
}

# The identity service's client, installed on the device: its program, and its desktop file at the
# fixed place where the pelto method reads how to sandbox it.
install_pelto_client() {
  mkdir -p "$DEVICE_ROOT/usr/share/applications" "$DEVICE_ROOT/usr/share/ru.vt_orbeline.pelto_client"
  cp "$BUILD/platform/bin/pelto-client-standin" "$DEVICE_ROOT/usr/bin/ru.vt_orbeline.pelto_client"
  cat >"$DEVICE_ROOT/usr/share/applications/ru.vt_orbeline.pelto_client.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Pelto
Exec=/usr/bin/ru.vt_orbeline.pelto_client --listen /run/aux-auth/ru.vt_orbeline/pelto_client/pelto.socket

[X-Kestjail]
OrganizationName=ru.vt_orbeline
ApplicationName=pelto_client
DESKTOP
}

# The daemon's stand-in again, now also hosting the pelto method, in a mount namespace of its own
# whose /usr and /etc are the device's laid over the machine's and whose /run and /srv take writes
# in memory: the method keeps its folders at fixed places. The method knows its users from a user
# database of nss_wrapper's (alice 1000, groups "auth-factor" and "inet"), and drops its client to
# the user before starting the device's firejail, which hands the line to the machine's firejail.
start_wicketd_with_pelto() {
  local methods=$1 layers=$DEVICE_DIR/pelto-layers
  mkdir -p "$layers"
  printf 'root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000:Alice:/home/alice:/bin/sh\n' >"$DEVICE_DIR/wicketd-passwd"
  printf 'root:x:0:\nalice:x:1000:\nauth-factor:x:1500:\ninet:x:1501:alice\n' >"$DEVICE_DIR/wicketd-group"
  # The client's user reaches the device's firejail line record, nothing else of the device.
  chmod o+x "$DEVICE_DIR" "$DEVICE_LOGS"
  touch "$DEVICE_LOGS/firejail-lines"
  chmod 666 "$DEVICE_LOGS/firejail-lines"
  ln -sf "$BUILD/wicket/methods/libpelto.so" "$methods/"
  rm -f "$DEVICE_DIR/wicketd/wicketd.socket"
  # The device's encrypted storage is open: the method reaches its client only then.
  printf '{"record": "%s", "socket": "%s", "plugins": "%s", "deviceActive": true}\n' \
    "$DEVICE_RECORDS/wicketd" "$WICKETD_SOCKET" "$methods" >"$DEVICE_DIR/wicketd.json"
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn wicketd unshare --mount --propagation private sh -c '
    set -e
    mount -t tmpfs pelto-layers "$1"
    for folder in run srv; do
      mkdir -p "$1/$folder/upper" "$1/$folder/work"
      mount -t overlay "device-$folder" -o "lowerdir=/$folder,upperdir=$1/$folder/upper,workdir=$1/$folder/work" "/$folder"
    done
    touch /run/machine-firejail
    mount --bind /usr/bin/firejail /run/machine-firejail
    mount -t overlay device-usr -o "lowerdir=$2/usr:/usr" /usr
    mount -t overlay device-etc -o "lowerdir=$2/etc:/etc" /etc
    shift 2
    exec "$@"' wicketd "$layers" "$DEVICE_ROOT" \
    env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$DEVICE_DIR/wicketd-passwd" \
    NSS_WRAPPER_GROUP="$DEVICE_DIR/wicketd-group" QT_LOGGING_RULES='wicketd.method.pelto.debug=true' \
    "$BUILD/platform/bin/wicketd-standin" --config "$DEVICE_DIR/wicketd.json" --system
  wait_for 10 device_name_has_owner system ru.zyl.AuthService ||
    device_die "wicketd-standin did not start with the pelto method: $(cat "$DEVICE_LOGS/wicketd.log")"
}

demo_pelto_login() {
  local methods=$1 lines
  say "The second method, pelto, hands the user's password to an external identity service's client, \
which it starts per user in firejail and reaches over a peer D-Bus socket. The client (its stand-in, \
which accepts every password) is installed on the device, and the daemon starts again with both methods:"
  install_pelto_client
  stop_wicketd
  start_wicketd_with_pelto "$methods"
  grep 'hosts the method' "$DEVICE_LOGS/wicketd.log" | indent
  check "the daemon hosts the method pelto" grep -q "hosts the method pelto" "$DEVICE_LOGS/wicketd.log"
  lines=$(wc -l <"$DEVICE_LOGS/firejail-lines")
  say "Alice (1000) logs in with her password; the method starts the client as alice through the \
device's firejail and waits for the client's socket:"
  local before
  before=$(wc -l <"$DEVICE_LOGS/wicketd.log")
  wicketd Authenticate "('login', {'uid': <uint32 1000>, 'password': <'pw'>})"
  wait_for 60 sh -c "tail -n +$((before + 1)) '$DEVICE_LOGS/wicketd.log' | grep -q -e 'refused user 1000' -e 'user 1000 passed every'" ||
    device_die "the pelto login did not end: $(cat "$DEVICE_LOGS/wicketd.log")"
  say "The sandbox's command line the method built:"
  sed -n "$((lines + 1))p" "$DEVICE_LOGS/firejail-lines" | fold -s -w 96 | indent
  check "the client runs in firejail with only its own program and its own folders" \
    grep -q -- "--private-bin=ru.vt_orbeline.pelto_client .*--whitelist=/srv/shared/ru.vt_orbeline/pelto_client .*--no-gui" \
    <(sed -n "$((lines + 1))p" "$DEVICE_LOGS/firejail-lines")
  # The client's user inherits the daemon's environment, whose nss_wrapper the set-user-id firejail
  # does not load: its notes about that are left out.
  OUTCOME=$(tail -n +$((before + 1)) "$DEVICE_LOGS/wicketd.log" | grep -v 'ld.so: object' |
    grep -e 'client std' -e 'refused user' -e 'passed every' | awk '!seen[$0]++')
  if grep -q 'user 1000 passed every' <<<"$OUTCOME"; then
    say "The client answered \"success\" to checkPassword(\"alice\", \"pw\"), and the login passes:"
  else
    say "This machine's firejail refuses the line: it takes the Exec, which the method hands it as one \
argument, blanks included, for the name of one program, and finds none. The method starts the client \
again until its launch budget of eleven starts is spent, then ends the attempt with CannotStartClient \
(each line once):"
  fi
  printf '%s\n' "$OUTCOME" | indent
  check "the login ended with the client's answer or the sandbox's refusal" \
    grep -q -e 'user 1000 passed every' -e 'pelto refused user 1000: CannotStartClient' <<<"$OUTCOME"
}
