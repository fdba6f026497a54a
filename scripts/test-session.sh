#!/usr/bin/env bash
# Runs one command inside a private, headless desktop session and tears it down afterwards:
#   - a fresh HOME and XDG_RUNTIME_DIR (settings, keyring and recordings never touch the real ones)
#   - a D-Bus session bus (dbus-run-session) with an unlocked GNOME Keyring (Secret Service)
#   - Xvfb with openbox (no key bindings, so Alt+Space is free), xcompmgr and a tray (trayer)
#   - PulseAudio with a null sink "vsink" and a virtual microphone "vmic" that hears it
#   - the AT-SPI accessibility bus, for UI automation
#   - with VOXENDO_TEST_SESSION=sway|kwin|mutter, also that Wayland compositor, headless, on the
#     same bus (kwin and mutter with their xdg-desktop-portal backend and only that backend)
#
# Usage: [VOXENDO_TEST_SESSION=sway|kwin|mutter] scripts/test-session.sh COMMAND [ARGS...]
# Exit status: the command's. Every process started here is stopped by its own PID, also when
# the command fails or the script is interrupted.
#
# Exported for the tests:
#   LANGUAGE=en, LC_ALL=C.UTF-8 (the tests check the English texts, whatever the machine's locale),
#   VOXENDO_TEST_SESSION=1, DISPLAY, VOXENDO_TEST_SINK=vsink, VOXENDO_TEST_SOURCE=vmic,
#   VOXENDO_TEST_KEYRING=1, VOXENDO_TEST_ATSPI=1, VOXENDO_SESSION_DIR (scratch space, removed afterwards)
#   VOXENDO_TEST_PULSE_RESTART: a script that kills the session's PulseAudio (SIGKILL, as in a
#     crash) and starts it again with the same setup, returning once the microphone delivers.
#     "stop" or "start" as its argument does only that half.
#   In a Wayland session also: VOXENDO_TEST_WAYLAND=<sway|kwin|mutter>, WAYLAND_DISPLAY,
#     XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP, QT_QPA_PLATFORM=wayland, GDK_BACKEND=wayland
#     (DISPLAY stays set: the X11 parts keep running beside the compositor); sway: SWAYSOCK.
# Exit status 3: the Wayland session asked for is missing a package (the message names it).
set -euo pipefail

# The session and everything in it speak English, so every test sees the English texts.
export LANGUAGE=en LC_ALL=C.UTF-8

log() { echo "[test-session] $*" >&2; }

wait_for() { # wait_for SECONDS DESCRIPTION COMMAND...
  local secs=$1 what=$2
  shift 2
  local deadline=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      log "timed out waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}

mic_ready() {
  local n
  n=$(timeout 5 parec -d vmic --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 |
    head -c 1600 | wc -c) || true
  [ "$n" = 1600 ]
}

# PulseAudio runs under a supervisor (a child of the session) that starts it again whenever it
# ends, unless $tmp/pulse.hold exists; so a test can kill it and every process is still reaped
# by this session. $tmp/pulse.pid names the server of the moment.
pulse_supervise() {
  local pa keepalive
  while [ ! -e "$tmp/pulse.quit" ]; do
    if [ -e "$tmp/pulse.hold" ]; then
      sleep 0.05
      continue
    fi
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --file="$tmp/session.pa" \
      --log-target=file:"$tmp/pa.log" </dev/null >/dev/null 2>&1 &
    pa=$!
    echo "$pa" >"$tmp/pulse.pid"
    keepalive=
    if wait_for 30 "pulseaudio" pactl info; then
      # Without a steady writer the idle null sink wakes only every ~2 s and first data is late.
      pacat --playback --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 -d vsink \
        /dev/zero </dev/null >/dev/null 2>&1 &
      keepalive=$!
    fi
    wait "$pa" 2>/dev/null || true
    rm -f "$tmp/pulse.pid"
    if [ -n "$keepalive" ]; then
      kill "$keepalive" 2>/dev/null || true
      wait "$keepalive" 2>/dev/null || true
    fi
  done
}

pulse_kill() { # pulse_kill SIGNAL: ends the server of the moment and waits until it is reaped
  local pid
  pid=$(cat "$tmp/pulse.pid" 2>/dev/null) || return 0
  kill "-$1" "$pid" 2>/dev/null || true
  while [ "$(cat "$tmp/pulse.pid" 2>/dev/null)" = "$pid" ]; do sleep 0.02; done
}

if [ "${1:-}" = "--pulse-control" ] && [ -n "${VOXENDO_SESSION_DIR:-}" ]; then
  tmp=$VOXENDO_SESSION_DIR
  case "${2:-restart}" in
    stop) touch "$tmp/pulse.hold"; pulse_kill KILL ;;
    start) rm -f "$tmp/pulse.hold"; wait_for 30 "the virtual microphone" mic_ready ;;
    restart) pulse_kill KILL; wait_for 30 "the virtual microphone" mic_ready ;;
    *) echo "usage: \$VOXENDO_TEST_PULSE_RESTART [stop|start|restart]" >&2; exit 2 ;;
  esac
  exit
