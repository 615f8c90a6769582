# shellcheck shell=bash
# The chapter "System prompts" of scripts/demo: the window prompt service ru.talvoros.askwindow
# ("com.vinta.askwindow") on root's session bus with dconf, and a small front end of the demo
# (scripts/demo-data/askwindow/main.qml) that accepts every prompt. Source it after device.sh and
# story.sh, with the buses running.

ASKWINDOW_PENDING_KEY=/desktop/glimmark-vinta-home/askwindow/pending

# Root's dconf on the session bus: dconf-service with its files below the device folder. The prompt
# service and `dconf` run with the same folders (ASKWINDOW_DCONF, an environment).
askwindow_start_dconf() {
  mkdir -p "$DEVICE_DIR/dconf/config" "$DEVICE_DIR/dconf/runtime"
  chmod 700 "$DEVICE_DIR/dconf/runtime"
  ASKWINDOW_DCONF=(XDG_CONFIG_HOME="$DEVICE_DIR/dconf/config" XDG_RUNTIME_DIR="$DEVICE_DIR/dconf/runtime")
  device_name_has_owner session ca.desrt.dconf && return
  device_spawn dconf-service env "${ASKWINDOW_DCONF[@]}" /usr/libexec/dconf-service
  wait_for 10 device_name_has_owner session ca.desrt.dconf ||
    device_die "dconf-service did not start: $(cat "$DEVICE_LOGS/dconf-service.log")"
}

