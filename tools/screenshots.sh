#!/usr/bin/env bash
# Pictures of the program's windows (logon, start, connection, options,
# information, service program paths, serial port, password change; the
# history download, history viewer and firmware upload against a simulator
# inside the tour) in Italian and in English, saved as PNG files under
# build/screenshots/ (or the folder given), by the one tour program. With KIV_TOUR_PASSWORD_FILE the
# program also connects with KIV_TOUR_LINK (default -tcpip127.0.0.1: plain
# TCP to port 3000, the simulator of ./run.sh) and pictures the monitoring
# window on its network: device tree and event log, dashboard, bit-error chart.
# The configuration editor is pictured on a full network: its pages, the
# outputs tree opened down to the signals, and its dialogs.
# Without a display the program runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KIV_BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots}
LINK=${KIV_TOUR_LINK:--tcpip127.0.0.1}
# The program's start-up with the tour in the user's place (tools/tour).
PROGRAM="$BUILD_DIR/bin/kiv_tour"
[ -x "$PROGRAM" ] || { echo "no $PROGRAM: build it first (./run.sh)" >&2; exit 1; }

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# The tour switches languages: keep that choice out of the user's own settings.
export XDG_CONFIG_HOME="$OUT/settings"
# Qt wants a private runtime folder; without one it complains on every start.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$OUT/runtime"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
args=(-usrinstallatore -pwrzum "$LINK" "--screenshots=$OUT")
if [ -n "${KIV_TOUR_PASSWORD_FILE:-}" ]; then
    args+=("--tour-password-file=$KIV_TOUR_PASSWORD_FILE")
fi

if [ -n "${DISPLAY:-}" ]; then
    timeout 420 "$PROGRAM" "${args[@]}"
else
    timeout 420 xvfb-run -a -s "-screen 0 1280x1024x24" "$PROGRAM" "${args[@]}"
fi

