#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 60).
#   scripts/fuzz.sh [SECONDS] [TARGET...]   targets: module midi mp3 wav ogg other (default: all)
# Corpora grow in fuzz-out/corpus/<target>; crashes, leaks and slow inputs land in
# fuzz-out/findings/<target>; every run appends its figures (CPU seconds, executions, coverage) to
# fuzz-out/runs.tsv. A finding worth keeping goes to fuzz/regressions/<target>/, which the
# hardening tests replay in the ordinary build.
# FUZZ_TIMEOUT (wall-clock seconds, default 5) is the per-input limit. The instrumented build runs
# slower than a release build (large allocations especially: ASan maps and poisons them), and a
# shared machine slows it further, so every timeout or slow unit is timed again in the plain build
# with build/<flavour>/fuzz/fuzz_replay_<target> FILE before it counts as a hang.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=(module midi mp3 wav ogg other)
timeout=${FUZZ_TIMEOUT:-5}

"$root/scripts/setup.sh" clang libclang-rt-14-dev
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIRELUNE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target make_fuzz_seeds "${targets[@]/#/fuzz_}"

out="$root/fuzz-out"
"$build/fuzz/make_fuzz_seeds" "$out/seeds"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
[ -f "$out/runs.tsv" ] || printf 'date\ttarget\twall_s\tcpu_s\texecs\tcov\tft\tcorpus\tslowest_s\n' \
  >"$out/runs.tsv"
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  regressions=()
  [ -d "$root/fuzz/regressions/$t" ] && regressions=("$root/fuzz/regressions/$t")
  log="$out/findings/$t/last-run.log"
  echo "== fuzz_$t for ${seconds}s"
  status=0
  /usr/bin/time -f '%e %U %S' -o "$out/time.$t" \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
    -max_len=65536 -report_slow_units=1 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t/" "$out/corpus/$t" "$out/seeds/$t" "${regressions[@]}" \
    >"$log" 2>&1 || status=$?
  tail -n 12 "$log"
  read -r wall user sys < <(tail -n 1 "$out/time.$t")  # after "Command exited ..." if it failed
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  execs=$(grep -oP 'number_of_executed_units: *\K[0-9]+' "$log" || echo "?")
  cov=$(grep -oP 'cov: \K[0-9]+' <<<"$last" || echo "?")
  ft=$(grep -oP 'ft: \K[0-9]+' <<<"$last" || echo "?")
  corp=$(grep -oP 'corp: \K[0-9]+' <<<"$last" || echo "?")
  slowest=$(grep -oP 'slowest_unit_time_sec: *\K[0-9]+' "$log" || echo "?")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.0f", u + s }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -Is)" "$t" "$wall" "$cpu" "$execs" "$cov" \
    "$ft" "$corp" "$slowest" >>"$out/runs.tsv"
  [ "$status" -eq 0 ] || echo "!! fuzz_$t stopped with status $status: see $log and $out/findings/$t"
done
column -t "$out/runs.tsv" | tail -n $((${#targets[@]} + 1))
