# Sourced by the kivnet-cli scripts: a scratch folder, the failure count, and a
# kivnet-sim process on a port of its own choosing, stopped when the script ends.
# Usage: CLI=$1 SIM=$2, then start_sim [simulator options]; sets port, defines ctl.
set -u
CLI=$1
SIM=$2
work=$(mktemp -d)
# The audit trail of the writes goes to the scratch folder, not the user's own.
export XDG_DATA_HOME="$work/data"
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ctl() { "$SIM" ctl "$work/state/control.sock" "$@"; }

# Port 0: the simulator takes a free one and names it in its log ("listening
# on tcp:HOST:PORT"), so runs side by side never collide. The script stops at
# once when the simulator did not start.
start_sim() {
    "$SIM" --tcp 0 --state-dir "$work/state" "$@" >"$work/sim.log" 2>&1 &
    sim_pid=$!
    port=
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on tcp:[^:]*:\([0-9]*\)$/\1/p' "$work/sim.log")
        [ -n "$port" ] && [ -S "$work/state/control.sock" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$port" ] || [ ! -S "$work/state/control.sock" ]; then
        echo "FAIL: the simulator did not start:"
        cat "$work/sim.log"
        exit 1
    fi
}
