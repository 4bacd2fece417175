#!/usr/bin/env bash
# kivnet-cli and the controller's events: the commands that show no events
# leave them in the controller, and watch prints every event the controller
# let go, however it ends (--count, --seconds, SIGINT, SIGTERM).
. "$(dirname "$0")/sim_process.sh"

start_sim --boards 6 --boot-seconds 0 --learn-seconds 0.5 --firmware 3.0.6.0
counter() { ctl counters | sed -n "s/^$1=//p"; }
pending() { ctl status | sed -n 's/.*events-pending=\([0-9]*\).*/\1/p'; }
raise() {  # raise N events, neighbours unlike each other
    local i
    for i in $(seq 0 $(($1 - 1))); do
        ctl event alarm $((i % 6 + 1)) line=$((i / 6 % 4 + 1)) >/dev/null || fail "raise event $i"
    done
}
declare -a units
echo 708219 >"$work/pw"
cli() { "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 20 "$@"; }
events() { grep -c '"type":"event"' "$1"; }

# Commands that show no events leave them waiting.
raise 30
cli status >/dev/null || fail "status exit $?"
cli save-config "$work/a.cfg" >/dev/null || fail "save-config exit $?"
cli clock >/dev/null || fail "clock exit $?"
cli write-config "$work/a.cfg" --yes >/dev/null || fail "write-config exit $?"
[ "$(pending)" = 30 ] || fail "events waiting after status, save-config, clock, write-config: $(pending), want 30"
[ "$(counter events-delivered)" = 0 ] || fail "events acknowledged by commands that show none: $(counter events-delivered)"
[ "$(counter cmd-ReadEvent)" = "" ] || fail "events were read: $(counter cmd-ReadEvent)"

# --count N prints every event the controller let go, N or a few more.
cli watch --json --count 10 >"$work/w1" || fail "watch --count exit $?"
printed=$(events "$work/w1")
delivered=$(counter events-delivered)
[ "$printed" -ge 10 ] || fail "watch --count 10 printed $printed"
[ "$printed" = "$delivered" ] || fail "watch --count 10 printed $printed, the controller let go $delivered"

# --seconds takes the rest; together each event once.
cli watch --json --seconds 8 >"$work/w2" || fail "watch --seconds exit $?"
total=$((printed + $(events "$work/w2")))
[ "$total" = 30 ] || fail "two watches printed $total events, want 30"
[ "$(counter events-delivered)" = 30 ] || fail "acknowledged $(counter events-delivered), want 30"
[ "$(pending)" = 0 ] || fail "events left waiting: $(pending)"
# In the order raised: event i is on unit i % 6 + 1 (the first six name the
# units), line i / 6 % 4 + 1.
cat "$work/w1" "$work/w2" | grep '"type":"event"' | sed 's/.*"serial":"\([^"]*\)".*"line":\([0-9]*\).*/\1 \2/' >"$work/seq"
i=0
while read -r serial line; do
    [ $i -lt 6 ] && units[$i]=$serial
    [ "$serial" = "${units[$((i % 6))]}" ] && [ "$line" = $((i / 6 % 4 + 1)) ] ||
        { fail "event $i out of order: $serial line $line"; break; }
    i=$((i + 1))
done <"$work/seq"

# A signal ends watch as cleanly: what was let go is printed.
for sig in INT TERM; do
    before=$(counter events-delivered)
    raise 40
    "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 20 watch --json >"$work/w-$sig" &
    watch_pid=$!
    for _ in $(seq 100); do
        [ "$(counter events-delivered)" -ge $((before + 3)) ] && break
        sleep 0.1
    done
    kill -"$sig" "$watch_pid"
    wait "$watch_pid"; rc=$?
    [ $rc -eq 0 ] || fail "watch after SIG$sig exit $rc, want 0"
    [ "$(pending)" -gt 0 ] || fail "SIG$sig: nothing left waiting, the watch did not stop early"
    printed=$(events "$work/w-$sig")
    delivered=$(($(counter events-delivered) - before))
    [ "$delivered" -ge 3 ] || fail "SIG$sig: the watch fetched only $delivered events"
    [ "$printed" = "$delivered" ] || fail "SIG$sig: printed $printed, the controller let go $delivered"
    # Leave the queue empty for the next round.
    cli watch --json --seconds 12 >/dev/null
done

# A record answer of the wrong length is printed with its bytes and the
# events behind it follow; each line carries the time it was taken.
ctl fault badlength by=-1 cmd=0x9D count=1 >/dev/null
raise 3
cli watch --json --count 3 --seconds 15 >"$work/w-bad" || fail "watch with a malformed event exit $?"
grep -q '"type":"malformed","record":"event","time":"[0-9-]* [0-9:]*\.[0-9]\{3\}","length":14' "$work/w-bad" \
    || fail "the malformed event: $(cat "$work/w-bad")"
[ "$(events "$work/w-bad")" -ge 2 ] || fail "the events after the malformed one: $(cat "$work/w-bad")"
[ "$(pending)" = 0 ] || fail "the malformed event stalled the queue: $(pending) waiting"

# A stop signal ends kivnet-cli within a second, whatever the controller does.
ms_now() { echo $(($(date +%s%N) / 1000000)); }
stop_after() {  # NAME SIGNAL SECONDS-BEFORE-IT COMMAND...
    local name=$1 sig=$2 delay=$3; shift 3
    "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 30 "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$delay"
    local t0; t0=$(ms_now)
    kill -"$sig" "$pid"
    wait "$pid"
    local took=$(($(ms_now) - t0))
    echo "[ figures ] kivnet-cli $name: exit $took ms after SIG$sig"
    [ $took -le 1000 ] || fail "kivnet-cli $name took $took ms after SIG$sig"
}
ctl rate 20 >/dev/null
stop_after "watch, events coming" INT 2 watch --json
ctl rate 0 >/dev/null
cli watch --json --seconds 3 >/dev/null
( sleep 2; ctl silence 60 >/dev/null ) &
stop_after "watch, the controller gone silent" INT 3 watch --json
stop_after "status, a silent controller" TERM 2 status
ctl faults clear >/dev/null
ctl history fill 2000 >/dev/null
ctl fault silence secs=60 cmd=0x45 after=500 >/dev/null
stop_after "history, silent half way" INT 4 history "$work/stopped.kdl"
ctl counters | grep -q "^fault-silence=1" || fail "the history download did not reach the silence"
ctl faults clear >/dev/null

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    tail -20 "$work/sim.log"
    exit 1
fi
echo "all checks passed"
