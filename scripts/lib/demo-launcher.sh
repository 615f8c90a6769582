# shellcheck shell=bash
# The chapter "The home screen's launcher" of scripts/demo: the launcher program under a headless
# weston that serves the home screen's helper protocols, showing the device root's applications in
# its grid, and the applications menu file that follows the installs and removals of the later
# chapters. Source it after device.sh and story.sh.

LAUNCHER_PROGRAM=ru.talvoros.homescreen.launcher

# Where the launcher keeps its applications menu (its configuration folder's "glimmark/").
launcher_menu_file() {
  echo "$DEVICE_DIR/launcher-config/glimmark/applications.menu"
}

# Whether this machine can run the launcher here: weston, and a mount namespace for its scene.
launcher_possible() {
  command -v weston >/dev/null && unshare --mount --propagation private true 2>/dev/null
}

# Whether the helper module logged that request.
launcher_helper_requests() {
  grep -qF "\"request\":\"$1\"" "$DEVICE_DIR/weston-runtime/helpers.log" 2>/dev/null
}

# The menu file as it is now, or a line saying there is none.
launcher_show_menu() {
  if [ -f "$(launcher_menu_file)" ]; then
    indent <"$(launcher_menu_file)"
  else
    echo "    (no applications menu file)"
  fi
}

launcher_menu_names() {
  grep -qF "$1" "$(launcher_menu_file)" 2>/dev/null
}

launcher_start() {
  local runtime=$DEVICE_DIR/weston-runtime
  # The launcher follows the applications folders that exist when it starts, as a device has them.
  mkdir -p "$runtime" "$DEVICE_DIR/launcher-config" "$DEVICE_DIR/launcher-data" \
    "$DEVICE_ROOT/usr/share/applications"
  chmod 700 "$runtime"
  device_spawn weston env -u WAYLAND_DISPLAY -u DISPLAY XDG_RUNTIME_DIR="$runtime" \
    weston --backend=headless-backend.so --shell=kiosk-shell.so --no-config --idle-time=0 --socket=wayland-home \
    --log="$DEVICE_LOGS/weston-core.log" --modules="$BUILD/platform/lib/homescreen-helpers.so" \
    --homescreen-helpers-log="$runtime/helpers.log" --homescreen-helpers-control="$runtime/helpers-control"
  wait_for 10 test -S "$runtime/wayland-home" || device_die "weston did not start: $(cat "$DEVICE_LOGS/weston.log")"
  device_spawn_scene launcher "$DEVICE_SOURCE_TREE/homescreen/launcher/qml/main.qml" "$LAUNCHER_PROGRAM" \
    env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-home QT_QPA_PLATFORM=wayland \
    QT_WAYLAND_DISABLE_WINDOWDECORATION=1 QT_QUICK_BACKEND=software XDG_DATA_DIRS="$DEVICE_ROOT/usr/share" \
    XDG_CONFIG_HOME="$DEVICE_DIR/launcher-config" XDG_DATA_HOME="$DEVICE_DIR/launcher-data" \
    "$BUILD/homescreen/$LAUNCHER_PROGRAM"
}

demo_launcher() {
  LAUNCHER_RUNS=
  if ! launcher_possible; then
    say "This machine has no weston or refuses mount namespaces, which the launcher needs here for its \
compositor and its scene's fixed folder: the launcher is left out."
    return
  fi
  say "The home screen's launcher program ($LAUNCHER_PROGRAM) draws the application grid in a \
process of its own. A headless weston with the helper protocols' module plays the home-screen \
compositor; the launcher reads its scene from /usr/share/$LAUNCHER_PROGRAM/qml/main.qml (shown there \
through a mount namespace) and the applications of the device root (XDG_DATA_DIRS=$DEVICE_ROOT/usr/share):"
  launcher_start
  LAUNCHER_RUNS=yes
  wait_for 20 launcher_helper_requests get_launcher_helper || true
  say "The compositor's module logged the launcher's requests; its scene's window asked for its helper:"
  indent <"$DEVICE_DIR/weston-runtime/helpers.log"
  check "the launcher asked the compositor for its helper (get_launcher_helper)" \
    launcher_helper_requests get_launcher_helper
  check "the launcher owns \"$LAUNCHER_PROGRAM\" on the session bus" device_name_has_owner session "$LAUNCHER_PROGRAM"
  say "Its log (no catalogues are installed, so it warns once and runs untranslated):"
  indent <"$DEVICE_LOGS/launcher.log"
}

# After the install: the grid took the new application and saved its menu a second later.
demo_launcher_after_install() {
  [ -n "$LAUNCHER_RUNS" ] || return 0
  wait_for 10 launcher_menu_names "$1.desktop" || true
  say "The launcher saw the new desktop file and, about a second later, saved its applications menu \
($(launcher_menu_file | sed "s|$DEVICE_DIR/||")):"
  launcher_show_menu
  check "the applications menu names $1.desktop" launcher_menu_names "$1.desktop"
}

demo_launcher_after_removal() {
  [ -n "$LAUNCHER_RUNS" ] || return 0
  wait_for 10 not launcher_menu_names "$1.desktop" || true
  say "The launcher dropped the removed application from its grid and its applications menu:"
  launcher_show_menu
  check "the applications menu no longer names $1.desktop" not launcher_menu_names "$1.desktop"
}
