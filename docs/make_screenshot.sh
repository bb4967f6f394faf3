#!/usr/bin/env bash
# Remakes docs/screenshot.png and docs/screenshot-musical.png: the real program, started as
# `mirelune demo.mod` on a virtual X server, playing a module generated here (docs/demo_module.cpp),
# captured while the waterfall moves, first on the linear frequency axis and then, after the key L,
# on the musical one. Sound goes to SDL's dummy driver, which plays in real time into nothing; the
# settings file (which remembers the axis) is a throwaway one.
#   docs/make_screenshot.sh [PROGRAM [OUTPUT_DIR]]
# PROGRAM defaults to build/release/src/app/mirelune (built first); OUTPUT_DIR to docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program xvfb xauth xdotool imagemagick
program=${1:-}
outputDir=${2:-$root/docs}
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
program=$1 module=$2 linear=$3 musical=$4 seconds=$5
XDG_CONFIG_HOME=$(dirname "$linear")/config SDL_AUDIODRIVER=dummy "$program" "$module" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Mirelune$' | head -n 1)
sleep "$seconds"
kill -0 "$pid"  # still running: the capture shows it playing, not a crash's leftovers
import -window "$window" "$linear"
xdotool windowfocus "$window"
sleep 0.3
xdotool key l
sleep 2  # the whole history redrawn on the musical axis
kill -0 "$pid"
import -window "$window" "$musical"
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/capture.sh" "$program" "$work/demo.mod" \
  "$work/linear.png" "$work/musical.png" "$playSeconds"
mkdir -p "$outputDir"
# No timestamps or other per-run chunks in the PNG, so a remake only differs where the picture does.
convert "$work/linear.png" -strip "$outputDir/screenshot.png"
convert "$work/musical.png" -strip "$outputDir/screenshot-musical.png"
echo "wrote $outputDir/screenshot.png and $outputDir/screenshot-musical.png"
