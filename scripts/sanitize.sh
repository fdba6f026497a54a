#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer + UndefinedBehaviorSanitizer into ./build-asan
# (or $VOXENDO_ASAN_BUILD_DIR) and runs the whole test suite in the headless session.
# Extra arguments go to ctest, e.g. scripts/sanitize.sh -R authsession
# Any sanitizer report fails the test that triggered it. Suppressions live in tests/sanitizers/
# and name third-party frames only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOXENDO_ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/deps.sh" test

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVOXENDO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

supp=$root/tests/sanitizers
# strict_string_checks stays off: libxkbcommon-x11 strndup()s names that are not NUL-terminated,
# which is legal and would fail every X11 test.
# Leak stacks are unwound in full (slower) so that suppressions can name a deep third-party frame.
# Qt, GLib and the sound server keep process-lifetime caches that are never freed; those are
# suppressed by their own frames in lsan.supp. Everything else is reported and fails the test.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:check_initialization_order=1:fast_unwind_on_malloc=0:suppressions=$supp/asan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
cd "$build"
exec "$root/scripts/test-session.sh" ctest --output-on-failure --timeout 1200 "$@"
