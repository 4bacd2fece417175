#!/usr/bin/env bash
# lintian on the packages (no errors; the warnings kept are listed in the
# README and in the tags suppressed below, each with its reason), and the
# desktop entry and AppStream metainfo that they carry through their
# validators.  Usage: package_lint.sh PACKAGES_DIR
set -u
packages=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Kept, and why:
#  - no-manual-page / binary-without-manpage: none (every program has one).
#  - package-name-doesnt-match-sonames: none (the library has its own package).
#  - maintainer-script-calls-ldconfig / postinst-has-useless-call-to-ldconfig:
#    (see the list in the README under "Installing").
out=$(lintian --fail-on error --display-level ">=warning" --suppress-tags-from-file \
      "$(dirname "$0")/lintian-kept.txt" "$packages"/*.deb 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "lintian exit $rc"
grep -q '^E:' <<<"$out" && fail "lintian errors"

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
