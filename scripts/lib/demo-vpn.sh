# shellcheck shell=bash
# The chapter "VPN credentials" of scripts/demo: the VPN credentials agent ru.talvoros.tunnelkeeper on
# the demo's system bus, as scripts/lib/agents.sh starts it, with the connection manager's stand-in as
# the VPN daemon "net.connman.vpn" and the program's own dialog offscreen, whose user a small scene of
# the demo plays (story_user_scene). Source it after device.sh, story.sh and agents.sh, with the buses
# running.

VPN_AGENT_PATH=/org/tuvomobile/glimmark/tunnelkeeper
VPN_USER=alice
VPN_PASSWORD=correct-horse

# vpn_control METHOD ARGUMENTS...: a call of the connection manager stand-in's control, shown; the
# Agent* methods call the registered agent from the VPN daemon's own connection and answer what it
# answered.
vpn_control() {
  run_shown gdbus call --system --timeout 120 --dest net.connman --object-path / \
    --method "ru.zyl.Talvor.StandIn.ConnmanControl.$1" "${@:2}"
}

# The fields of OpenVPN's credentials as the daemon asks for them, with any further fields given.
vpn_fields() {
  local fields='"OpenVPN.Username": <{"Type": <"string">, "Requirement": <"mandatory">}>'
  fields+=', "OpenVPN.Password": <{"Type": <"string">, "Requirement": <"mandatory">}>'
  printf '{%s%s}' "$fields" "${1:+, $1}"
}

vpn_registrations() {
  grep -c '"member":"RegisterAgent"' "$DEVICE_RECORDS/connman" || true
}

vpn_registered() {
  [ "$(vpn_registrations)" -ge "$1" ]
}

# The dialog's requests that the user saw, one line each.
vpn_dialogs() {
  grep '^qml: dialog ' "$DEVICE_LOGS/tunnelkeeper.log" || true
}

vpn_dialog_count() {
  vpn_dialogs | wc -l
}

# The saved credentials of the connection as "enabled: BOOL, credentials: JSON".
vpn_saved() {
  /usr/bin/python3 -c '
import json, sys
try:
    entry = json.load(open(sys.argv[1])).get(sys.argv[2])
except FileNotFoundError:
    entry = None
if entry is None:
    print("none")
else:
    print("enabled: %s, credentials: %s" % (json.dumps(entry.get("enabled")),
                                            json.dumps(entry.get("credentials"), sort_keys=True)))
' "$VPN_CREDENTIALS" "$1"
}

# The dialog's user: types the demo's user name and password into the first request and keeps them,
# and cancels every later one.
vpn_user_scene() {
  story_user_scene "$1" "$DEVICE_SOURCE_TREE/tunnelkeeper/qml/main.qml" "$(
    cat <<QML
    property int asked: 0

    property Connections dialog: Connections {
        target: user.scene
        function onPathChanged() {
            if (user.scene.path !== "")
                Qt.callLater(user.answer)
        }
    }

    function answer() {
        asked += 1
        console.log("dialog " + asked + " shows: " + shown())
        if (asked > 1) {
            tap("Cancel")
            return
        }
        type("OpenVPN.Username", "$VPN_USER")
        type("OpenVPN.Password", "$VPN_PASSWORD")
        tick("storeCredentials", true)
        tap("Connect")
    }
QML
  )"
}

