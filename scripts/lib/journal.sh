# shellcheck shell=bash
# The security journal step of scripts/demo: auditrelayd on the device's system bus. Source it
# after device.sh.

# auditrelayd keeps its header-info file in the fixed folder /var/lib/auditrelayd, so it runs in a
# mount namespace of its own where $DEVICE_DIR/journal-var-lib stands in for /var/lib; its log and
# configuration are the device's files named on its command line. The configuration records the
# journal's own start, the usb allow-list events and a third party's warnings from any user, and
# leaves the kernel audit relay off (audit-eacces disabled): the machine's audit system is never
# touched. Returns 1 when the machine refuses mount namespaces.
device_start_journal() {
  unshare --mount --propagation private true 2>/dev/null || return 1
  JOURNAL_CONFIG=$DEVICE_DIR/auditrelayd.conf
  JOURNAL_LOG=$DEVICE_DIR/auditrelayd-v2.log
  mkdir -p "$DEVICE_DIR/journal-var-lib"
  cat >"$JOURNAL_CONFIG" <<'CONF'
[General]
Mode=enforcing
Log-size=1048576

[auditrelayd-started]
Enabled=true

[end-of-log-file]
Enabled=true

[audit-eacces]
Enabled=false

[usb-whitelist-activated]
Enabled=true
Users=*

[usb-whitelist-changed]
Enabled=true
Users=*

[app-crashed]
Enabled=true
Users=*
Sources=process
CONF
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn auditrelayd unshare --mount --propagation private sh -c \
    'mount --bind "$1" /var/lib && exec "$2" -c "$3" -f "$4"' \
    journal "$DEVICE_DIR/journal-var-lib" "$BUILD/auditrelayd/auditrelayd" "$JOURNAL_CONFIG" "$JOURNAL_LOG"
  wait_for 20 device_name_has_owner system ru.zylnet.SystemLogs ||
    device_die "auditrelayd did not start: $(cat "$DEVICE_LOGS/auditrelayd.log")"
}

# journal METHOD ARGUMENTS...: a call of the journal's interface with gdbus.
journal() {
  run_shown gdbus call --system --dest ru.zylnet.SystemLogs --object-path /ru/zylnet/SystemLogs \
    --method "ru.zylnet.SystemLogs.$1" "${@:2}"
}
