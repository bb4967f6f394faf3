#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite.
#   scripts/test.sh         the whole suite, plain build (what CI runs)
#   scripts/test.sh asan    the whole suite under AddressSanitizer + UBSan
#   scripts/test.sh tsan    engine and player tests under ThreadSanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-release}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$mode"

# Tests never touch a real sound card: SDL's dummy driver runs the callback in real time.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-xcb}
filter=()
case "$mode" in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp ;;
  tsan) export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp
        filter=(-L 'engine|player') ;;
esac

cd "$root/build/$mode"
run=(ctest --output-on-failure -j2 "${filter[@]}")
if [ -z "${DISPLAY:-}" ]; then
  # GL and window tests need an X server; give them a virtual one. -noreset: by default the server
  # resets whenever its last client leaves, and a test starting at that moment cannot connect.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}"
else
  "${run[@]}"
fi
