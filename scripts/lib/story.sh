# shellcheck shell=bash
# Printing and checking for scripts/demo: each step shows the command a user would type, its
# answer, and what the package manager and the services around it did, then checks the answer.
# Source it after device.sh.

STORY_FAILURES=()
declare -A STORY_SEEN=()

chapter() {
  printf '\n== %s\n' "$*"
}

say() {
  printf '%s\n' "$*" | fold -s -w 100
}

indent() {
  sed 's/^/    /'
}

# The command line as one could paste it into a shell.
shown_command() {
  local arg line='$'
  for arg in "$@"; do
    if [[ $arg =~ ^[A-Za-z0-9_./:=@,+-]+$ ]]; then
      line+=" $arg"
    else
      line+=" '${arg//\'/\'\\\'\'}'"
    fi
  done
  printf '%s\n' "$line"
}

# Runs a command as the user would, showing it and its output, which ANSWER keeps.
run_shown() {
  shown_command "$@"
  ANSWER=$("$@" 2>&1) || true
  [ -z "$ANSWER" ] || printf '%s\n' "$ANSWER" | indent
}

# pkm METHOD ARGUMENTS...: a call of the package manager's interface with gdbus.
pkm() {
  run_shown gdbus call --system --timeout 120 --dest ru.zyl.PKM --object-path /ru/zyl/PKM \
    --method "ru.zyl.PKM.$1" "${@:2}"
}

# trusted_sources METHOD ARGUMENTS...: the same for the package manager's trusted sources.
trusted_sources() {
  run_shown gdbus call --system --timeout 120 --dest ru.zyl.PKM --object-path /ru/zyl/PKM/TrustedSources \
    --method "ru.zyl.PKM.TrustedSources.$1" "${@:2}"
}

# The D-Bus error name of the last answer, if it was an error.
error_name() {
  sed -n 's/.*GDBus\.Error:\([^:]*\):.*/\1/p' <<<"$ANSWER"
}

check() {
  local description=$1
  shift
  if "$@"; then
    echo "  ok: $description"
  else
    echo "  FAILED: $description"
    STORY_FAILURES+=("$description")
  fi
}

answer_has() {
  [[ $ANSWER == *"$1"* ]]
}

# For checks that something is not so.
not() {
  ! "$@"
}

# NEW_LINES: the lines a file gained since it was last read under the same key. Sets a variable
# rather than printing, so that the count it keeps is not lost in a subshell.
new_lines() {
  local key=$1 file=$2 seen total
  NEW_LINES=
  [ -f "$file" ] || return 0
  seen=${STORY_SEEN[$key]:-0}
  total=$(wc -l <"$file")
  STORY_SEEN[$key]=$total
  NEW_LINES=$(tail -n "+$((seen + 1))" "$file" | head -n "$((total - seen))")
}

# Shows NEW_LINES under a title, if there are any.
show_new_lines() {
  [ -z "$NEW_LINES" ] || { echo "  $1"; printf '%s\n' "$NEW_LINES" | indent; }
}

show_daemon_log() {
  new_lines daemon "$DEVICE_LOGS/pkm-daemon.log"
  show_new_lines "pkm-daemon's log:"
}

# dbus-monitor on the system bus, for the package manager's signals.
start_signal_monitor() {
  device_spawn dbus-monitor dbus-monitor --system "type='signal',interface='ru.zyl.PKM'"
  wait_for 10 grep -q NameAcquired "$DEVICE_LOGS/dbus-monitor.log" ||
    device_die "dbus-monitor did not start: $(cat "$DEVICE_LOGS/dbus-monitor.log")"
}

# One line per signal of "ru.zyl.PKM" that dbus-monitor printed: its member and its strings
# (a package record as key: value pairs).
monitored_signals() {
  awk '
    function flush(   i, text) {
      if (member == "") return
      if (count == 1) text = values[0]
      else for (i = 0; i + 1 < count; i += 2) text = text (i ? ", " : "{") values[i] ": " values[i + 1]
      if (count > 1) text = text "}"
      print member " " text
      member = ""
    }
    /^signal / {
      flush()
      if ($0 ~ /interface=ru\.zyl\.PKM; member=/) {
        member = $0; sub(/.*member=/, "", member); count = 0
      }
      next
    }
    member != "" && /^ *string "/ {
      value = $0; sub(/^ *string "/, "", value); sub(/"$/, "", value); values[count++] = value
    }
    END { flush() }
  ' "$DEVICE_LOGS/dbus-monitor.log"
}

