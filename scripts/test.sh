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
# Runs ctest with the given arguments, under a virtual X server when there is no display.
run_tests() {
  if [ -z "${DISPLAY:-}" ]; then
    # GL and window tests need an X server; give them a virtual one. -noreset: by default the server
    # resets whenever its last client leaves, and a test starting at that moment cannot connect.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure "$@"
  else
    ctest --output-on-failure "$@"
  fi
}

# The numbers of the tests that failed only because LeakSanitizer's own tracer crashed at exit
# ("Tracer caught signal 11", after the test had passed: a known fault of the sanitizer's
# stop-the-world with many threads, seen here once in a full run of the suite), or nothing when
# any failure is of another kind.
tracer_crashes_only() {
  local temporary=Testing/Temporary
  awk -v failed="$temporary/LastTestsFailed.log" '
    / Testing: / { name = substr($0, index($0, " Testing: ") + 10) }
    /LeakSanitizer has encountered a fatal error/ { crashed[name] = 1 }
    END {
      while ((getline line < failed) > 0) {
        number = substr(line, 1, index(line, ":") - 1)
        if (!(substr(line, index(line, ":") + 1) in crashed)) exit 1
        list = list "," number
      }
      print list
    }' "$temporary/LastTest.log"
}

status=0
run_tests -j2 "${filter[@]}" || status=$?
if [ "$status" -ne 0 ] && [ "$mode" = asan ] && again=$(tracer_crashes_only) && [ -n "$again" ]; then
  echo "LeakSanitizer's tracer crashed at exit in test(s) ${again#,}: running them once more"
  status=0
  run_tests -I "0,0,0$again" || status=$?
fi
exit "$status"
