#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 60).
#   scripts/fuzz.sh [SECONDS] [TARGET...]   targets: module midi mp3 wav other (default: all)
# Corpora grow in fuzz-out/corpus/<target>; crashes land in fuzz-out/findings/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=(module midi mp3 wav other)

"$root/scripts/setup.sh" clang libclang-rt-14-dev
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIRELUNE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target make_fuzz_seeds "${targets[@]/#/fuzz_}"

out="$root/fuzz-out"
"$build/fuzz/make_fuzz_seeds" "$out/seeds"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/findings/$t"
  echo "== fuzz_$t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/findings/$t/" \
    "$out/corpus/$t" "$out/seeds/$t" 2>&1 | tail -n 20
done
