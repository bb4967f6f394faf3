#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release (default), asan (ASan+UBSan), tsan (ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DMIRELUNE_SANITIZE=address) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DMIRELUNE_SANITIZE=thread) ;;
  *) echo "unknown flavour: $flavour (release, asan, tsan)" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$flavour" "${args[@]}" >/dev/null
cmake --build "$root/build/$flavour" -j2