monitored_signal_count() {
  [ "$(monitored_signals | wc -l)" -ge "$1" ]
}

show_signals() {
  monitored_signals >"$DEVICE_DIR/signals"
  new_lines signals "$DEVICE_DIR/signals"
  show_new_lines "dbus-monitor saw the signals:"
}

# The calls the platform stand-ins (every one, or the ones named) received since last shown, one line
# each, a package record shortened to its id and version.
show_platform_calls() {
  local file files=("$DEVICE_RECORDS"/*)
  [ $# -eq 0 ] || files=("${@/#/$DEVICE_RECORDS/}")
  for file in "${files[@]}"; do
    new_lines "record-$file" "$file"
    [ -n "$NEW_LINES" ] || continue
    # The system's interpreter: a python3 found first on PATH may be a version manager's shim, which
    # costs seconds a call on a busy machine.
    NEW_LINES=$(/usr/bin/python3 -c '
import json, sys
def shown(value):
    if isinstance(value, dict) and "general.id" in value:
        return "<record %s %s>" % (value["general.id"], value.get("general.version", "?"))
    return json.dumps(value, ensure_ascii=False)
for line in sys.stdin:
    call = json.loads(line)
    print("%s(%s)" % (call["member"], ", ".join(shown(a) for a in call["args"])))
' <<<"$NEW_LINES")
    show_new_lines "$(basename "$file") was called:"
  done
}

# The package hooks' calls since last shown, on the system bus and then on the session bus, once
# the service monitors run.
show_hook_calls() {
  local bus
  for bus in hook session; do
    [ -f "$DEVICE_LOGS/$bus-monitor.log" ] || continue
    monitored_messages "$DEVICE_LOGS/$bus-monitor.log" 'OnInstall|OnUpgrade|OnRemove' |
      awk '{ id = $4; for (i = 4; i < NF; i++) if ($i == "\"general.id\"") id = $(i + 1); print $1, $2, $3, id }' \
        >"$DEVICE_DIR/$bus-hooks"
    new_lines "hooks-$bus" "$DEVICE_DIR/$bus-hooks"
    show_new_lines "The package hooks called on the ${bus/hook/system} bus:"
  done
}

# What the services beside the package manager logged since last shown. The runtime manager logs
# each call it serves; its applications' output goes to its log too.
show_service_logs() {
  local service
  for service in launchwright launchwright-system ruviviri-daemon setguard-daemon; do
    [ -f "$DEVICE_LOGS/$service.log" ] || continue
    new_lines "log-$service" "$DEVICE_LOGS/$service.log"
    show_new_lines "$service's log:"
  done
}

# Everything a step left to see besides its answer.
show_effects() {
  show_daemon_log
  show_service_logs
  show_signals
  show_hook_calls
  show_platform_calls
}

# setguard_admin METHOD ARGUMENTS...: a call of the managed-configuration daemon's administrator
# interface with gdbus.
setguard_admin() {
  run_shown gdbus call --system --dest ru.zyl.Setguard --object-path /ru/zyl/Setguard/Admin1 \
    --method "ru.zyl.Setguard.Admin1.$1" "${@:2}"
}

# setguard_application PATH METHOD ARGUMENTS...: the same for an application's object.
setguard_application() {
  run_shown gdbus call --system --dest ru.zyl.Setguard --object-path "$1" \
    --method "ru.zyl.Setguard.Application1.$2" "${@:3}"
}

# dbus-monitor on the system bus, for the applications' ConfigurationChanged.
start_setguard_monitor() {
  device_spawn setguard-monitor dbus-monitor --system "type='signal',interface='ru.zyl.Setguard.Application1'"
  wait_for 10 grep -q NameAcquired "$DEVICE_LOGS/setguard-monitor.log" ||
    device_die "dbus-monitor did not start: $(cat "$DEVICE_LOGS/setguard-monitor.log")"
}

# One line per ConfigurationChanged that dbus-monitor printed: the object's path.
configuration_changes() {
  sed -n 's/^signal .*path=\([^;]*\); interface=ru\.zyl\.Setguard\.Application1; member=ConfigurationChanged$/\1/p' \
    "$DEVICE_LOGS/setguard-monitor.log"
}

configuration_change_count() {
  [ "$(configuration_changes | wc -l)" -ge "$1" ]
}

# market METHOD ARGUMENTS...: a call of the store daemon's interface with gdbus, as the store front end.
market() {
  run_shown gdbus call --session --timeout 120 --dest ru.zyl.Market --object-path /ru/zyl/Market \
    --method "ru.zyl.Market.$1" "${@:2}"
}

# runtime OBJECT METHOD ARGUMENTS...: a call of the user's runtime manager on the session bus.
runtime() {
  run_shown gdbus call --session --timeout 60 --dest ru.zyl.Launchwright --object-path "/ru/zyl/Launchwright/$1" \
    --method "ru.zyl.Launchwright.$1.$2" "${@:3}"
}

# registry_dump ARGUMENTS...: the application registry's own tool over the device, as launchwright reads it.
registry_dump() {
  run_shown env LAUNCHWRIGHT_ROOTFS="$DEVICE_ROOT" XDG_DATA_DIRS="$DEVICE_ROOT/usr/share:$DEVICE_DIR/platform-share" \
    XDG_DATA_HOME="$DEVICE_HOME/.local/share" XDG_CONFIG_HOME="$DEVICE_HOME/.config" \
    "$BUILD/src/launchwright-common/tools/lw-registry-dump" "$@"
}

# dbus-monitor on both buses: the signals of the store and of the runtime manager on the session
# bus, and every call of the package hooks on either bus.
start_service_monitors() {
  device_spawn session-monitor dbus-monitor --session "type='signal',interface='ru.zyl.Market'" \
    "type='signal',interface='ru.zyl.Launchwright.Control1'" "type='method_call',interface='ru.zyl.PKM.Hooks'"
  device_spawn hook-monitor dbus-monitor --system "type='method_call',interface='ru.zyl.PKM.Hooks'"
  wait_for 10 grep -q NameAcquired "$DEVICE_LOGS/session-monitor.log" ||
    device_die "dbus-monitor did not start: $(cat "$DEVICE_LOGS/session-monitor.log")"
  wait_for 10 grep -q NameAcquired "$DEVICE_LOGS/hook-monitor.log" ||
    device_die "dbus-monitor did not start: $(cat "$DEVICE_LOGS/hook-monitor.log")"
}

# One line per message that a dbus-monitor log shows of MEMBERS (a regular expression): the member,
# its destination when it has one, and its plain values in order.
monitored_messages() {
  awk -v members="$2" '
    function flush() { if (line != "") print line; line = "" }
    /^(signal|method call|method return|error) / {
      flush()
      member = $0; sub(/.*member=/, "", member)
      if (member !~ "^(" members ")$") next
      destination = $0; sub(/.*destination=/, "", destination); sub(/ .*/, "", destination)
      line = member (destination == "(null" || destination == "" ? "" : " -> " destination)
      next
    }
    line != "" && match($0, /(string|int32|uint32|boolean) .*/) {
      value = substr($0, RSTART); sub(/^[a-z0-9]+ /, "", value); line = line " " value
    }
    END { flush() }
  ' "$1"
}