# The service offscreen in a mount namespace whose overlays lay the demo's front end into
# /usr/share/ru.talvoros.askwindow, the application's desktop file into /usr/share/applications and
# the permission files into /etc/kestjail/permissions, the program's fixed places; the machine's own
# folders stay untouched.
askwindow_start() {
  local layers=$DEVICE_DIR/askwindow-layers data=$DEVICE_SOURCE_TREE/scripts/demo-data
  mkdir -p "$layers"
  # The inner shell expands its own arguments; overlay layers live on a tmpfs of their own, as they
  # may not lie on an overlay themselves.
  # shellcheck disable=SC2016
  device_spawn askwindow env "${ASKWINDOW_DCONF[@]}" QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software LANG=C.UTF-8 \
    unshare --mount --propagation private sh -c '
      layers=$1 data=$2; shift 2
      overlay() {
        mkdir -p "$layers/$2/upper" "$layers/$2/work" &&
          mount -t overlay overlay -o "lowerdir=$1,upperdir=$layers/$2/upper,workdir=$layers/$2/work" "$1"
      }
      mount -t tmpfs tmpfs "$layers" && overlay /usr/share share && overlay /etc etc || exit 1
      mkdir -p /usr/share/ru.talvoros.askwindow/qml /usr/share/applications /etc/kestjail/permissions &&
        cp "$data/askwindow/main.qml" /usr/share/ru.talvoros.askwindow/qml/ &&
        cp "$data/ru.example.notes.desktop" /usr/share/applications/ &&
        cp "$data"/askwindow/*.permission /etc/kestjail/permissions/ && exec "$@"' \
    askwindow "$layers" "$data" "$BUILD/askwindow/ru.talvoros.askwindow"
  wait_for 20 device_name_has_owner session com.vinta.askwindow ||
    device_die "ru.talvoros.askwindow did not take its name: $(cat "$DEVICE_LOGS/askwindow.log")"
}

# askwindow_call CALLER... -- METHOD ARGUMENTS...: a call of the service's interface by gdbus, run by the
# command before "--" (none for root).
askwindow_call() {
  local prefix=()
  while [ "$1" != -- ]; do
    prefix+=("$1")
    shift
  done
  shift
  run_shown "${prefix[@]}" gdbus call --session --dest com.vinta.askwindow --object-path /com/vinta/askwindow \
    --method "com.vinta.askwindow.$1" "${@:2}"
}

# Whether the last answer matches the extended regular expression.
answer_matches() {
  [[ $ANSWER =~ $1 ]]
}

# The front end's log lines of the prompts it was given of KIND.
askwindow_prompts() {
  grep "^qml: $1 prompt " "$DEVICE_LOGS/askwindow.log" || true
}

askwindow_prompt_count() {
  test "$(askwindow_prompts "$1" | wc -l)" -ge "$2"
}

demo_askwindow() {
  chapter "System prompts"
  if ! unshare --mount --propagation private true 2>/dev/null; then
    say "This machine refuses mount namespaces, which the prompt service needs here to find its front end \
and the permission files in their fixed folders: the prompt service is left out."
    return
  fi
  say "ru.talvoros.askwindow shows system prompts for privileged callers of \"com.vinta.askwindow\" on \
the user's session bus and gives their answers on an object per prompt. It runs offscreen with a small \
front end of the demo (scripts/demo-data/askwindow/main.qml), which queues each prompt and accepts it \
as soon as it is shown; it keeps the terms it is shown in the pending terms, a list in dconf, for \
which dconf-service runs on root's session bus:"
  askwindow_start_dconf
  shown_command ru.talvoros.askwindow
  askwindow_start

  say "The sandbox asks root's user to let Notes use the camera: it makes a permission prompt \
(newPermissionPrompt, answered with the prompt's object once the front end has queued it) and waits on \
it from the same connection, which makes it the prompt's owner (scripts/demo-data/askwindow/ask-permission \
plays the sandbox):"
  run_shown "$DEVICE_SOURCE_TREE/scripts/demo-data/askwindow/ask-permission" ru.example.notes \
    /etc/kestjail/permissions/Camera.permission
  check "the prompt is /com/vinta/askwindow/queue/prompt0" \
    test "$(sed -n 1p <<<"$ANSWER")" = /com/vinta/askwindow/queue/prompt0
  check "the user's acceptance grants the camera's permission file" \
    test "$(sed -n 2p <<<"$ANSWER")" = /etc/kestjail/permissions/Camera.permission
  say "The front end was given the application's name and icon from its desktop file, and the \
permissions' descriptions, sorted, with the notifications the service always lists; it accepted:"
  askwindow_prompts permission | indent
  check "the front end got Notes and its icon from the desktop file" \
    grep -qF '"application":"Notes","icon":"ru.example.notes",' <(askwindow_prompts permission)
  check "and the two permissions' descriptions, sorted" test "$(askwindow_prompts permission |
    grep -o '"short":"[^"]*"' | paste -sd,)" = '"short":"Show notifications","short":"Use the camera"'

  say "User nobody (uid 65534), not in the group \"privileged\", asks for an information window:"
  askwindow_call setpriv --reuid=65534 --regid=65534 --clear-groups -- showInfoWindow Hello "" ""
  check "the call is refused with org.freedesktop.DBus.Error.AccessDenied" \
    test "$(error_name)" = org.freedesktop.DBus.Error.AccessDenied
  check "the refusal names the caller's process" answer_matches "PID [0-9]+ is not in privileged group"
  check "the front end was given no prompt for it" test "$(askwindow_prompts information | wc -l)" = 0

  say "A system service shows the terms of use twice; the front end keeps them as pending terms both \
times, which stores one entry:"
  local terms="{'name': <'eula'>, 'title': <'Terms of use'>}"
  askwindow_call -- showTermsPrompt "$terms"
  askwindow_call -- showTermsPrompt "$terms"
  wait_for 10 askwindow_prompt_count terms 2 || true
  askwindow_prompts terms | indent
  run_shown env "${ASKWINDOW_DCONF[@]}" dconf read "$ASKWINDOW_PENDING_KEY"
  check "dconf holds the terms once" test "$ANSWER" = "[<{'name': <'eula'>, 'title': <'Terms of use'>}>]"
  say "Later the pending terms are shown again:"
  askwindow_call -- showPendingPrompts
  wait_for 10 askwindow_prompt_count terms 3 || true
  askwindow_prompts terms | tail -n 1 | indent
  check "the front end was given the stored terms again" \
    test "$(askwindow_prompts terms | tail -n 1 | sed 's/^[^:]*: [a-z]* prompt [0-9]*: //')" = \
    '{"name":"eula","title":"Terms of use"}'
}
