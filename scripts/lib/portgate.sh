# shellcheck shell=bash
# The device allow-list step of scripts/demo: ru.talvoros.DevicePortgate on the device's system bus,
# beside the security journal. Source it after device.sh.

# The daemon keeps its allow-lists in the fixed folder /var/lib/deviceportgate, so it runs in a mount
# namespace of its own where $DEVICE_DIR/portgate-var-lib stands in for /var/lib. Returns 1 when the
# machine refuses mount namespaces.
device_start_portgate() {
  unshare --mount --propagation private true 2>/dev/null || return 1
  PORTGATE_STATE=$DEVICE_DIR/portgate-var-lib/deviceportgate
  mkdir -p "$PORTGATE_STATE"
  # The inner shell expands its own arguments.
  # shellcheck disable=SC2016
  device_spawn deviceportgate unshare --mount --propagation private sh -c \
    'mount --bind "$1" /var/lib && exec "$2"' \
    portgate "$DEVICE_DIR/portgate-var-lib" "$BUILD/deviceportgate/daemon/ru.talvoros.DevicePortgate"
  wait_for 20 busctl --system introspect ru.talvoros.DevicePortgate1 /ru/talvoros/DevicePortgate1/Serial ||
    device_die "the device allow-list daemon did not start: $(cat "$DEVICE_LOGS/deviceportgate.log")"
}
