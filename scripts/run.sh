#!/usr/bin/env bash
# Installs what is missing, builds, and starts Mirelune.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/src/app/mirelune"
