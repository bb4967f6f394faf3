#!/bin/sh
# Renders a man page the way man(1) does for an 80-column terminal and fails on any groff warning
# (unknown macro, bad escape, a line that cannot be broken): what lintian would report.
set -eu
page=$1
command -v groff >/dev/null || { echo "install groff-base for this test" >&2; exit 1; }
warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 -rLL=80n "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi
