#!/bin/bash
# The caller sweep and the flood. One private device as the idle check starts it (every daemon and
# agent of scripts/demo by the demo's own starters, scripts/lib/idle.sh), but with the system bus a
# device runs: default-deny, with the installed bus policies. Then bus-sweep, as root, finds by
# introspection every method of every object that each service exports on either bus, has nobody
# and the device user 100000 call each with hostile arguments (processes under setpriv), and floods
# each service with pipelined calls of nobody while root probes it. It watches both buses, the
# services' processes and their logs; what it finds names the service, method, caller and
# arguments, with the log lines that show it.
#
# caller-sweep.sh BUILD-FOLDER BUS-SWEEP; exits 77 (skipped) where the machine lacks what it needs.
# With SWEEP_KEEP=FOLDER, the device's logs and the callers' reports are kept there; with
# SWEEP_SERVICES="PROGRAM...", only those of IDLE_PROGRAMS are swept and flooded (all still run).
set -euo pipefail
BUILD=$(realpath "$1")
sweeper=$(realpath "$2")
cd "$(dirname "$0")/../.."
source scripts/lib/idle.sh

[ "$(id -u)" = 0 ] || idle_skip "the daemons of the demo run as root, and the callers are other users through setpriv"
command -v setpriv >/dev/null || idle_skip "setpriv is not installed"
unshare --mount --propagation private true 2>/dev/null || idle_skip "the machine refuses mount namespaces"
ldconfig -p | grep 'libnss_wrapper\.so ' >/dev/null || idle_skip "nss_wrapper is not installed"

work=$(mktemp -d)
keep() {
  [ -z "${SWEEP_KEEP:-}" ] || { mkdir -p "$SWEEP_KEEP" && cp -r "$work/logs" "$work/records" "$work/callers" "$SWEEP_KEEP/" 2>/dev/null; } || true
}
trap 'device_stop; keep; rm -rf "$work"' EXIT
started=$SECONDS
idle_start_device "$work" installed || idle_skip "$IDLE_MISSING"
# Root's probe of the flood pings every service, which a device's policies leave to each service.
device_add_policy sweep-probe '<policy user="root"><allow send_interface="org.freedesktop.DBus.Peer" send_type="method_call"/></policy>'
# The device user who calls besides nobody, known to the user manager as the device's users are.
gdbus call --system --dest org.kestraneos.usermanager --object-path / \
  --method ru.zyl.Talvor.StandIn.UserManagerControl.addUser owner "" 100000 >/dev/null ||
  device_die "the user manager's stand-in did not add the device user"

# shellcheck disable=SC2034
declare -A IDLE_PIDS=()
idle_find_daemons
declare -n daemons=IDLE_PIDS
[ "${#daemons[@]}" = "${#IDLE_PROGRAMS[@]}" ] || device_die "found only these daemons: ${!daemons[*]}"
echo "the device started in $((SECONDS - started)) s"

# Each service with what it writes its log to (its output), and the security events and journal it
# keeps besides.
services=$work/services
: >"$services"
# In the order of their names, so that the floods come in the same order each run.
mapfile -t programs < <(printf '%s\n' "${!daemons[@]}" | sort)
for program in "${programs[@]}"; do
  [ -z "${SWEEP_SERVICES:-}" ] || [[ " $SWEEP_SERVICES " == *" $program "* ]] || continue
  pid=${daemons[$program]}
  logs=()
  for descriptor in 1 2; do
    log=$(readlink "/proc/$pid/fd/$descriptor")
    [[ $log == "$DEVICE_DIR"/* ]] && [[ " ${logs[*]} " != *" $log "* ]] && logs+=("$log")
  done
  case $program in
    pkm-daemon) logs+=("$DEVICE_EVENTS") ;;
    auditrelayd) logs+=("$JOURNAL_LOG") ;;
  esac
  (IFS=$'\t'; echo "$program	$pid	${logs[*]}") >>"$services"
done

status=0
"$sweeper" conduct --services "$services" --work "$work" \
  --caller nobody:65534 --caller "device user:100000:100" \
  --notifier ru.zyl.PKM.Notifier --notifier ru.talvoros.Notifications --notifier org.freedesktop.Notifications ||
  status=$?
echo "the whole run took $((SECONDS - started)) s"
[ "$status" = 0 ] || { echo "FAILED (the device's logs are in $DEVICE_LOGS while it runs)"; exit 1; }
