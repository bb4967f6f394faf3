#!/usr/bin/env bash
# Remakes docs/screenshot.png: the real program, started as `mirelune demo.mod` on a virtual X
# server, playing a module generated here (docs/demo_module.cpp), captured while the waterfall
# moves. Sound goes to SDL's dummy driver, which plays in real time into nothing.
#   docs/make_screenshot.sh [PROGRAM [OUTPUT]]
# PROGRAM defaults to build/release/src/app/mirelune (built first); OUTPUT to docs/screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program xvfb xauth xdotool imagemagick
program=${1:-}
output=${2:-$root/docs/screenshot.png}
if [ -z "$program" ]; then
  "$root/scripts/build.sh" release --program
  program=$root/build/release/src/app/mirelune
fi
playSeconds=6  # long enough for every instrument to have played and the history to be full

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -o "$work/demo_module" "$root/docs/demo_module.cpp"
"$work/demo_module" "$work/demo.mod"

cat >"$work/capture.sh" <<'INNER'
set -euo pipefail
program=$1 module=$2 output=$3 seconds=$4
SDL_AUDIODRIVER=dummy "$program" "$module" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Mirelune$' | head -n 1)
sleep "$seconds"
kill -0 "$pid"  # still running: the capture shows it playing, not a crash's leftovers
import -window "$window" "$output"
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/capture.sh" "$program" "$work/demo.mod" \
  "$work/shot.png" "$playSeconds"
mkdir -p "$(dirname "$output")"
# No timestamps or other per-run chunks in the PNG, so a remake only differs where the picture does.
convert "$work/shot.png" -strip "$output"
echo "wrote $output"