fi

# ---- Wayland compositors (headless, no Xwayland) ----
wayland_missing() { # wayland_missing ROUTE: prints "package|what" for each missing piece
  local route=$1
  need_cmd() { command -v "$1" >/dev/null 2>&1 || echo "$2|the command $1"; }
  need_file() { [ -e "$1" ] || echo "$2|$1"; }
  case $route in
    sway)
      need_cmd sway sway
      [ "$(id -u)" != 0 ] || need_cmd setpriv util-linux ;;
    kwin)
      need_cmd kwin_wayland kwin-wayland
      need_file /usr/libexec/xdg-desktop-portal xdg-desktop-portal
      need_file "$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde 2>/dev/null | head -n1 || true)" xdg-desktop-portal-kde
      # xdg-desktop-portal-kde is a Qt 5 program and aborts without the Qt 5 Wayland plugin.
      need_file "$(ls /usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so 2>/dev/null | head -n1 || true)" qtwayland5
      need_cmd dbus-update-activation-environment dbus-bin ;;
    mutter)
      need_cmd mutter mutter
      need_file /usr/libexec/xdg-desktop-portal xdg-desktop-portal
      need_file /usr/libexec/xdg-desktop-portal-gnome xdg-desktop-portal-gnome
      need_cmd dbus-update-activation-environment dbus-bin ;;
  esac
}

has_bus_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# Children of the session see the compositor; the compositor itself and the portal backends are
# started without DISPLAY so that none of them picks the X server instead.
wayland_env() {
  export XDG_SESSION_TYPE=wayland QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP \
    XDG_SESSION_TYPE QT_QPA_PLATFORM GDK_BACKEND HOME XDG_CONFIG_HOME XDG_DATA_HOME \
    XDG_CACHE_HOME ${KDE_FULL_SESSION:+KDE_FULL_SESSION KDE_SESSION_VERSION} \
    >>"$tmp/dbus-env.log" 2>&1 || log "could not update the bus's activation environment"
}

# xdg-desktop-portal reads every *.portal file it finds and would start the gtk and gnome backends
# under KDE too; it gets a directory with the route's file only.
start_portal_frontend() { # start_portal_frontend PORTAL_FILE
  mkdir -p "$tmp/portals"
  cp "/usr/share/xdg-desktop-portal/portals/$1" "$tmp/portals/"
  env -u DISPLAY XDG_DESKTOP_PORTAL_DIR="$tmp/portals" /usr/libexec/xdg-desktop-portal -v \
    >"$tmp/xdp.log" 2>&1 &
  pids+=($!)
  wait_for 30 "xdg-desktop-portal" has_bus_name org.freedesktop.portal.Desktop
}

start_sway() {
  # sway refuses to run as root: then it runs as nobody, in a runtime dir of its own, and its
  # socket is linked into ours.
  local sway_dir="$tmp/sway" as=() wl
  mkdir -p "$sway_dir"
  chmod 700 "$sway_dir"
  cat >"$sway_dir/config" <<SWAY
xwayland disable
output HEADLESS-1 resolution 1280x800 position 0 0
focus_follows_mouse no
default_border none
SWAY
  if [ "$(id -u)" = 0 ]; then
    chmod 711 "$tmp"
    chown -R 65534:65534 "$sway_dir"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  "${as[@]}" env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$sway_dir" HOME="$sway_dir" \
    XDG_CONFIG_HOME="$sway_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 sway -c "$sway_dir/config" >"$tmp/sway.log" 2>&1 &
  pids+=($!)
  sway_up() {
    wl=$(ls "$sway_dir" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -n1)
    [ -n "$wl" ] && ls "$sway_dir"/sway-ipc.*.sock >/dev/null 2>&1
  }
  wait_for 30 "sway" sway_up || { tail -n 15 "$tmp/sway.log" >&2; return 1; }
  wl=$(ls "$sway_dir" | grep -E '^wayland-[0-9]+$' | head -n1)
  ln -s "$sway_dir/$wl" "$XDG_RUNTIME_DIR/$wl"
  export WAYLAND_DISPLAY=$wl XDG_CURRENT_DESKTOP=sway
  SWAYSOCK=$(ls "$sway_dir"/sway-ipc.*.sock | head -n1)
  export SWAYSOCK
  wayland_env
}

