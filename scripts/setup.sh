#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Mirelune needs that are missing (scripts/packages.txt).
#   scripts/setup.sh [--program] [PACKAGE...]
# --program: only what building and running the program needs (the part above [tests]);
# otherwise everything, tests and benchmarks included. Extra PACKAGEs are installed as well.
# Skips apt-get entirely when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
section='!/^\[tests\]$/'
if [ "${1:-}" = "--program" ]; then
  section='/^\[tests\]$/ { exit } { print }'
  shift
fi
mapfile -t pkgs < <(grep -v '^#' "$here/packages.txt" | grep -v '^$' | awk "$section")
[ "$#" -gt 0 ] && pkgs+=("$@")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
