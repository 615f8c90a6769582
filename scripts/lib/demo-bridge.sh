# shellcheck shell=bash
# The chapter "Automation bridge" of scripts/demo: vexil-bridge as its socket unit starts it on
# 127.0.0.1:8888, or on a free port where that is taken (agents_listen_bridge: systemd-socket-activate
# in a mount namespace where the device's files stand for the machine's), the web engine's stand-in
# starting the application under test with the driver hook preloaded, and a few lines of Python as
# the test tool, run by root and by user nobody. Source it after device.sh, story.sh and agents.sh,
# with the buses running and the device's root prepared.

BRIDGE_PORT=8888
BRIDGE_DRIVER_SOCKET=/usr/share/qt5/vexil-driver/socket

# The test tool: connects to the command port (HOST:PORT) or, as a driver would, to a socket file,
# and sends each MESSAGE as one line, showing it. On the command port it shows each reply as it
# came (initialize has none); on a socket file it expects none and waits for the bridge to close.
# shellcheck disable=SC2016
BRIDGE_TOOL='
import json, socket, sys
target, messages = sys.argv[1], sys.argv[2:]
if target.startswith("/"):
    connection, replies = socket.socket(socket.AF_UNIX), False
    connection.connect(target)
else:
    host, port = target.rsplit(":", 1)
    connection, replies = socket.create_connection((host, int(port))), True
connection.settimeout(30)
received = b""
def more():
    global received
    try:
        data = connection.recv(65536)
    except socket.timeout:
        sys.exit("(nothing more within 30 s)")
    except ConnectionResetError:
        data = b""
    if not data:
        sys.exit("(the bridge closed the connection" + (")" if received else ", nothing answered)"))
    received += data
def reply():
    global received
    while True:
        try:
            text = received.decode()
            end = json.JSONDecoder().raw_decode(text)[1]
            received = text[end:].encode()
            return text[:end]
        except ValueError:
            more()
for message in messages:
    print("->", message, flush=True)
    try:
        connection.sendall(message.encode() + b"\n")
    except (BrokenPipeError, ConnectionResetError):
        more()
    if replies and json.loads(message).get("action") != "initialize":
        print("<-", reply(), flush=True)
while not replies:
    more()
'

# bridge_tool [USER] TARGET MESSAGE...: the test tool, as USER (a uid; root when none), in the
# bridge's mount namespace, where a driver's socket path means what it means to the bridge.
bridge_tool() {
  local as=()
  [[ $1 == *[!0-9]* ]] || { as=(setpriv "--reuid=$1" "--regid=$1" --clear-groups); shift; }
  echo "\$ ${as[*]:+${as[*]} }bridge-tool $1"
  ANSWER=$(bridge_namespace "${as[@]}" /usr/bin/python3 -c "$BRIDGE_TOOL" "$@" 2>&1) || true
  printf '%s\n' "$ANSWER" | indent
}

# COMMAND... in the bridge's mount namespace.
bridge_namespace() {
  nsenter "--mount=/proc/$AGENTS_BRIDGE_PID/ns/mnt" "$@"
}

# What the bridge logged since last shown, less the lines that repeat each message on its way from
# the transport to the command's slot.
show_bridge_log() {
  new_lines bridge "$DEVICE_LOGS/vexil-bridge.log"
  NEW_LINES=$(grep -v -e 'ITransportServer::readData' -e 'QABridge::processMessage' -e 'QABridge::processAppiumCommand' \
    <<<"$NEW_LINES" || true)
  show_new_lines "vexil-bridge's log:"
}

bridge_logged() {
  grep -qE -- "$1" "$DEVICE_LOGS/vexil-bridge.log"
}

# What the application's driver received since last shown.
show_driver_record() {
  new_lines driver "$BRIDGE_DIR/driver-record"
  show_new_lines "The application's driver received:"
}

