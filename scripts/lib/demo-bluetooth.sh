# shellcheck shell=bash
# The chapter "Bluetooth" of scripts/demo: the Bluetooth agent program ru.talvoros.btpairer (pairing
# and OBEX push agents) and the OBEX transfer program ru.talvoros.beamdesk on the demo's buses, as
# scripts/lib/agents.sh starts them. BlueZ and the OBEX daemon are python-dbusmock's templates with the
# additions of the agents' tests (bluetooth/tests), the Bluetooth user interface and the transfer engine
# recording stand-ins, and the transfer program's user a small scene of the demo around the program's
# own (story_user_scene). Source it after device.sh, story.sh, demo-askwindow.sh (root's dconf) and
# agents.sh, with the buses running.

BLUETOOTH_AGENT_PATH=/com/vinta/bluetooth_system_agent
BLUETOOTH_PHONE=AA:BB:CC:DD:EE:01
BLUETOOTH_PHONE_PATH=/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01

# bluez_mock METHOD ARGUMENTS...: a call of the BlueZ mock's control, as the radio's events would
# come to the daemon; answers on standard output.
bluez_mock() {
  gdbus call --system --dest org.bluez --object-path / --method "org.bluez.Mock.$1" "${@:2}"
}

# obex_mock METHOD ARGUMENTS...: the same for the OBEX daemon's mock; an object path it answers is
# printed bare.
obex_mock() {
  gdbus call --session --dest org.bluez.obex --object-path / --method "org.bluez.obex.Mock.$1" "${@:2}" |
    sed "s/^(objectpath '\(.*\)',)$/\1/"
}

# mock_called BUS SERVICE PATH METHOD: whether the mock's object received a call of the method.
mock_called() {
  gdbus call "--$1" --dest "$2" --object-path "$3" --method org.freedesktop.DBus.Mock.GetMethodCalls "$4" |
    grep -qv '^(@a(tav) \[\],)$'
}

bluetooth_adapter_named() {
  [ "$(busctl --system get-property org.bluez /org/bluez/hci0 org.bluez.Adapter1 Alias)" = "s \"$1\"" ]
}

# The agent program's connection to the system bus, where BlueZ calls its agent: the unique name of
# the process that owns "ru.talvoros.btpairer" on the session bus.
bluetooth_agent_bus_name() {
  local pid
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID ru.talvoros.btpairer | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true)
  busctl --system list --unique --no-legend --no-pager | awk -v pid="$pid" '$2 == pid { print $1; exit }' || true
}

# The request id of the Bluetooth user interface's last agentPairingAction.
bluetooth_ui_request_id() {
  /usr/bin/python3 -c '
import json, sys
ids = [call["args"][4] for call in map(json.loads, open(sys.argv[1])) if call["member"] == "agentPairingAction"]
print(ids[-1] if ids else "")
' "$DEVICE_RECORDS/bluetooth-ui" || true
}

# The calls a mock logged since last shown, without their time stamps, the signals it emitted and the
# properties read from it.
bluetooth_mock_log() {
  new_lines "log-$1" "$DEVICE_LOGS/$1.log"
  NEW_LINES=$(sed 's/^[0-9.]* //' <<<"$NEW_LINES" | grep -v -e '^emit ' -e '^Get ' -e '^GetAll ' -e '^GetManagedObjects' || true)
  show_new_lines "$2"
}

bluetooth_platform_calls() {
  show_platform_calls bluetooth-ui transferengine
}

bluetooth_program_logs() {
  local program
  for program in btpairer beamdesk; do
    new_lines "log-$program" "$DEVICE_LOGS/$program.log"
    show_new_lines "ru.talvoros.$program's log:"
  done
}

# A small JPEG, GStreamer's test picture, made with the three plug-ins it needs and a plug-in
# registry below the device folder (quick, and the machine's cache stays untouched). The test source's
# compiled code goes to a file in the home or runtime folder, here one below the device folder too.
bluetooth_make_photo() {
  local gst=$DEVICE_DIR/gst system
  system=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  mkdir -p "$gst/plugins" "$(dirname "$1")"
  chmod 700 "$gst"
  ln -sf "$system/libgstcoreelements.so" "$system/libgstvideotestsrc.so" "$system/libgstjpeg.so" "$gst/plugins/"
  env HOME="$gst" XDG_RUNTIME_DIR="$gst" GST_REGISTRY_1_0="$gst/registry.bin" GST_PLUGIN_SYSTEM_PATH_1_0="$gst/plugins" \
    GST_PLUGIN_PATH_1_0= \
    gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=160,height=120 ! jpegenc ! \
    filesink location="$1" || device_die "gst-launch-1.0 did not make the photo"
}