start_kwin() {
  export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  # kwin_wayland carries a file capability that a container's bounding set may lack ("Operation
  # not permitted"); a copy has none.
  mkdir -p "$tmp/bin"
  cp "$(command -v kwin_wayland)" "$tmp/bin/kwin_wayland"
  # Tests inject keys through KWin's fake input and take screenshots over D-Bus; both are
  # reserved to authorised programs, so the test session lifts those checks. Screenshots need
  # OpenGL compositing (Mesa's software renderer here): KWin 5.27 has none with QPainter.
  env -u DISPLAY KWIN_COMPOSE=O2 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    "$tmp/bin/kwin_wayland" --virtual --width 1280 --height 800 \
    --socket wayland-kde --no-lockscreen >"$tmp/kwin.log" 2>&1 &
  local kwin=$!
  pids+=("$kwin")
  # kglobalaccel runs inside KWin: waiting for it keeps the bus from activating a second one.
  kwin_up() {
    kill -0 "$kwin" && test -S "$XDG_RUNTIME_DIR/wayland-kde" && has_bus_name org.kde.KWin &&
      has_bus_name org.kde.kglobalaccel
  }
  wait_for 60 "KWin" kwin_up || { tail -n 15 "$tmp/kwin.log" >&2; return 1; }
  export WAYLAND_DISPLAY=wayland-kde
  wayland_env
  env -u DISPLAY "$(ls /usr/lib/*/libexec/xdg-desktop-portal-kde | head -n1)" >"$tmp/xdp-kde.log" 2>&1 &
  pids+=($!)
  wait_for 30 "xdg-desktop-portal-kde" has_bus_name org.freedesktop.impl.portal.desktop.kde ||
    { tail -n 15 "$tmp/xdp-kde.log" >&2; return 1; }
  start_portal_frontend kde.portal
}

start_mutter() {
  export XDG_CURRENT_DESKTOP=GNOME
  env -u DISPLAY mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 \
    --wayland-display wayland-gnome >"$tmp/mutter.log" 2>&1 &
  local m=$!
  pids+=("$m")
  mutter_up() {
    kill -0 "$m" && test -S "$XDG_RUNTIME_DIR/wayland-gnome" && has_bus_name org.gnome.Mutter.RemoteDesktop
  }
  wait_for 60 "mutter" mutter_up || { tail -n 15 "$tmp/mutter.log" >&2; return 1; }
  export WAYLAND_DISPLAY=wayland-gnome
  wayland_env
  env -u DISPLAY /usr/libexec/xdg-desktop-portal-gnome >"$tmp/xdp-gnome.log" 2>&1 &
  pids+=($!)
  wait_for 30 "xdg-desktop-portal-gnome" has_bus_name org.freedesktop.impl.portal.desktop.gnome ||
    { tail -n 15 "$tmp/xdp-gnome.log" >&2; return 1; }
  start_portal_frontend gnome.portal
}