# The web engine's stand-in, "ru.zyl.vexil" on the session bus, in the bridge's mount namespace so
# that the applications it starts find the drivers' socket where the bridge made it. It starts them
# with the driver hook preloaded, which plays the engine library: the driver answers from a script
# and records what it receives.
bridge_start_web_engine() {
  printf '{"queryAppState": "RUNNING_IN_FOREGROUND"}\n' >"$BRIDGE_DIR/driver-script.json"
  printf '{"record": "%s", "methods": {}, "environment": {"LD_PRELOAD": "libvexil-driver-hook.so", "LD_LIBRARY_PATH": "%s", "VEXIL_DRIVER_SCRIPT": "%s", "VEXIL_DRIVER_RECORD": "%s"}}\n' \
    "$DEVICE_RECORDS/vexil" "$BUILD/platform/bin" "$BRIDGE_DIR/driver-script.json" "$BRIDGE_DIR/driver-record" \
    >"$BRIDGE_DIR/vexil.json"
  device_spawn vexil nsenter "--mount=/proc/$AGENTS_BRIDGE_PID/ns/mnt" "$BUILD/platform/bin/vexil-standin" \
    --config "$BRIDGE_DIR/vexil.json" --session
  BRIDGE_ENGINE_PID=${DEVICE_PIDS[-1]}
  wait_for 10 device_name_has_owner session ru.zyl.vexil ||
    device_die "vexil-standin did not take ru.zyl.vexil: $(cat "$DEVICE_LOGS/vexil.log")"
}

# The process of the application under test in the web engine's namespace (the bridge's, which
# outlives the bridge should that end), unless it has ended.
bridge_application_pid() {
  local pid
  for pid in $(pgrep --ns "$BRIDGE_ENGINE_PID" --nslist mnt -xf "$BRIDGE_APP"); do
    device_process_gone "$pid" || echo "$pid"
  done
}

bridge_application_ended() {
  [ -z "$(bridge_application_pid)" ]
}

