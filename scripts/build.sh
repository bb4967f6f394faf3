#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   scripts/build.sh [FLAVOUR] [--program]
# FLAVOUR: release (default), asan (ASan+UBSan), tsan (ThreadSanitizer).
# --program: build the program alone. A build folder made this way leaves the tests and benchmarks
# out (and needs none of their packages) until a full build of the same flavour turns them on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DMIRELUNE_SANITIZE=address) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DMIRELUNE_SANITIZE=thread) ;;
  *) echo "unknown flavour: $flavour (release, asan, tsan)" >&2; exit 2 ;;
esac
build="$root/build/$flavour"
targets=()
if [ "${2:-}" = "--program" ]; then
  [ -f "$build/CMakeCache.txt" ] || args+=(-DMIRELUNE_TESTS=OFF)
  targets=(--target mirelune)
else
  args+=(-DMIRELUNE_TESTS=ON)
fi
cmake -S "$root" -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j2 "${targets[@]}"
