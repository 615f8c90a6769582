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
}
