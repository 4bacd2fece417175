#!/usr/bin/env bash
# kivnet-cli end to end against a kivnet-sim process: every command, its
# output and its exit code.
. "$(dirname "$0")/sim_process.sh"

start_sim --boards 8 --boot-seconds 0 --learn-seconds 0.5 --firmware 3.0.6.0

echo 708219 >"$work/pw"
echo wrong >"$work/badpw"
cli() { "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 20 "$@"; }

out=$(cli status) || fail "status exit $?"
grep -q "firmware 3.0.6.0" <<<"$out" || fail "status shows no firmware: $out"
[ "$(grep -c '^ *[0-9]' <<<"$out")" -eq 9 ] || fail "status lists the controller and 8 units: $out"

"$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/badpw" --timeout 20 status >/dev/null 2>&1
rc=$?; [ $rc -eq 3 ] || fail "wrong password exit $rc, want 3"

"$CLI" -tcpip "127.0.0.1:1" --password-file "$work/pw" --timeout 5 status >/dev/null 2>&1
rc=$?; [ $rc -eq 2 ] || fail "unreachable controller exit $rc, want 2"

"$CLI" -tcpip "127.0.0.1:$port" --password secret status >/dev/null 2>&1
rc=$?; [ $rc -eq 1 ] || fail "password on the command line must be refused, exit $rc"

cli save-config "$work/a.cfg" >/dev/null || fail "save-config exit $?"
[ "$(stat -c %s "$work/a.cfg")" -eq 36781 ] || fail "saved file size"

cli save-config "$work/no-such-folder/a.cfg" >/dev/null 2>&1
rc=$?; [ $rc -eq 5 ] || fail "save-config into a missing folder exit $rc, want 5"
echo "not a configuration" >"$work/junk.cfg"
cli write-config "$work/junk.cfg" --yes >/dev/null 2>&1
rc=$?; [ $rc -eq 5 ] || fail "write-config of a file that is no configuration exit $rc, want 5"
# A file that cannot be read is named as such, before any connection.
for c in write-config firmware; do
    err=$("$CLI" -tcpip 127.0.0.1:1 --password-file "$work/pw" $c "$work/missing.file" 2>&1 >/dev/null)
    rc=$?; [ $rc -eq 5 ] || fail "$c of a missing file exit $rc, want 5"
    grep -q "cannot read $work/missing.file" <<<"$err" || fail "$c of a missing file said: $err"
done

out=$(cli write-config "$work/a.cfg" --yes) || fail "write-config of the same file exit $?"
grep -q "No changes" <<<"$out" || fail "unchanged file: $out"

# Rename the controller in the file (name at file offset 4 + 34) and write it.
printf 'EditedName\0' | dd of="$work/a.cfg" bs=1 seek=38 conv=notrunc status=none
out=$(echo n | cli write-config "$work/a.cfg"); rc=$?
[ $rc -eq 6 ] || fail "declined write exit $rc, want 6"
grep -q "Controller settings changed: EditedName" <<<"$out" || fail "the change list names the header: $out"
out=$(cli write-config "$work/a.cfg" --yes) || fail "write-config exit $?: $out"
ctl config | grep -q 'name="EditedName"' || fail "the simulator did not store the written name"

cli clock --set now >/dev/null || fail "clock --set exit $?"
before=$(date +%s)
out=$(cli clock) || fail "clock exit $?"
after=$(date +%s)
read_at=$(date -d "$out" +%s 2>/dev/null || echo 0)
[ "$read_at" -ge $((before - 1)) ] && [ "$read_at" -le $((after + 1)) ] \
    || fail "clock reads $out, this computer $(date -d "@$before" '+%F %T') to $(date -d "@$after" '+%F %T')"

# Every clock read is lost: the operation fails, the link itself was fine.
ctl fault drop cmd=0x4A count=0 >/dev/null
cli clock >/dev/null 2>&1
rc=$?; [ $rc -eq 4 ] || fail "clock without answers exit $rc, want 4"
ctl faults clear >/dev/null

cli acquire >/dev/null || fail "acquire exit $?"

( sleep 2; ctl event alarm 2 line=3 >/dev/null; ctl event tamper 1 >/dev/null ) &
raiser=$!
# The two configuration writes above left two change messages waiting: 2 + 2 lines.
out=$(cli watch --json --count 4 --seconds 20) || fail "watch exit $?"
[ "$(grep -c '"type":"event"' <<<"$out")" -eq 2 ] || fail "watch printed: $out"
grep -q '"kind":"alarm","line":3' <<<"$out" || fail "alarm on line 3 missing: $out"
wait "$raiser"

# Names in the controller's code page (1252) come out in UTF-8; control
# bytes never reach the terminal.
ctl name 1 43697474E0303030 >/dev/null || fail "name 1"           # Città000
ctl name 0 43656E7472616C65E8 >/dev/null || fail "name 0"         # Centraleè
ctl name 2 411B5B324A0742 >/dev/null || fail "name 2"             # A ESC [2J BEL B
out=$(cli status) || fail "status with 8-bit names exit $?"
grep -q "Città000" <<<"$out" || fail "a 1252 name in UTF-8: $out"
grep -q 'name "Centraleè"' <<<"$out" || fail "the controller's name in UTF-8: $out"
grep -qF 'A\x1b[2J\x07B' <<<"$out" || fail "control bytes shown as \\xNN: $out"
! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' <<<"$out" || fail "a control byte reached the output"

# A header counting more devices than a network holds: a protocol error that
# names the count; nothing is learned, nothing saved.
ctl header-devices 250 >/dev/null || fail "header-devices"
err=$("$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 6 save-config "$work/big.cfg" 2>&1 >/dev/null)
rc=$?; [ $rc -eq 3 ] || fail "a header with 250 devices exit $rc, want 3: $err"
grep -q "reports 250 devices" <<<"$err" || fail "the count is named: $err"
[ ! -e "$work/big.cfg" ] || fail "a configuration of 250 devices was saved"
ctl header-devices off >/dev/null

# Every device answer crossed (the answer meant for the request before): the
# network is learned whole, each board once, and the fault is told.
ctl fault crossed cmd=0x5D count=0 >/dev/null || fail "fault crossed"
out=$(cli status 2>"$work/crossed.err") || fail "status with crossed answers exit $?: $(cat "$work/crossed.err")"
[ "$(grep -c '^ *[1-8]  ' <<<"$out")" -eq 8 ] || fail "8 units with crossed answers: $out"
[ "$(awk '$1 ~ /^[1-8]$/ {print $2}' <<<"$out" | sort -u | wc -l)" -eq 8 ] || fail "a board held twice: $out"
grep -q "answer meant for the request before" "$work/crossed.err" || fail "crossed answers not told: $(cat "$work/crossed.err")"
ctl faults clear >/dev/null
# A controller that holds two boards with one serial number: the network is
# refused with the serial number named.
dup=$(awk '$1 == "3" {print $2}' <<<"$out")
own=$(awk '$1 == "7" {print $2}' <<<"$out")
ctl device-serial 7 "$dup" >/dev/null || fail "device-serial"
err=$("$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 6 status 2>&1 >/dev/null)
rc=$?; [ $rc -eq 3 ] || fail "two boards with one serial number exit $rc, want 3: $err"
grep -q "serial number $dup; the network is not taken" <<<"$err" || fail "the serial number is named: $err"
ctl device-serial 7 "$own" >/dev/null

# The serial kinds: a second simulator on pseudo-terminals, reached through
# a COM mapping in a configuration folder of this test's own.
"$SIM" --state-dir "$work/state2" --no-control --tcp 0 --serial-line --modem --boards 3 \
    --boot-seconds 0 >"$work/sim2.log" 2>&1 &
sim2_pid=$!
for _ in $(seq 50); do grep -q 'modem:/dev' "$work/sim2.log" && break; sleep 0.1; done
grep -q 'modem:/dev' "$work/sim2.log" || { echo "FAIL: the serial simulator did not start:"; cat "$work/sim2.log"; exit 1; }
serial_path=$(sed -n 's/.*listening on serial:\(.*\)$/\1/p' "$work/sim2.log")
modem_path=$(sed -n 's/.*listening on modem:\(.*\)$/\1/p' "$work/sim2.log")
mkdir -p "$work/xdg/KivNetController"
printf 'COM41=%s\nCOM42=%s\n' "$serial_path" "$modem_path" >"$work/xdg/KivNetController/ports.conf"
out=$(XDG_CONFIG_HOME="$work/xdg" "$CLI" --com 41 --password-file "$work/pw" --timeout 30 status) \
    || fail "status over the serial line exit $?: $out"
[ "$(grep -c '^ *[0-9]' <<<"$out")" -eq 4 ] || fail "serial status lists the controller and 3 units: $out"
out=$(XDG_CONFIG_HOME="$work/xdg" "$CLI" --online --com 42 --phone 0301234567 --password-file "$work/pw" clock) \
    || fail "clock over the modem exit $?: $out"
kill "$sim2_pid" 2>/dev/null; wait "$sim2_pid" 2>/dev/null

checks=$(($(grep -c '|| fail "' "$0") - 1))  # less this line
echo "$((checks - failures)) passed, $failures failed"
[ $failures -eq 0 ]