# The statuses that OperationStatusChanged reported for one store operation, in order.
operation_statuses() {
  monitored_messages "$DEVICE_LOGS/session-monitor.log" OperationStatusChanged |
    awk -v id="\"$1\"" '$4 == id { printf "%s%s", sep, $7; sep = " " }'
}

operation_reached() {
  [[ " $(operation_statuses "$1") " == *" $2 "* ]]
}

# The instances whose Terminated the runtime manager announced.
terminated_instances() {
  monitored_messages "$DEVICE_LOGS/session-monitor.log" Terminated | awk '{ print $2 }' | tr -d '"'
}

terminated_count() {
  [ "$(terminated_instances | wc -l)" -ge "$1" ]
}

# system_tasks PATH INTERFACE.METHOD ARGUMENTS...: a call of launchwright-system's task invoker or one
# of its sessions as root, on the system bus; a member of another interface is given whole.
system_tasks() {
  local member=$2
  [[ $member == org.* ]] || member=ru.zyl.Launchwright.$member
  run_shown_in_device gdbus call --system --timeout 60 --dest ru.zyl.Launchwright --object-path "$1" \
    --method "$member" "${@:3}"
}

# As run_shown, with the command's process folder shown in the device's process folders, where the
# runtime services look their callers up.
run_shown_in_device() {
  shown_command "$@"
  # The inner shell expands its own arguments; its process becomes the command's.
  # shellcheck disable=SC2016
  ANSWER=$(sh -c 'ln -s "/proc/$$" "$0/proc/$$" && exec "$@"' "$DEVICE_ROOT" "$@" 2>&1) || true
  [ -z "$ANSWER" ] || printf '%s\n' "$ANSWER" | indent
}

