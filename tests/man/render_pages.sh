#!/bin/sh
# Renders every manual page in the given folder as man-db does (the checks Debian's
# lintian makes) and fails on any warning from man or groff. Without man the test is
# skipped (status 77): man-db and groff-base bring it.
set -u
dir=$1
if ! command -v man >/dev/null 2>&1; then
  echo "man is not installed (Debian: apt-get install man-db groff-base)"
  exit 77
fi
status=0
for page in "$dir"/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || warnings="$warnings (man failed)"
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
exit $status
