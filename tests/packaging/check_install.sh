#!/bin/sh
# Installs the build into a scratch root as a package would (prefix /usr) and checks that every
# file lands where desktops look for it, and that the desktop database built from that root names
# the application for a tracker module, as a file manager's "Open with" asks it.
#   check_install.sh CMAKE BUILD_DIR APP_ID
set -eu
cmake=$1 build=$2 id=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null
usr=$root/usr
test -x "$usr/bin/mirelune" || fail "no program in bin"
for file in "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg" \
    "share/metainfo/$id.metainfo.xml" share/doc/mirelune/copyright; do
  test -f "$usr/$file" || fail "missing $file"
done
for file in share/man/man1/mirelune.1.gz share/doc/mirelune/changelog.gz; do
  gzip -t "$usr/$file" 2>/dev/null || fail "missing or not gzip: $file"
done

command -v update-desktop-database >/dev/null || fail "install desktop-file-utils for this test"
update-desktop-database "$usr/share/applications"
grep -q "^audio/x-mod=.*$id\.desktop" "$usr/share/applications/mimeinfo.cache" ||
  fail "the desktop database does not name $id for audio/x-mod"