demo_vpn() {
  chapter "VPN credentials"
  if ! unshare --mount --propagation private true 2>/dev/null; then
    say "This machine refuses mount namespaces, which the VPN agent needs here to find its dialog in its \
fixed folder: the chapter is left out."
    return
  fi
  say "ru.talvoros.tunnelkeeper is the session's VPN credentials agent: the connection manager's VPN daemon \
(\"net.connman.vpn\" on the system bus) asks it for a connection's credentials, and it answers from the \
credentials the user let it keep or asks the user in its dialog. The connection manager's stand-in plays \
the daemon; its control calls the agent from the daemon's own connection, as the daemon does. The agent \
runs offscreen with its own dialog (tunnelkeeper/qml/main.qml) in a small scene of the demo that plays \
the user; the user's home is the device user's, $DEVICE_HOME."
  # Calls that earlier chapters left unshown are theirs.
  show_platform_calls connman >/dev/null
  device_name_has_owner system net.connman || device_start_standin connman system net.connman
  VPN_CREDENTIALS=$DEVICE_HOME/.local/share/system-settings/vpn-credentials.json

  say "The device has one VPN connection, Office (OpenVPN):"
  vpn_control AddVpn Office
  local connection
  connection=$(sed -n "s/^(objectpath '\(.*\)',)$/\1/p" <<<"$ANSWER")
  check "the daemon answers the connection's object path" test -n "$connection"

  local scene=$DEVICE_DIR/vpn-user/main.qml
  vpn_user_scene "$scene"
  shown_command ru.talvoros.tunnelkeeper
  agents_start_tunnelkeeper "$DEVICE_HOME" "$scene"
  wait_for 20 vpn_registered 1 || true
  say "The agent found the daemon on the bus and registered its object with it:"
  show_platform_calls connman
  check "the agent registered $VPN_AGENT_PATH" recorded_call connman RegisterAgent "[\"$VPN_AGENT_PATH\"]"
  say "The daemon restarts: its name leaves the bus and comes back (the stand-in's RestartVpn), and the \
agent registers again as soon as the name has an owner:"
  vpn_control RestartVpn
  wait_for 20 vpn_registered 2 || true
  show_platform_calls connman
  check "the agent registered a second time" test "$(vpn_registrations)" = 2

  say "The user connects to Office. The daemon needs OpenVPN's user name and password and asks the agent \
(RequestInput). Nothing is saved for the connection, so the agent shows its dialog; the user types the \
name and the password, ticks storeCredentials and taps Connect, and the daemon gets the answer:"
  local fields
  fields=$(vpn_fields)
  vpn_control AgentRequestInput "$connection" "$fields"
  check "the daemon got the user name and the password the user typed" \
    answer_has "({'OpenVPN.Password': <'$VPN_PASSWORD'>, 'OpenVPN.Username': <'$VPN_USER'>},)"
  new_lines tunnelkeeper "$DEVICE_LOGS/tunnelkeeper.log"
  show_new_lines "ru.talvoros.tunnelkeeper's log (its dialog's user writes the lines \"qml: \"):"
  check "the dialog showed the two fields, empty, and the box to keep them" \
    grep -qF "dialog 1 shows: Credentials for $connection | OpenVPN.Password | [] | OpenVPN.Username | [] | storeCredentials" \
    "$DEVICE_LOGS/tunnelkeeper.log"
  say "The agent kept the credentials for the connection in the user's settings, a file that the user \
alone may read:"
  run_shown stat -c '%A %n' "$VPN_CREDENTIALS"
  check "the file is the user's alone" answer_has "-rw------- "
  run_shown /usr/bin/python3 -m json.tool "$VPN_CREDENTIALS"
  check "it holds the user name and the password, enabled" test "$(vpn_saved "$connection")" = \
    "enabled: true, credentials: {\"OpenVPN.Password\": \"$VPN_PASSWORD\", \"OpenVPN.Username\": \"$VPN_USER\"}"

  say "Later the user connects again. The agent answers the daemon at once from the saved credentials; the \
dialog does not show:"
  vpn_control AgentRequestInput "$connection" "$fields"
  check "the daemon got the saved user name and password" \
    answer_has "({'OpenVPN.Password': <'$VPN_PASSWORD'>, 'OpenVPN.Username': <'$VPN_USER'>},)"
  check "the dialog was not shown again" test "$(vpn_dialog_count)" = 1

  local agent
  agent=$(grep '"member":"RegisterAgent"' "$DEVICE_RECORDS/connman" | tail -n 1 |
    sed -n 's/.*"sender":"\([^"]*\)".*/\1/p' || true)
  say "A program that is not the VPN daemon asks the agent for the same credentials, at the bus name that \
registered ($agent):"
  run_shown gdbus call --system --dest "$agent" --object-path "$VPN_AGENT_PATH" \
    --method net.connman.vpn.Agent.RequestInput "$connection" "$fields"
  check "it is refused with org.freedesktop.DBus.Error.AccessDenied" \
    test "$(error_name)" = org.freedesktop.DBus.Error.AccessDenied
  new_lines tunnelkeeper "$DEVICE_LOGS/tunnelkeeper.log"
  show_new_lines "ru.talvoros.tunnelkeeper's log:"

  say "The server refuses the password (it was changed), and the daemon asks again with the field \
VpnAgent.AuthFailure. The agent empties the saved credentials and asks the user afresh: the dialog shows \
empty fields, without the failure field. The user does not know the new password yet and taps Cancel:"
  vpn_control AgentRequestInput "$connection" \
    "$(vpn_fields '"VpnAgent.AuthFailure": <{"Type": <"string">, "Requirement": <"informational">, "Value": <"Authentication failed">}>')"
  check "the daemon gets net.connman.vpn.Agent.Error.Canceled" test "$(error_name)" = net.connman.vpn.Agent.Error.Canceled
  new_lines tunnelkeeper "$DEVICE_LOGS/tunnelkeeper.log"
  show_new_lines "ru.talvoros.tunnelkeeper's log:"
  check "the dialog showed the fields empty and no failure field" \
    grep -qF "dialog 2 shows: Credentials for $connection | OpenVPN.Password | [] | OpenVPN.Username | [] | storeCredentials" \
    "$DEVICE_LOGS/tunnelkeeper.log"
  run_shown /usr/bin/python3 -m json.tool "$VPN_CREDENTIALS"
  check "the saved credentials are empty" test "$(vpn_saved "$connection")" = "enabled: true, credentials: {}"
}