# The ActiveTasks of launchwright-system's session of the device-management client's tasks.
task_session_active() {
  gdbus call --system --dest ru.zyl.Launchwright --object-path /ru/zyl/Launchwright/TaskInvokerSessions/mdmclient \
    --method org.freedesktop.DBus.Properties.Get ru.zyl.Launchwright.TaskInvokerSession1 ActiveTasks |
    sed -n 's/^(<\(.*\)>,)$/\1/p'
}

# One line per PropertiesChanged that a dbus-monitor log shows: the object's path and the names and
# plain values of what changed.
properties_changes() {
  awk '
    function flush() { if (line != "") print line; line = "" }
    /^(signal|method call|method return|error) / {
      flush()
      if ($0 !~ /member=PropertiesChanged$/) next
      path = $0; sub(/.*path=/, "", path); sub(/;.*/, "", path)
      line = "PropertiesChanged " path; skip = 1
      next
    }
    line != "" && match($0, /(string|int32|uint32) .*/) {
      value = substr($0, RSTART); sub(/^[a-z0-9]+ /, "", value); gsub(/"/, "", value)
      if (skip) { skip = 0; next }
      line = line " " value
    }
    END { flush() }
  ' "$1"
}

# recorded_call STAND-IN MEMBER ARGUMENTS: whether the stand-in received MEMBER with arguments that
# begin as ARGUMENTS (JSON, as recorded, without the closing bracket).
recorded_call() {
  grep -F "\"member\":\"$2\"," "$DEVICE_RECORDS/$1" | grep -qF "\"args\":$3"
}

# story_user_scene FILE SCENE BODY: writes a QML scene that shows a program's own scene SCENE (a
# window) as the program would and plays its user: BODY (QML members of the root object, whose id is
# "user") decides when to act, through user.shown() (the texts the window shows, a text field as
# what it displays), user.type(LABEL, TEXT) (into the text field beside a label), user.tick(LABEL, ON)
# and user.tap(LABEL) (the button or box of a label). Each action is logged with "qml: user: ".
story_user_scene() {
  local file=$1 scene=$2 body=$3
  mkdir -p "$(dirname "$file")"
  cat >"$file" <<QML
import QtQml 2.2
import QtQuick 2.6

QtObject {
    id: user

    property var scene: Qt.createComponent("file://$scene").createObject(null)

    function isA(item, type) {
        return String(item).split("(")[0].split("_QML")[0] === type
    }

    function items(item) {
        var all = []
        for (var i = 0; i < item.children.length; ++i)
            all = all.concat([item.children[i]], items(item.children[i]))
        return all
    }

    function shown() {
        var texts = []
        var all = items(scene.contentItem)
        for (var i = 0; i < all.length; ++i) {
            if (!all[i].visible)
                continue
            if (isA(all[i], "QQuickTextInput"))
                texts.push("[" + all[i].displayText + "]")
            else if (isA(all[i], "QQuickText") && all[i].text !== "")
                texts.push(all[i].text)
        }
        return texts.join(" | ")
    }

    // The label's text, and the first item of the type beside or below it.
    function label(text) {
        var all = items(scene.contentItem)
        for (var i = 0; i < all.length; ++i) {
            if (isA(all[i], "QQuickText") && all[i].text === text)
                return all[i]
        }
        throw new Error("the window shows no " + text)
    }

    function control(text, type) {
        var near = items(label(text).parent)
        for (var i = 0; i < near.length; ++i) {
            if (isA(near[i], type))
                return near[i]
        }
        throw new Error("the window has no " + type + " for " + text)
    }

    // As keys would: the field's own binding stays.
    function type(text, value) {
        console.log("user: types into " + text)
        var input = control(text, "QQuickTextInput")
        input.remove(0, input.length)
        input.insert(0, value)
    }

    function tick(text, on) {
        if (label(text).parent.checked !== on)
            tap(text)
    }

    // The scene's own handler runs, as for a finger's tap.
    function tap(text) {
        console.log("user: taps " + text)
        control(text, "QQuickMouseArea").clicked(null)
    }

$body
}
QML
}
