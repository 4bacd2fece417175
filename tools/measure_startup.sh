#!/usr/bin/env bash
# Start-up time and idle memory of KivNetController, under one X server
# (xvfb-run when there is no display):
#   - milliseconds from process start to the start window shown and its user
#     check done, five runs, median (the program's --measure-startup);
#   - resident memory of the program idle at its start window.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KIV_BUILD_DIR:-build}
PROGRAM="$(pwd)/$BUILD_DIR/bin/KivNetController"
RUNS=${RUNS:-5}
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build it first" >&2; exit 1; }

measure() {
    local times=()
    "$PROGRAM" -usrinstallatore -pwrzum --measure-startup >/dev/null 2>&1 || true  # warm-up
    for _ in $(seq "$RUNS"); do
        times+=("$("$PROGRAM" -usrinstallatore -pwrzum --measure-startup 2>/dev/null | awk '/^startup-ms/ {print $2}')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{v[NR]=$1} END {printf "start window shown: median %s ms of %d runs (min %s, max %s)\n", v[int((NR+1)/2)], NR, v[1], v[NR]}'
    "$PROGRAM" -usrinstallatore -pwrzum >/dev/null 2>&1 &
    local pid=$!
    sleep 3
    awk '/^VmRSS/ {printf "idle at the start window: resident memory %.1f MiB\n", $2 / 1024}' "/proc/$pid/status"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}

if [ -n "${DISPLAY:-}" ]; then
    measure
else
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0"
fi
