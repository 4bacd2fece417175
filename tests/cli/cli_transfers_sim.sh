#!/usr/bin/env bash
# kivnet-cli history and firmware against a kivnet-sim process: the file
# written byte for byte, the questions, the exit codes, the restart.
. "$(dirname "$0")/sim_process.sh"

start_sim --boards 4 --boot-seconds 0 --learn-seconds 0.5 --restart-seconds 1
echo 708219 >"$work/pw"
cli() { "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 20 "$@"; }

# History: known records in, the same bytes after the 176-byte header out.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
ctl history clear >/dev/null
ctl history add 1000 250 1 >/dev/null
ctl history add 2000 0 2 050000000000010324000000000000 >/dev/null
printf "$(le32 1000)\\xfa\\x00\\x01\\x01$(le32 2000)\\x00\\x00\\x10\\x02\\x05\\x00\\x00\\x00\\x00\\x00\\x01\\x03\\x24\\x00\\x00\\x00\\x00\\x00\\x00" >"$work/want.dat"
out=$(cli history "$work/h.kdl" --note "prova") || fail "history exit $?: $out"
[ "$(stat -c %s "$work/h.kdl")" -eq $((176 + 31)) ] || fail "history file size $(stat -c %s "$work/h.kdl")"
tail -c +177 "$work/h.kdl" | cmp -s - "$work/want.dat" || fail "history records differ from those made"
[ "$(head -c 5 "$work/h.kdl" | od -An -tx1 | tr -d ' ')" = "1a02421a03" ] || fail "history file magic and version"
[ "$(dd if="$work/h.kdl" bs=1 skip=24 count=6 status=none | od -An -c | tr -s ' ')" = " 005 p r o v a" ] \
    || fail "history note"
out=$(echo n | cli history "$work/h2.kdl" --clear); rc=$?
[ $rc -eq 6 ] || fail "declined clear exit $rc, want 6"
ctl history | grep -q "records=2 " || fail "history cleared without a yes"
out=$(cli history "$work/h3.kdl" --clear --yes) || fail "history --clear exit $?: $out"
ctl history | grep -q "records=0 " || fail "history not cleared: $(ctl history)"
[ "$(stat -c %s "$work/h3.kdl")" -eq 207 ] || fail "history before clearing"

# A download that ends before what the controller counted is saved and
# reported with both numbers and its own exit code, and nothing is cleared.
ctl history clear >/dev/null
ctl history add 1000 250 1 >/dev/null
ctl history raw 0102 >/dev/null
ctl history add 3000 0 1 >/dev/null
out=$(cli history "$work/h4.kdl" --clear --yes 2>&1); rc=$?
[ $rc -eq 7 ] || fail "incomplete history exit $rc, want 7: $out"
grep -q "history incomplete: 8 bytes of records received, the controller reported 18 bytes" <<<"$out" \
    || fail "incomplete history message: $out"
grep -q "not cleared" <<<"$out" || fail "incomplete history: no word on the clear: $out"
ctl history | grep -q "records=3 " || fail "an incomplete download cleared the history: $(ctl history)"
[ "$(stat -c %s "$work/h4.kdl")" -eq $((176 + 8)) ] || fail "incomplete history file size"
"$CLI" --help | grep -q "^  6 the user declined   7 history incomplete" || fail "exit code 7 in --help"
# The end of the history answered with fewer bytes than a header.
ctl history clear >/dev/null
ctl history add 1000 250 1 >/dev/null
ctl history end 0 >/dev/null
out=$(cli history "$work/h5.kdl" 2>&1) || fail "history ended by an empty answer exit $?: $out"
[ "$(stat -c %s "$work/h5.kdl")" -eq $((176 + 8)) ] || fail "history ended by an empty answer: file size"
ctl history end 7 >/dev/null

# Firmware: an image announcing 3.0.8.0, refused when its checksum is off, then uploaded.
{ printf 'KIVNET-FW 3.0.8.0\n'; for i in $(seq 0 299); do printf "\\x$(printf %02x $((i * 7 & 255)))"; done; } >"$work/img"
sum=0; for b in $(od -An -tu1 -v "$work/img"); do sum=$((sum + b)); done
frw() {  # header length, checksum
    { printf "$(le32 $((0x1A5A011A)))$(le32 "$1")"; head -c 8 /dev/zero; printf "$(le32 3)"; head -c 68 /dev/zero
      printf "$(le32 "$2")"; cat "$work/img"; }
}
frw 92 $((sum + 1)) >"$work/bad.frw"
out=$(cli firmware "$work/bad.frw" --yes 2>&1); rc=$?
[ $rc -eq 5 ] || fail "bad checksum exit $rc, want 5: $out"
grep -q "Errore di checksum" <<<"$out" || fail "bad checksum message: $out"
frw 92 "$sum" >"$work/fw.frw"
out=$(echo n | cli firmware "$work/fw.frw"); rc=$?
[ $rc -eq 6 ] || fail "declined firmware exit $rc, want 6"
out=$(cli firmware "$work/fw.frw" --yes) || fail "firmware exit $?: $out"
grep -q "firmware 3.0.8.0" <<<"$out" || fail "firmware: $out"
ctl version | grep -q "3.0.8.0" || fail "the simulator runs $(ctl version)"

[ $failures -eq 0 ] && echo "history and firmware: all checks passed"
exit $((failures > 0))
