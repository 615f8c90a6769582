# shellcheck shell=bash
# The login screen of scripts/demo's authentication chapter: a small QML screen that imports the
# authentication UI module "ru.zyl.wicketclient" from the build tree, registers with the
# authentication daemon's stand-in and shows the pages of the step the daemon sends it. Source it
# after device.sh and story.sh.

# Where the login screen's toolkit looks for method pages; the screen runs in a mount namespace
# whose overlays lay the demo's pages there.
LOGIN_QML_IMPORTS=$(/usr/lib/qt5/bin/qmake -query QT_INSTALL_QML)

# login_screen_start SOCKET-FOLDER: the screen in the background, offscreen, in a namespace where
# SOCKET-FOLDER is /run/wicketd (the client library's fixed socket folder), the module's own pages
# and the demo's "password" method lie below the toolkit's QML folder and the module's catalogues in
# /usr/share/translations; the machine's own folders stay untouched.
login_screen_start() {
  local sockets=$1 layers=$DEVICE_DIR/login-screen-layers pages=$DEVICE_DIR/login-screen-pages
  mkdir -p "$layers" "$pages/ru/zyl/wicketclient" "$pages/ru/zyl/wicket" "$pages/translations"
  cp "$BUILD"/qml/ru/zyl/wicketclient/*.qml "$pages/ru/zyl/wicketclient/"
  cp -r "$DEVICE_SOURCE_TREE/scripts/demo-data/login-screen/password" "$pages/ru/zyl/wicket/"
  cp "$BUILD"/wicket/qml/translations/*.qm "$pages/translations/"
  # The inner shell expands its own arguments; overlay layers live on a tmpfs of their own, as they
  # may not lie on an overlay themselves.
  # shellcheck disable=SC2016
  device_spawn login-screen env QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software LANG=C.UTF-8 \
    unshare --mount --propagation private sh -c '
      layers=$1 pages=$2 sockets=$3 imports=$4; shift 4
      overlay() {
        mkdir -p "$layers/$2/upper" "$layers/$2/work" &&
          mount -t overlay overlay -o "lowerdir=$1,upperdir=$layers/$2/upper,workdir=$layers/$2/work" "$1"
      }
      mount -t tmpfs tmpfs "$layers" && overlay /run run && overlay "$imports" qml &&
        overlay /usr/share share || exit 1
      mkdir -p /run/wicketd /usr/share/translations && mount --bind "$sockets" /run/wicketd &&
        cp -r "$pages/ru" "$imports/" && cp "$pages"/translations/*.qm /usr/share/translations/ &&
        exec "$@"' \
    login-screen "$layers" "$pages" "$sockets" "$LOGIN_QML_IMPORTS" \
    qmlscene -I "$BUILD/qml" "$DEVICE_SOURCE_TREE/scripts/demo-data/login-screen/LoginScreen.qml"
  LOGIN_SCREEN_PID=${DEVICE_PIDS[-1]}
}

# The object path of the login screen's registration, from the stand-in's record.
login_screen_path() {
  grep -F '"member":"SetRegistered"' "$DEVICE_RECORDS/wicketd" | tail -n 1 |
    sed -n 's/.*"args":\["\([^"]*\)".*/\1/p'
}

demo_login_screen() {
  local sockets=$DEVICE_DIR/wicketd
  if ! unshare --mount --propagation private true 2>/dev/null; then
    say "This machine refuses mount namespaces, which the login screen needs here to meet the \
daemon's fixed socket path and its pages' folder: the login screen is left out."
    return
  fi
  if ! device_name_has_owner system ru.zyl.AuthService; then
    mkdir -p "$sockets"
    device_start_standin wicketd system ru.zyl.AuthService '{}' "\"socket\": \"unix:path=$sockets/wicketd.socket\""
  fi
  say "A login screen (scripts/demo-data/login-screen/LoginScreen.qml, run by qmlscene offscreen) imports \
the authentication UI module \"ru.zyl.wicketclient\" from the build tree. Its AuthUiClient for user 100000 \
connects to the daemon's socket and, a tenth of a second later, registers its object \"/pid/<its process \
id>\" with the daemon:"
  login_screen_start "$sockets"
  wait_for 10 grep -qF '"member":"SetRegistered"' "$DEVICE_RECORDS/wicketd" || true
  local path
  path=$(login_screen_path)
  grep -F '"member":"SetRegistered"' "$DEVICE_RECORDS/wicketd" | tail -n 1 | indent
  check "the daemon received SetRegistered for user 100000" \
    recorded_call wicketd SetRegistered "[\"/pid/$LOGIN_SCREEN_PID\",100000"
  [ -n "$path" ] || path=/pid/0
  say "The daemon sends the screen its first step, the main page of the method \"password\" (its pages \
lie in ru/zyl/wicket/password below the toolkit's QML folder):"
  run_shown gdbus call --system --dest "$(gdbus call --system --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetNameOwner ru.zyl.AuthService |
    sed -n "s/^('\(.*\)',)$/\1/p")" --object-path /ru/zyl/AuthService \
    --method ru.zyl.Talvor.StandIn.WicketdControl.SendNextMethod "$path" \
    "[<{'factor-name': <'password'>, 'auth-page': <'PasswordPage'>, 'info-page': <'PasswordInfo'>, \
'show-main-page': <true>, 'cancel-enabled': <true>}>]"
  wait_for 10 device_process_gone "$LOGIN_SCREEN_PID" || true
  say "The screen loaded these pages and ended:"
  grep '^qml: ' "$DEVICE_LOGS/login-screen.log" | indent
  check "the main page is the method's PasswordPage.qml" \
    grep -q "^qml: main page: file://$LOGIN_QML_IMPORTS/ru/zyl/wicket/password/PasswordPage.qml" \
    "$DEVICE_LOGS/login-screen.log"
  check "the pre part shows the module's DefaultPrePage.qml" \
    grep -q "^qml: pre page: .*/ru/zyl/wicketclient/DefaultPrePage.qml" "$DEVICE_LOGS/login-screen.log"
  check "the main page is shown, with the button \"Cancel\"" \
    grep -q "^qml: main page shown: true - button: Cancel$" "$DEVICE_LOGS/login-screen.log"
}