demo_bridge() {
  chapter "Automation bridge"
  if ! unshare --mount --propagation private true 2>/dev/null; then
    say "This machine refuses mount namespaces, in which the bridge finds the device's files at their fixed \
paths here: the automation bridge is left out."
    return
  fi
  BRIDGE_DIR=$DEVICE_DIR/bridge
  BRIDGE_APP=$BUILD/vexil-bridge/vexil-hooked-app
  mkdir -p "$BRIDGE_DIR"
  say "vexil-bridge lets test tools drive applications and the device with one-line JSON commands. On a \
device its socket unit listens on the command port and starts the service at the first connection:"
  indent <"$DEVICE_SOURCE_TREE/vexil-bridge/data/vexil-bridge.socket"
  say "Here systemd-socket-activate plays the unit, in a mount namespace in which the device's release file \
and login definitions (first user 100000) stand for the machine's, the drivers' socket folder is as the \
package installs it (mode 0755) and user 100000's session bus is the device's:"
  if agents_listening "$BRIDGE_PORT"; then
    say "Port $BRIDGE_PORT of the loopback address, the unit's command port, is taken on this machine:"
    ss -Htlnp "sport = :$BRIDGE_PORT" | indent
    BRIDGE_PORT=$(agents_free_port)
    say "So the bridge listens on the free port $BRIDGE_PORT here, as with ListenStream=127.0.0.1:$BRIDGE_PORT \
in its socket unit; nothing else in the chapter changes."
  fi
  shown_command systemd-socket-activate -l "127.0.0.1:$BRIDGE_PORT" vexil-bridge
  agents_listen_bridge "$BRIDGE_PORT"
  check "systemd-socket-activate listens, and the bridge does not run yet" not agents_bridge_running

  say "A test tool (a few lines of Python in scripts/lib/demo-bridge.sh) asks for the status before its session. Its connection starts \
the bridge, which takes the listening socket over and answers with the device's release facts from its \
etc/os-release:"
  indent <"$DEVICE_ROOT/etc/os-release"
  bridge_tool "127.0.0.1:$BRIDGE_PORT" '{"cmd":"action","action":"getStatus"}'
  check "getStatus answers ready, version 2.6.11 and the device's release" answer_has '<- {"status":0,"value":{"build":{"version":"2.6.11"},"message":"The server is ready to accept new connections","ready":true,"talvor":{"NAME":"Talvor","VERSION_ID":"5.1.0.1"}}}'
  show_bridge_log
  check "the bridge took over systemd's socket" bridge_logged "Using systemd socket descriptor: 3"
  check "and runs in systemd-socket-activate's process" agents_bridge_running
  check "the drivers' socket listens" bridge_logged "Server listening: true"

  say "User nobody (uid 65534) asks the same. Commands run programs and read and write files with the \
bridge's rights, so only root and the bridge's own user may send them; the bridge finds the user of a \
loopback connection in the kernel's socket table:"
  bridge_tool 65534 "127.0.0.1:$BRIDGE_PORT" '{"cmd":"action","action":"getStatus"}'
  check "nobody's connection is closed unanswered" answer_has "(the bridge closed the connection, nothing answered)"
  show_bridge_log
  check "the bridge logged the refusal of user 65534" \
    bridge_logged "Closing the connection from port [0-9]+ of user 65534 : only root and the bridge's user"

  say "The web engine \"ru.zyl.vexil\" on the user's session bus starts applications for the bridge. Its \
stand-in starts them with the driver hook preloaded (libvexil-driver-hook.so, standing for the engine \
library that the bridge loads into an application otherwise), whose driver answers from a script and \
records what it receives. The tool works with a test program of the build tree that only waits \
($BRIDGE_APP): initialize names it; launchApp has the bridge ask the web engine to start it, wait for \
its driver to announce it on the drivers' socket, and forward \"activateApp\" to the driver, whose answer \
it relays:"
  bridge_start_web_engine
  bridge_tool "127.0.0.1:$BRIDGE_PORT" "{\"cmd\":\"action\",\"action\":\"initialize\",\"params\":[\"$BRIDGE_APP\"]}" \
    '{"cmd":"action","action":"launchApp"}'
  check "launchApp relays the driver's answer" answer_has '<- {"status":0,"value":"active"}'
  show_bridge_log
  show_platform_calls vexil
  show_driver_record
  check "the web engine was asked to start the program" recorded_call vexil launchApp "[\"$BRIDGE_APP\",[]]"
  check "the driver received activateApp" \
    grep -qxF "{\"action\":\"activateApp\",\"cmd\":\"action\",\"params\":[\"$(basename "$BRIDGE_APP")\"]}" \
    "$BRIDGE_DIR/driver-record"
  local pid
  pid=$(bridge_application_pid)
  check "the application runs" test -n "$pid"
  # Started by the web engine, it is not the demo's child; it is stopped with the rest should it stay.
  [ -z "$pid" ] || DEVICE_PIDS+=("$pid")

  say "User nobody reaches the drivers' socket ($BRIDGE_DRIVER_SOCKET), which is open to every user as \
drivers run as their applications' users. It sends a command there, which would run a program with the \
bridge's rights, and announces itself as the application's driver, which would give it what the tool types \
into the application:"
  local marker=$BRIDGE_DIR/run-for-nobody
  bridge_tool 65534 "$BRIDGE_DRIVER_SOCKET" \
    "{\"cmd\":\"action\",\"action\":\"execute\",\"params\":[\"system:shell\",[\"/usr/bin/touch\",[\"$marker\"]]]}" \
    "{\"appConnect\":{\"appName\":\"$(basename "$BRIDGE_APP")\"}}"
  check "nobody's connection is closed" answer_has "(the bridge closed the connection, nothing answered)"
  show_bridge_log
  check "its command was refused" bridge_logged "Refusing a command on the drivers' socket from user 65534"
  check "and not run" test ! -e "$marker"
  check "its announcement was refused" \
    bridge_logged "Refusing the announcement of $(basename "$BRIDGE_APP") by user 65534 : only root, the bridge's user"

  say "The tool asks for the application's state, which the bridge forwards to the application's own driver, \
and closes the application; closeApp answers once the driver's connection is gone:"
  bridge_tool "127.0.0.1:$BRIDGE_PORT" "{\"cmd\":\"action\",\"action\":\"initialize\",\"params\":[\"$BRIDGE_APP\"]}" \
    '{"cmd":"action","action":"queryAppState","params":["x"]}' '{"cmd":"action","action":"closeApp"}'
  check "queryAppState relays the driver's answer" answer_has '<- {"status":0,"value":"RUNNING_IN_FOREGROUND"}'
  check "closeApp answers success" answer_has '-> {"cmd":"action","action":"closeApp"}
<- {"status":0,"value":""}'
  show_bridge_log
  show_driver_record
  check "the driver received queryAppState and closeApp" test "$(tail -n 2 "$BRIDGE_DIR/driver-record" |
    sed 's/.*"action":"\([^"]*\)".*/\1/' | paste -sd,)" = queryAppState,closeApp
  wait_for 10 bridge_application_ended || true
  check "the application has ended" bridge_application_ended
  # Stopped with the rest should it still run.
  # shellcheck disable=SC2207
  DEVICE_PIDS+=($(bridge_application_pid))
}
