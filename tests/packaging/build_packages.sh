#!/usr/bin/env bash
# Builds the Debian packages of a built tree into OUT (emptied first), as
# ./run.sh package does.  Usage: build_packages.sh BUILD_DIR OUT
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
ls "$out"/*.deb
