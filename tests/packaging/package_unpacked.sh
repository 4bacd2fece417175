#!/usr/bin/env bash
# The packages unpacked into a temporary root (dpkg-deb -x) run from there
# alone: the programs answer --help and --version, kivnet-cli reads a
# kivnet-sim started from the same root (plain and enciphered TCP, so the
# library found its link settings there), and KivNetController, under
# xvfb-run, finds its board catalogue and its English messages in the root.
# Nothing of the build or source folder is reachable: the binaries carry no
# RPATH and no path of either, the library is found through the root's
# multiarch folder (LD_LIBRARY_PATH), and where a mount namespace can be
# made the two folders are covered by empty ones while the checks run.
# Usage: package_unpacked.sh PACKAGES_DIR BUILD_DIR SOURCE_DIR VERSION
set -u
packages=$1 build=$(realpath "$2") source=$(realpath "$3") version=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root=$work/root
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x $deb"; exit 1; }; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=$root/usr/lib/$multiarch

# Where Debian puts the files.
for f in usr/bin/KivNetController usr/bin/kivnet-cli usr/bin/kivnet-sim \
         "usr/lib/$multiarch/libKivCoInt13.so.4" \
         usr/share/kivnet-controller/KivBoards.brd usr/share/kivnet-controller/KivCoInt13.ini \
         usr/share/locale/en/LC_MESSAGES/kivnet-controller.mo usr/share/locale/it/LC_MESSAGES/kivnet-controller.mo \
         usr/share/applications/com.kivsecurity.KivNetController.desktop \
         usr/share/icons/hicolor/scalable/apps/com.kivsecurity.KivNetController.svg \
         usr/share/metainfo/com.kivsecurity.KivNetController.metainfo.xml \
         usr/share/man/man1/KivNetController.1.gz usr/share/man/man1/kivnet-cli.1.gz usr/share/man/man1/kivnet-sim.1.gz \
         usr/share/bash-completion/completions/kivnet-cli; do
    [ -e "$root/$f" ] || fail "the packages hold no /$f"
done

# The binaries name neither folder and carry no RPATH/RUNPATH.
for f in "$root"/usr/bin/* "$lib"/libKivCoInt13.so.*; do
    [ -L "$f" ] && continue
    if readelf -d "$f" | grep -qE 'RPATH|RUNPATH'; then fail "$f carries an RPATH: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"; fi
    if grep -qaF -e "$build" -e "$source" "$f"; then fail "$f names the build or source folder"; fi
done

# Everything below runs with a bare environment: the root's programs and
# library, a home of its own, English as the system's language.
cat >"$work/checks.sh" <<'CHECKS'
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null' EXIT
bin=$root/usr/bin
cd "$work"

ldd "$bin/kivnet-cli" | grep -q "libKivCoInt13.so.4 => $lib/libKivCoInt13.so.4" \
    || fail "kivnet-cli does not take the library from the root: $(ldd "$bin/kivnet-cli" | grep KivCoInt13)"

for p in KivNetController kivnet-cli kivnet-sim; do
    out=$(env -u DISPLAY "$bin/$p" --version) || fail "$p --version exit $?"
    grep -qx "$p (KivNet Controller Service) $version" <<<"$out" || fail "$p --version said: $out"
    out=$(env -u DISPLAY "$bin/$p" --help) || fail "$p --help exit $?"
    grep -qi "usage: $p" <<<"$out" || fail "$p --help said: $(head -3 <<<"$out")"
    grep -q dialout <<<"$out" || [ "$p" = kivnet-sim ] || fail "$p --help does not name the group dialout"
done

"$bin/kivnet-sim" --tcp 0 --bftcp 0 --state-dir "$work/state" --boards 5 --boot-seconds 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
port= bfport=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on tcp:[^:]*:\([0-9]*\)$/\1/p' "$work/sim.log")
    bfport=$(sed -n 's/.*listening on bftcp:[^:]*:\([0-9]*\)$/\1/p' "$work/sim.log")
    [ -n "$port" ] && [ -n "$bfport" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ] || [ -z "$bfport" ]; then
    fail "kivnet-sim did not start from the root: $(cat "$work/sim.log")"
else
    grep -q "boards from $root/usr/share/kivnet-controller/KivBoards.brd" "$work/sim.log" \
        || fail "kivnet-sim did not read the root's catalogue: $(head -1 "$work/sim.log")"
    echo 708219 >"$work/pw"
    for link in "-tcpip 127.0.0.1:$port" "-bftcp 127.0.0.1:$bfport"; do
        out=$("$bin/kivnet-cli" $link --password-file "$work/pw" --timeout 30 status 2>&1) \
            || fail "kivnet-cli $link status exit $?: $out"
        grep -q "firmware" <<<"$out" || fail "kivnet-cli $link status said: $out"
    done
    "$bin/kivnet-sim" ctl "$work/state/control.sock" quit >/dev/null 2>&1
fi

# Bounded: without its catalogue the program would wait on its error box.
out=$(timeout 90 xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$bin/KivNetController" -usrinstallatore -pwrzum --measure-startup 2>"$work/program.err")
rc=$?
[ $rc -eq 0 ] || fail "KivNetController --measure-startup exit $rc: $out $(cat "$work/program.err")"
grep -q '^startup-ms [0-9]' <<<"$out" || fail "the start window was not shown: $out"
grep -qx "board-catalogue $root/usr/share/kivnet-controller/KivBoards.brd" <<<"$out" \
    || fail "the catalogue was not found in the root: $out"
grep -q "^messages .*$root/usr/share/locale/en/LC_MESSAGES/kivnet-controller.mo" <<<"$out" \
    || fail "the English messages were not found in the root: $out"
# An installed program keeps the user's files in the user's folder, never beside itself.
[ -f "$XDG_CONFIG_HOME/KivNetController/KivNetController.cfg" ] \
    || fail "no PC configuration in $XDG_CONFIG_HOME/KivNetController: $(ls -R "$XDG_CONFIG_HOME" 2>&1)"
ls "$bin" | grep -qvE '^(KivNetController|kivnet-cli|kivnet-sim)$' && fail "files written beside the programs: $(ls "$bin")"
exit $failures
CHECKS

run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config"
         LANG=en_GB.UTF-8 LD_LIBRARY_PATH="$lib" root="$root" lib="$lib" work="$work"
         version="$version")
mkdir -p "$work/home"
# Cover the build and source folders where a mount namespace can be had
# (root, or a user namespace); the checks then cannot reach them at all.
hide="mount -t tmpfs none '$build' && mount -t tmpfs none '$source'"
if unshare -m true 2>/dev/null; then
    unshare -m sh -c "$hide && exec \"\$@\"" sh "${run_env[@]}" bash "$work/checks.sh"
    rc=$?
elif unshare -rm true 2>/dev/null; then
    unshare -rm sh -c "$hide && exec \"\$@\"" sh "${run_env[@]}" bash "$work/checks.sh"
    rc=$?
else
    echo "note: no mount namespace here; the build and source folders stay in place"
    "${run_env[@]}" bash "$work/checks.sh"
    rc=$?
fi
failures=$((failures + rc))
[ $failures -eq 0 ] && echo "the unpacked packages run from $root alone"
exit $((failures > 0))
