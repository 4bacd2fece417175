#!/usr/bin/env bash
# ./run.sh        install what is missing, build, then run the demonstration
# ./run.sh test   the same set-up, then every test
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${KIV_BUILD_DIR:-build}
PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev iproute2)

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

build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$BUILD_DIR" -j "$(nproc)"
}

install_missing
build

case "${1:-}" in
test)
    # Timing tests measure waits of the link: run them one at a time.
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 300
    ;;
"")
    "$BUILD_DIR/bin/kci-demo"
    ;;
*)
    echo "usage: $0 [test]" >&2
    exit 2
    ;;
esac
