#!/usr/bin/env bash
# Builds the Debian package build/package/mirelune_<version>_<arch>.deb from the program alone,
# with Debian's optimisation and hardening flags, then checks it: lintian (fails on errors), and
# desktop-file-validate and appstreamcli on the files inside it.
#   scripts/package.sh
# Install it with: sudo apt-get install ./build/package/mirelune_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# dpkg-dev: dpkg-shlibdeps (Depends from the linked libraries) and dpkg-buildflags.
"$root/scripts/setup.sh" --program dpkg-dev lintian desktop-file-utils appstream
build="$root/build/package"

cd "$root"  # dpkg-buildflags maps this folder to "." in the debug paths
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DMIRELUNE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/mirelune_${version}_$(dpkg --print-architecture).deb"
rm -f "$build"/mirelune_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "cpack did not make $deb" >&2; exit 1; }

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Recommends

check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
dpkg-deb --extract "$deb" "$check"
echo "== desktop-file-validate, appstreamcli validate"
desktop-file-validate "$check"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$check"/usr/share/metainfo/*.metainfo.xml
echo "== lintian"
# Errors fail the script; the warnings left are listed in the README's packaging notes.
lintian --info "$deb"
echo "lintian: no errors"
