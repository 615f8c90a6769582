#!/bin/bash
# Idle, the daemons and agents of scripts/demo and the session's other agents make no system call:
# each is started as the demo or its own tests start it (scripts/lib/idle.sh), all on one private device, and all are traced with strace at
# once for a window longer than any poll they might have (10 seconds for Qt's bearer polling). A
# daemon that is still finishing its start may be busy in the first window (a GLib worker thread
# ends 15 s after its last task), so each gets a few; one silent window passes it, while a
# periodic wake-up shorter than the window can never give one. The window is 14 s by default (a
# minute is what a device wants, but too long for every test run). setguard-daemon and
# launchwright-system end themselves after an idle time; the demo sets that to an hour, so for
# them this checks the time until then.
#
# idle-daemons.sh BUILD-FOLDER [WINDOW-SECONDS [WINDOWS]]; exits 77 (skipped) where the machine
# lacks what it needs.
set -euo pipefail
BUILD=$(realpath "$1")
window=${2:-14}
windows=${3:-3}
cd "$(dirname "$0")/../.."
source scripts/lib/idle.sh

[ "$(id -u)" = 0 ] || idle_skip "the daemons of the demo run as root"
command -v strace >/dev/null || idle_skip "strace is not installed"
unshare --mount --propagation private true 2>/dev/null || idle_skip "the machine refuses mount namespaces"
sleep 60 &
probe=$!
# A tracer that attaches stays until the time-out (124); a refused attach ends at once.
status=0
timeout 1 strace -qq -o /dev/null -p "$probe" 2>/dev/null || status=$?
kill "$probe"
[ "$status" = 124 ] || idle_skip "the machine does not let strace attach to a process (ptrace)"

work=$(mktemp -d)
trap 'device_stop; rm -rf "$work"' EXIT
idle_start_device "$work" || idle_skip "$IDLE_MISSING"

# shellcheck disable=SC2034
declare -A IDLE_PIDS=()
idle_find_daemons
declare -n daemons=IDLE_PIDS
[ "${#daemons[@]}" = "${#IDLE_PROGRAMS[@]}" ] || device_die "found only these daemons: ${!daemons[*]}"

# Traces every daemon not yet found silent, all at once, for one window. Attaching to a thread
# may wake it from its wait once (an sd-event loop goes round again), and on a loaded machine
# attaching to every thread of a daemon takes a while, so what a thread does in the first second
# after it was attached does not count; the rest is still longer than a 10 s poll.
trace_window() {
  local program tracers=()
  for program in "${!daemons[@]}"; do
    timeout -s INT "$window" strace -f -ttt -qq -o "$work/strace-$program" -p "${daemons[$program]}" &
    tracers+=($!)
  done
  wait "${tracers[@]}" || true
}

for ((round = 1; round <= windows && ${#daemons[@]} > 0; round++)); do
  trace_window
  for program in "${!daemons[@]}"; do
    awk '!($1 in attached) { attached[$1] = $2 } $2 > attached[$1] + 1' "$work/strace-$program" \
      >"$work/busy-$program"
    calls=$(wc -l <"$work/busy-$program")
    if [ "$calls" = 0 ]; then
      echo "$program: no system call in $window s"
      unset "daemons[$program]"
    else
      echo "$program: $calls system calls in $window s (window $round of $windows), the first of them:"
      head -n 20 "$work/busy-$program"
    fi
  done
done
if [ "${#daemons[@]}" -gt 0 ]; then
  echo "FAILED: busy in every window: ${!daemons[*]}"
  exit 1
fi