if [ -z "${VOXENDO_SESSION_INNER:-}" ]; then
  [ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
  wayland=
  case "${VOXENDO_TEST_SESSION:-}" in
    sway | kwin | mutter) wayland=$VOXENDO_TEST_SESSION ;;
    "" | 1) ;;
    *) echo "VOXENDO_TEST_SESSION must be sway, kwin or mutter (or unset for X11 only)" >&2; exit 2 ;;
  esac
  if [ -n "$wayland" ]; then
    missing=$(wayland_missing "$wayland")
    if [ -n "$missing" ]; then
      log "the $wayland session needs: $(cut -d'|' -f2 <<<"$missing" | paste -sd, -)"
      log "  install: apt-get install --no-install-recommends $(cut -d'|' -f1 <<<"$missing" | sort -u | paste -sd' ' -)"
      exit 3
    fi
  fi
  tmp=$(mktemp -d /tmp/voxendo-session.XXXXXX)
  mkdir -p "$tmp/home" "$tmp/run"
  chmod 700 "$tmp/run"
  export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run"
  export XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
  export XDG_CACHE_HOME="$tmp/home/.cache"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER GNOME_KEYRING_CONTROL
  unset XDG_CURRENT_DESKTOP XDG_SESSION_TYPE QT_QPA_PLATFORM GDK_BACKEND SWAYSOCK KDE_FULL_SESSION
  export VOXENDO_SESSION_INNER=1 VOXENDO_SESSION_DIR="$tmp" VOXENDO_SESSION_WAYLAND="$wayland"
  rc=0
  dbus-run-session -- "$0" "$@" || rc=$?
  if [ "$rc" -ne 0 ] && [ -s "$tmp/pa.log" ] && [ -n "${VOXENDO_SESSION_VERBOSE:-}" ]; then
    tail -n 20 "$tmp/pa.log" >&2
  fi
  # Services the bus activated for the compositor's session (they inherited its activation
  # environment) may outlive the bus for a moment: they are found by that environment.
  if [ -n "$wayland" ]; then
    for f in $(env -i /bin/sh -c 'exec grep -lsF "XDG_RUNTIME_DIR=$0/run" /proc/[0-9]*/environ' "$tmp" || true); do
      p=${f#/proc/}
      p=${p%/environ}
      [ "$p" != $$ ] && kill "$p" 2>/dev/null || true
    done
  fi
  rm -rf "$tmp"
  exit "$rc"
fi

# ---- inside the session bus ----
tmp=$VOXENDO_SESSION_DIR
pids=()
pulse_supervisor=

stop_pid() { # TERM, and KILL if it is still there after 10 s (sway can hang on its way out)
  local n=0
  kill "$1" 2>/dev/null || return 0
  while kill -0 "$1" 2>/dev/null && [ $n -lt 200 ]; do
    # A reaped child is gone for kill -0, a zombie is not: reap it first.
    if ! ps -p "$1" -o stat= 2>/dev/null | grep -qv Z; then break; fi
    sleep 0.05
    n=$((n + 1))
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

cleanup() {
  local i
  # Newest first, each waited for, so no client outlives the server it talks to.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if [ "${pids[i]}" = "$pulse_supervisor" ]; then
      touch "$tmp/pulse.quit"
      rm -f "$tmp/pulse.hold"
      pulse_kill TERM
    fi
    stop_pid "${pids[i]}"
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1. Secret Service. Started before DISPLAY exists so that it never shows an unlock prompt.
printf 'test' >"$tmp/keyring-password"
gnome-keyring-daemon --foreground --unlock --components=secrets \
  <"$tmp/keyring-password" >"$tmp/keyring.log" 2>&1 &
pids+=($!)
secrets_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
    grep -q '"org.freedesktop.secrets"'
}
wait_for 30 "gnome-keyring" secrets_up
export VOXENDO_TEST_KEYRING=1

# 2. PulseAudio with a virtual microphone.
cat >"$tmp/session.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=vsink rate=16000 channels=1 sink_properties=device.description=VirtualSpeaker
load-module module-remap-source master=vsink.monitor source_name=vmic source_properties=device.description=VirtualMic
set-default-sink vsink
set-default-source vmic
PA
pulse_supervise &
pulse_supervisor=$!
pids+=("$pulse_supervisor")
wait_for 30 "the virtual microphone" mic_ready
export VOXENDO_TEST_SINK=vsink VOXENDO_TEST_SOURCE=vmic
printf '#!/bin/sh\nexec "%s" --pulse-control "$@"\n' "$(readlink -f "$0")" >"$tmp/pulse-restart"
chmod +x "$tmp/pulse-restart"
export VOXENDO_TEST_PULSE_RESTART="$tmp/pulse-restart"

# 3. X11: Xvfb chooses a free display itself (abstract sockets make guessing collide).
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
wait_for 30 "Xvfb" test -s "$tmp/display"
export DISPLAY=":$(head -n1 "$tmp/display")"
wait_for 30 "the X display" xdpyinfo
# openbox without key bindings: its default binds Alt+Space, the default dictation shortcut.
sed '/<keyboard>/,/<\/keyboard>/c <keyboard></keyboard>' /etc/xdg/openbox/rc.xml >"$tmp/openbox-rc.xml"
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
for attempt in 1 2 3; do
  openbox --sm-disable --config-file "$tmp/openbox-rc.xml" >>"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  pids+=("$wm_pid")
  wait_for 20 "openbox" wm_up && break
  log "openbox did not come up (attempt $attempt): $(tail -n 5 "$tmp/openbox.log")"
  kill "$wm_pid" 2>/dev/null || true
  [ "$attempt" = 3 ] && exit 1
done
xcompmgr >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false \
  >/dev/null 2>&1 &
pids+=($!)

# 4. The accessibility bus (AT-SPI), for tests that drive the windows as assistive technology
# does. Started after Xvfb so that it also announces itself on the root window.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$tmp/at-spi.log" 2>&1 &
pids+=($!)
# Asks for the name's owner rather than calling it: a call would start a second launcher by
# D-Bus activation while ours is still coming up.
a11y_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus | grep -q 'boolean true'
}
wait_for 30 "the accessibility bus" a11y_up
export VOXENDO_TEST_ATSPI=1

# 5. The Wayland compositor asked for, if any, beside the X server.
case "${VOXENDO_SESSION_WAYLAND:-}" in
  sway) start_sway ;;
  kwin) start_kwin ;;
  mutter) start_mutter ;;
esac
if [ -n "${VOXENDO_SESSION_WAYLAND:-}" ]; then
  export VOXENDO_TEST_WAYLAND=$VOXENDO_SESSION_WAYLAND
fi
unset VOXENDO_SESSION_WAYLAND

export VOXENDO_TEST_SESSION=1
rc=0
"$@" || rc=$?
exit "$rc"
