#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and UBSan into ./build-fuzz
# (or $VOXENDO_FUZZ_BUILD_DIR) and runs each one for SECONDS (default 20) over a copy of its
# seed corpus in fuzz/corpus/<target>/; the tree is never written to. Fails on the first
# target that finds a crash, a leak, undefined behaviour or a broken property; the input that
# did it is kept under the build dir and its path printed.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]      e.g. scripts/fuzz.sh 300 multipart
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VOXENDO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-20}
shift || true
"$root/scripts/deps.sh" fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -fsanitize=function is left out: clang 14 cannot emit its prologue data for coroutines
# ("Cannot represent a difference across sections").
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ] || ! grep -qF -- "$flags" "$build/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVOXENDO_FUZZ=ON -DVOXENDO_BUILD_TESTS=OFF -DVOXENDO_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
runs=$build/fuzz-runs
mkdir -p "$runs"
for target in "${targets[@]}"; do
  exe=$build/fuzz/fuzz_$target
  [ -x "$exe" ] || { echo "fuzz: no target $target" >&2; exit 2; }
  # The fuzzer adds what it finds to the first corpus directory: a scratch copy, never the tree.
  work=$(mktemp -d "$runs/$target.XXXXXX")
  cp -r "$root/fuzz/corpus/$target" "$work/corpus"
  echo "fuzz: $target for ${seconds}s"
  if ! (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" \
        >"$work/log" 2>&1); then
    tail -n 60 "$work/log" >&2
    echo "fuzz: $target FAILED; log and reproducer in $work" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)|cov: ' "$work/log" | tail -n 4
  rm -rf "$work"
done
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s each without a finding"
