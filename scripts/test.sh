#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside private headless sessions: first
# the X11 suite (Xvfb + window manager, D-Bus, unlocked GNOME Keyring, PulseAudio with a virtual
# microphone), then the Wayland tests in a headless sway, KWin and mutter session each (the ctest
# labels wayland-sway, wayland-kwin and wayland-mutter say which tests run where).
# Extra arguments go to every ctest run, e.g. scripts/test.sh -R whisper -V
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOXENDO_BUILD_DIR:-$root/build}
"$root/scripts/deps.sh" test
"$root/scripts/build.sh"
cd "$build"

in_ci() { case "${CI:-}" in "" | 0 | false | FALSE) return 1 ;; *) return 0 ;; esac; }
count_tests() { ctest -N "$@" | sed -n 's/^Total Tests: //p'; }

rc=0
"$root/scripts/test-session.sh" ctest --output-on-failure --timeout 300 -LE '^wayland-' "$@" || rc=1

for session in sway kwin mutter; do
  label="^wayland-$session\$"
  [ "$(count_tests -L "$label" "$@")" != 0 ] || continue
  echo "== Wayland tests in a headless $session session"
  src=0
  VOXENDO_TEST_SESSION=$session "$root/scripts/test-session.sh" \
    ctest --output-on-failure --timeout 300 -L "$label" "$@" || src=$?
  if [ "$src" = 3 ] && ! in_ci; then
    echo "== skipped the $session tests: the session's packages are missing (see above)" >&2
  elif [ "$src" != 0 ]; then
    rc=1
  fi
done
exit "$rc"
