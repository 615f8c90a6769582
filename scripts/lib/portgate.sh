# shellcheck shell=bash
# The device allow-list step of scripts/demo: ru.talvoros.DevicePortgate on the device's system bus,
# beside the security journal. Source it after device.sh.

# The daemon keeps its allow-lists in the fixed folder /var/lib/deviceportgate, so it runs in a mount
# namespace of its own where $DEVICE_DIR/portgate-var-lib stands in for /var/lib. It sees only the
# devices of a umockdev test bed (scripts/demo-data/devices.umockdev: a root hub, a hub, a card
# reader with a mass-storage, a HID and a vendor interface carrying the serial port ttyUSB0, and a
# camera node), never the machine's; PORTGATE_BED is the bed's folder, where the generic USB
# driver's "bind" and "unbind" files are. Returns 1 when the machine refuses mount namespaces.
device_start_portgate() {
  unshare --mount --propagation private true 2>/dev/null || return 1
  PORTGATE_STATE=$DEVICE_DIR/portgate-var-lib/deviceportgate
  mkdir -p "$PORTGATE_STATE"
  local bed_file=$DEVICE_DIR/portgate-bed
  rm -f "$bed_file"
  # The inner shells expand their own arguments.
  # shellcheck disable=SC2016
  device_spawn deviceportgate unshare --mount --propagation private sh -c \
    'mount --bind "$1" /var/lib && exec umockdev-run --device "$3" -- sh -c '\''
       mkdir -p "$UMOCKDEV_DIR/sys/bus/usb/drivers/usb" && echo "$UMOCKDEV_DIR" >"$1" && exec "$0"'\'' "$2" "$4"' \
    portgate "$DEVICE_DIR/portgate-var-lib" "$BUILD/deviceportgate/daemon/ru.talvoros.DevicePortgate" \
    "$PWD/scripts/demo-data/devices.umockdev" "$bed_file"
  wait_for 20 busctl --system introspect ru.talvoros.DevicePortgate1 /ru/talvoros/DevicePortgate1/Serial ||
    device_die "the device allow-list daemon did not start: $(cat "$DEVICE_LOGS/deviceportgate.log")"
  PORTGATE_BED=$(cat "$bed_file")
}

# portgate_open OBJECT INTERFACE APPLICATION: an Open of a device object through busctl, called by a
# process that the runtime manager knows as the application.
portgate_open() {
  run_shown env TALVOR_APP_ID="$3" busctl --system call ru.talvoros.DevicePortgate1 \
    "/ru/talvoros/DevicePortgate1/$1" "ru.talvoros.DevicePortgate1.$2" Open
}
