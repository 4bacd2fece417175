#!/usr/bin/env bash
# Installs the packages with dpkg -i, runs kivnet-cli --help from /usr/bin,
# and removes them with dpkg -r. It changes the machine, so it runs only
# where that is wanted and safe: as root, with KIV_PACKAGE_INSTALL_TEST=1
# (./run.sh test sets it on CI, a throwaway machine), and when neither the
# packages nor a kivnet-cli in /usr/bin are there already. Otherwise it is
# skipped (exit 77).  Usage: package_install.sh PACKAGES_DIR
set -u
packages=$1
skip() { echo "skipped: $*"; exit 77; }
[ "${KIV_PACKAGE_INSTALL_TEST:-0}" = 1 ] || skip "KIV_PACKAGE_INSTALL_TEST is not 1 (./run.sh test sets it on CI)"
[ "$(id -u)" -eq 0 ] || skip "not root"
[ -e /usr/bin/kivnet-cli ] && skip "/usr/bin/kivnet-cli is there already"
names=()
for deb in "$packages"/*.deb; do names+=("$(dpkg-deb -f "$deb" Package)"); done
for n in "${names[@]}"; do
    dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q 'installed' && skip "$n is installed already"
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
dpkg -i "$packages"/*.deb || fail "dpkg -i exit $?"
if [ -x /usr/bin/kivnet-cli ]; then
    out=$(cd / && env -i PATH=/usr/bin:/bin kivnet-cli --help) || fail "kivnet-cli --help exit $?"
    grep -q "usage: kivnet-cli" <<<"$out" || fail "kivnet-cli --help said: $(head -3 <<<"$out")"
    out=$(cd / && env -i PATH=/usr/bin:/bin kivnet-cli --version) || fail "kivnet-cli --version exit $?"
    echo "$out"
    if command -v man >/dev/null; then
        [ "$(man -w kivnet-cli)" = /usr/share/man/man1/kivnet-cli.1.gz ] || fail "man -w kivnet-cli: $(man -w kivnet-cli 2>&1)"
    fi
else
    fail "no /usr/bin/kivnet-cli after dpkg -i"
fi
dpkg -r "${names[@]}" || fail "dpkg -r exit $?"
[ -e /usr/bin/kivnet-cli ] && fail "/usr/bin/kivnet-cli is still there after dpkg -r"
for n in "${names[@]}"; do
    dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q 'install ok installed' && fail "$n is still installed"
done
exit $((failures > 0))
