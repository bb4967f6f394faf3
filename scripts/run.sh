#!/usr/bin/env bash
# Installs what the program needs, builds the program alone, and starts Mirelune.
#   scripts/run.sh [FILE]   FILE, if given, is opened and played at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --program
"$root/scripts/build.sh" release --program
exec "$root/build/release/src/app/mirelune" "$@"
