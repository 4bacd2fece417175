#!/usr/bin/env bash
# ./run.sh          install what is missing, build, then run the demonstration
# ./run.sh test     the same set-up, then every test
# ./run.sh package  the same set-up, then the Debian packages in build/packages/
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${KIV_BUILD_DIR:-build}
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev iproute2
          qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-tools-dev qt6-tools-dev-tools libgl-dev
          gettext python3 qt6-translations-l10n xvfb xauth imagemagick x11-utils ccache libcrypt-dev
          dpkg-dev file lintian desktop-file-utils appstream scdoc librsvg2-bin nlohmann-json3-dev)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "== installing: ${missing[*]}"
        as_root apt-get update
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# build [TARGET...]: everything, or only the targets named.
build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    local targets=()
    [ $# -gt 0 ] && targets=(--target "$@")
    cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
}

# The simulator in the background, with its state under the build folder, and
# the way to reach it, until the program itself exists.
start_simulator() {
    local bin="$BUILD_DIR/bin" state="$BUILD_DIR/sim-state"
    local sock="$state/control.sock" port=${KIV_SIM_PORT:-3000}
    mkdir -p "$state"
    if [ -S "$sock" ] && "$bin/kivnet-sim" ctl "$sock" quit >/dev/null 2>&1; then
        echo "== stopped the simulator that was running"
        sleep 1
    fi
    "$bin/kivnet-sim" --state-dir "$state" --tcp "$port" --bftcp $((port + 2)) --boards 200 --rate 2 \
        >"$state/sim.log" 2>&1 &
    local pid=$!
    for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.1; done
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "kivnet-sim did not start:" >&2
        cat "$state/sim.log" >&2
        exit 1
    fi
    local pw="$state/password.txt"
    (umask 077 && echo 708219 >"$pw")
    echo "== kivnet-sim runs (pid $pid): a controller with 200 boards and two random events a second"
    echo "   plain TCP 127.0.0.1:$port, enciphered TCP 127.0.0.1:$((port + 2)); state in $state"
    echo
    echo "== its status, through the link library and the engine (kivnet-cli status; the first units):"
    # 200 units would fill the terminal: the head of the table, and how many more.
    local status
    status=$("$bin/kivnet-cli" -tcpip "127.0.0.1:$port" --password-file "$pw" status) || true
    head -n 14 <<<"$status"
    local more=$(($(wc -l <<<"$status") - 14))
    if [ "$more" -gt 0 ]; then echo "   ... $more more units"; fi
    cat <<EOF

== try:
   $bin/kivnet-cli -tcpip 127.0.0.1:$port --password-file $pw watch
   $bin/kivnet-cli -bftcp 127.0.0.1:$((port + 2)) --password-file $pw clock
   $bin/kivnet-sim ctl $sock event alarm 3 line=2
   $bin/kivnet-sim ctl $sock help
   $bin/kci-demo                     (the kci functions and the frames they exchange)
== stop it with:
   $bin/kivnet-sim ctl $sock quit
EOF
}

# The program, logged on as the first default user, its connection set to the
# simulator's enciphered TCP port (the controller password is in the state
# folder). Without a display it runs under xvfb-run long enough to picture
# its windows and a connection.
start_program() {
    local bin="$BUILD_DIR/bin" state="$BUILD_DIR/sim-state" port=${KIV_SIM_PORT:-3000}
    local link="-bftcp127.0.0.1:$((port + 2))"
    echo
    if [ -n "${DISPLAY:-}" ]; then
        echo "== KivNetController, logged on as installatore, connected to the simulator"
        echo "   (leave the main window to reach the start window; \"Collega alla scheda\" and the"
        echo "   controller password $(cat "$state/password.txt") connect again)"
        "$bin/KivNetController" -usrinstallatore -pwrzum "$link" --demo-password-file="$state/password.txt" || true
    else
        echo "== no display (DISPLAY is not set): KivNetController runs under xvfb-run,"
        echo "   pictures its windows in Italian and English and a connection to the simulator:"
        KIV_TOUR_LINK="$link" KIV_TOUR_PASSWORD_FILE="$state/password.txt" tools/screenshots.sh || true
    fi
}

install_missing

case "${1:-}" in
test)
    build
    # On CI (a throwaway machine, as root) the packages are also installed
    # and removed with dpkg (test PackageInstallRemove); elsewhere that test
    # is skipped.
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then export KIV_PACKAGE_INSTALL_TEST=1; fi
    # One test a core; those that measure time or hold something fixed
    # carry RUN_SERIAL (or a RESOURCE_LOCK) and still run alone.
    # The ten-minute soak (label soak) runs on request: ctest -L soak.
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300 -j "$(nproc)" -LE soak
    ;;
package)
    build KivNetController kivnet-cli kivnet-sim KivPackagingFiles
    rm -f "$BUILD_DIR"/packages/*.deb
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BUILD_DIR/packages" >"$BUILD_DIR/cpack.log" 2>&1 \
        || { cat "$BUILD_DIR/cpack.log" >&2; exit 1; }
    echo "== Debian packages (install with: sudo apt install ./$BUILD_DIR/packages/*.deb):"
    for deb in "$BUILD_DIR"/packages/*.deb; do
        printf '   %s  %s KiB, installed %s KiB\n' "$deb" "$(($(stat -c %s "$deb") / 1024))" \
            "$(dpkg-deb -f "$deb" Installed-Size)"
    done
    ;;
"")
    # The demonstration needs the programs, not the tests and benchmarks.
    build KivNetController kivnet-cli kivnet-sim kci-demo kiv_tour
    start_simulator
    start_program
    ;;
*)
    echo "usage: $0 [test|package]" >&2
    exit 2
    ;;
esac
