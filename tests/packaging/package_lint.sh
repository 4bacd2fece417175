#!/usr/bin/env bash
# lintian on the packages: no errors and no warnings (its remarks of level
# info are printed and allowed); the desktop entry and the AppStream
# metainfo that they carry through their validators.
# Usage: package_lint.sh PACKAGES_DIR
set -u
packages=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(lintian --fail-on error,warning --display-level ">=info" "$packages"/*.deb 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "lintian exit $rc"
grep -qE '^(E|W):' <<<"$out" && fail "lintian errors or warnings"

for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
desktop=$(find "$work/root/usr/share/applications" -name '*.desktop')
[ -n "$desktop" ] || fail "no desktop entry"
for d in $desktop; do
    out=$(desktop-file-validate "$d" 2>&1) || fail "desktop-file-validate $d exit $?"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
done
metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml')
[ -n "$metainfo" ] || fail "no AppStream metainfo"
for m in $metainfo; do
    appstreamcli validate --no-net --explain "$m" || fail "appstreamcli validate $m"
done
exit $((failures > 0))