# The transfer program's user: taps Accept whenever the program asks.
bluetooth_user_scene() {
  story_user_scene "$1" "$DEVICE_SOURCE_TREE/bluetooth/beamdesk/qml/main.qml" '
    property Connections question: Connections {
        target: user.scene
        function onPendingChanged() {
            if (user.scene.pending.length > 0)
                Qt.callLater(user.answer)
        }
    }

    function answer() {
        console.log("window shows: " + shown())
        tap("Accept")
    }'
}

demo_bluetooth() {
  chapter "Bluetooth"
  if ! unshare --mount --propagation private true 2>/dev/null || ! /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
    say "This machine refuses mount namespaces, which the transfer program needs here to find its scene in its \
fixed folder, or lacks python3-dbusmock, which plays BlueZ: the chapter is left out."
    return
  fi
  say "ru.talvoros.btpairer runs the session's Bluetooth agents: the pairing agent, which BlueZ asks to \
confirm pairings and which asks the Bluetooth user interface (\"com.vinta.Bluetooth\", a recording \
stand-in here), and the OBEX push agent, which the OBEX daemon asks whether to receive a pushed file and \
which asks the OBEX transfer program ru.talvoros.beamdesk. That program registers each file with the \
transfer engine (\"org.tuvo.transferengine\", a recording stand-in), asks its user and files what \
arrives. BlueZ and the OBEX daemon are python-dbusmock's templates with the additions of the agents' \
tests; gdbus plays them where they call the agents. The transfer program runs offscreen with its own \
scene (bluetooth/beamdesk/qml/main.qml) in a small scene of the demo that plays the user, who accepts \
every file. The user's home is the device user's, $DEVICE_HOME."
  bluetooth_platform_calls >/dev/null
  askwindow_start_dconf
  device_start_standin bluetooth-ui session com.vinta.Bluetooth
  agents_start_bluetooth_daemons
  local scene=$DEVICE_DIR/beamdesk-user/main.qml
  bluetooth_user_scene "$scene"
  shown_command ru.talvoros.btpairer
  shown_command ru.talvoros.beamdesk
  agents_start_bluetooth_programs "$DEVICE_HOME" "$scene"
  wait_for 20 agents_bluetooth_up ||
    device_die "the Bluetooth programs did not take their names: $(cat "$DEVICE_LOGS/btpairer.log" "$DEVICE_LOGS/beamdesk.log")"
  wait_for 20 mock_called session org.bluez.obex /org/bluez/obex RegisterAgent || true
  bluetooth_mock_log bluez "" >/dev/null
  bluetooth_mock_log obexd "The OBEX daemon's mock was called:"
  check "the OBEX push agent registered with the OBEX daemon" \
    mock_called session org.bluez.obex /org/bluez/obex RegisterAgent

  say "The device's Bluetooth adapter comes up without a name (BlueZ's mock adds hci0 with an empty alias). \
The pairing agent registers with BlueZ with the capability KeyboardDisplay and becomes its default agent \
(BluezQt's own registration follows, which only exports the agent's object and which BlueZ refuses as a \
duplicate), and gives the adapter the device's model name (the device information library's stand-in \
names the model \"Talvor Device\") once for the user, which a flag in dconf remembers:"
  run_shown gdbus call --system --dest org.bluez --object-path / --method org.bluez.Mock.AddAdapter hci0 ""
  wait_for 20 mock_called system org.bluez /org/bluez RequestDefaultAgent || true
  wait_for 20 bluetooth_adapter_named "Talvor Device" || true
  bluetooth_mock_log bluez "BlueZ's mock was called:"
  run_shown busctl --system get-property org.bluez /org/bluez/hci0 org.bluez.Adapter1 Alias
  check "the adapter's alias is the device's model name" test "$ANSWER" = 's "Talvor Device"'
  check "the agent is BlueZ's default agent" mock_called system org.bluez /org/bluez RequestDefaultAgent
  run_shown env "${ASKWINDOW_DCONF[@]}" dconf read /desktop/glimmark-vinta-home/default_bluetooth_name_set
  check "the flag is set" test "$ANSWER" = true
  bluetooth_program_logs

  say "A phone ($BLUETOOTH_PHONE, \"Phone\") comes into range and asks to pair. BlueZ asks its agent to \
confirm that both show the passkey 123456 (RequestConfirmation, at the agent program's connection to the \
system bus). The agent hands the question to the Bluetooth user interface and keeps BlueZ waiting:"
  bluez_mock AddDevice hci0 "$BLUETOOTH_PHONE" Phone >/dev/null || device_die "the BlueZ mock added no device"
  local agent
  agent=$(bluetooth_agent_bus_name)
  local confirmation=(gdbus call --system --timeout 60 --dest "$agent" --object-path "$BLUETOOTH_AGENT_PATH"
    --method org.bluez.Agent1.RequestConfirmation "$BLUETOOTH_PHONE_PATH" 123456)
  shown_command "${confirmation[@]}"
  device_spawn pairing-request "${confirmation[@]}"
  local pairing=${DEVICE_PIDS[-1]}
  wait_for 20 recorded_call bluetooth-ui agentPairingAction "[\"$BLUETOOTH_PHONE\"" || true
  bluetooth_platform_calls
  check "the user interface was asked to compare passkey 123456 for Phone (action 0)" \
    recorded_call bluetooth-ui agentPairingAction "[\"$BLUETOOTH_PHONE\",\"Phone\",0,\"123456\","
  local request
  request=$(bluetooth_ui_request_id)

  say "Another program of the session (root with gdbus) answers the request first, with the request id the \
user interface was given:"
  run_shown gdbus call --session --dest ru.talvoros.btpairer --object-path /btpairer \
    --method ru.talvoros.btpairer.replyToAgentRequest "$request" 0 ""
  check "it is refused with org.freedesktop.DBus.Error.AccessDenied" \
    test "$(error_name)" = org.freedesktop.DBus.Error.AccessDenied
  check "BlueZ is still waiting for the answer" not device_process_gone "$pairing"

  say "The user confirms on the Bluetooth user interface, which answers the agent (the stand-in's control \
makes the user interface's call); BlueZ gets the agent's answer:"
  run_shown gdbus call --session --dest com.vinta.Bluetooth --object-path /agent_ui \
    --method ru.zyl.Talvor.StandIn.BluetoothUiControl.replyToAgentRequest "$request" 0 ""
  wait_for 20 device_process_gone "$pairing" || true
  wait "$pairing" 2>/dev/null || true
  ANSWER=$(cat "$DEVICE_LOGS/pairing-request.log")
  echo "  BlueZ's RequestConfirmation answered:"
  indent <<<"$ANSWER"
  check "the agent confirmed the passkey (an empty reply)" test "$ANSWER" = "()"
  say "BlueZ completes the pairing (the mock marks the phone paired); the agent sees it and tells the user \
interface that the pairing finished without error:"
  bluez_mock PairDevice hci0 "$BLUETOOTH_PHONE" 5898764 >/dev/null || device_die "the BlueZ mock did not pair the phone"
  wait_for 20 recorded_call bluetooth-ui finishAction "[0]" || true
  bluetooth_platform_calls
  check "the user interface heard finishAction(0)" recorded_call bluetooth-ui finishAction "[0]"
  run_shown busctl --system get-property org.bluez "$BLUETOOTH_PHONE_PATH" org.bluez.Device1 Paired
  check "the phone is paired" test "$ANSWER" = "b true"
  bluetooth_program_logs

  local photo=$DEVICE_DIR/phone/photo.jpg root=$DEVICE_HOME/.cache/obexd
  bluetooth_make_photo "$photo"
  local size
  size=$(stat -c %s "$photo")
  say "The phone sends a photo, photo.jpg ($size bytes: GStreamer's test picture, made for the demo with \
gst-launch-1.0). The OBEX daemon opens a session with the phone that receives into $root and a queued \
transfer, then asks its agent whether to receive the file (AuthorizePush; the mock's CallAgent makes the \
daemon's call, from the connection that owns \"org.bluez.obex\", the only one the agent hears). The \
agent asks the transfer program, which registers the download with the transfer engine and asks the user; \
the user taps Accept, and the agent answers the daemon with the name to receive the file under:"
  local session transfer
  session=$(obex_mock AddPushSession "$BLUETOOTH_PHONE" "$root") || device_die "the OBEX daemon's mock added no session"
  transfer=$(obex_mock AddPushTransfer "$session" photo.jpg image/jpeg "$size" queued) ||
    device_die "the OBEX daemon's mock added no transfer"
  echo "  Another program of the session (root with gdbus) asks first, as if it were the daemon:"
  run_shown gdbus call --session --timeout 60 --dest ru.talvoros.bluetoothobexagent \
    --object-path /com/vinta/obexservice/agent --method org.bluez.obex.Agent1.AuthorizePush "$transfer"
  check "it is refused with org.freedesktop.DBus.Error.AccessDenied" \
    test "$(error_name)" = org.freedesktop.DBus.Error.AccessDenied
  echo "  Then the daemon:"
  run_shown gdbus call --session --timeout 60 --dest org.bluez.obex --object-path / \
    --method org.bluez.obex.Mock.CallAgent ru.talvoros.bluetoothobexagent AuthorizePush "['$transfer']"
  check "the agent accepted the push under its name" test "$ANSWER" = "('photo.jpg',)"
  bluetooth_platform_calls
  check "the transfer engine registered the download into the user's Pictures folder" \
    recorded_call transferengine createDownload "[\"Bluetooth\",\"\",\"image://theme/icon-s-bluetooth\",\"$DEVICE_HOME/Pictures/photo.jpg\",\"image/jpeg\",$size,"
  check "the user was asked once" test "$(grep -c '^qml: window shows: ' "$DEVICE_LOGS/beamdesk.log")" = 1

  say "The daemon receives the file into the session's folder and reports the transfer active, then \
complete; the agent passes both on, and the transfer program tells the engine and moves the file to the \
user's Pictures folder, with group access:"
  mkdir -p "$root"
  install -m 0644 "$photo" "$root/photo.jpg"
  obex_mock SetTransfer "$transfer" active "{'Transferred': <uint64 $((size / 2))>}" >/dev/null &&
    obex_mock SetTransfer "$transfer" complete "{'Transferred': <uint64 $size>}" >/dev/null ||
    device_die "the OBEX daemon's mock did not move the transfer on"
  wait_for 20 recorded_call transferengine finishTransfer "[1," || true
  bluetooth_platform_calls
  bluetooth_program_logs
  check "the transfer engine heard the download start" recorded_call transferengine startTransfer "[1]"
  check "and finish with status 4 (the file reached its place)" recorded_call transferengine finishTransfer "[1,4,"
  run_shown stat -c '%A %U:%G %s %n' "$DEVICE_HOME/Pictures/photo.jpg"
  check "the photo is in the Pictures folder, unchanged" cmp -s "$photo" "$DEVICE_HOME/Pictures/photo.jpg"
  check "with group read and write added" answer_has "-rw-rw-r-- root:root $size "
  check "the session's folder keeps no copy" test ! -e "$root/photo.jpg"

  say "The phone pushes a file named \"../x\", which would land beside the session's folder. The transfer \
program refuses to register a name that is not a plain file name, the agent rejects the push, and the user \
is not asked:"
  transfer=$(obex_mock AddPushTransfer "$session" ../x text/plain 5 queued) ||
    device_die "the OBEX daemon's mock added no transfer"
  run_shown gdbus call --session --timeout 60 --dest org.bluez.obex --object-path / \
    --method org.bluez.obex.Mock.CallAgent ru.talvoros.bluetoothobexagent AuthorizePush "['$transfer']"
  check "the push is rejected (BluezQt's org.bluez.obex.Agent1.Rejected)" \
    test "$(error_name)" = org.bluez.obex.Agent1.Rejected
  bluetooth_platform_calls
  bluetooth_program_logs
  check "the transfer engine registered no download for it" \
    test "$(grep -c '"member":"createDownload"' "$DEVICE_RECORDS/transferengine")" = 1
  check "the user was not asked" test "$(grep -c '^qml: window shows: ' "$DEVICE_LOGS/beamdesk.log")" = 1
}
