#!/usr/bin/env bash
# kivnet-cli's audit trail: every write to the controller leaves one entry in
# the user's own audit file (mode 0600): time, user, controller, action,
# result, and for a configuration its change list. A file that cannot be
# written is told once and does not fail the action.
. "$(dirname "$0")/sim_process.sh"

start_sim --boards 4 --boot-seconds 0 --learn-seconds 0.5 --restart-seconds 1
echo 708219 >"$work/pw"
cli() { LANG=C "$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 20 "$@"; }
audit="$XDG_DATA_HOME/KivNetController/audit.log"
serial=$(cli status | sed -n 's/.*serial \([0-9A-F.]*\) .*/\1/p')
[ -n "$serial" ] || fail "status shows no serial number"
me=$(id -un)
entry() { grep -c "^[0-9-]* [0-9:]* [-+][0-9]*	$me	$serial	$1	$2\$" "$audit"; }

cli save-config "$work/a.cfg" >/dev/null || fail "save-config exit $?"
[ -e "$audit" ] && fail "reading wrote to the audit trail"
cli write-config "$work/a.cfg" --yes >/dev/null || fail "write-config of the same file exit $?"
[ "$(entry write-config ok)" -eq 1 ] || fail "no write-config entry: $(cat "$audit")"
grep -q "^	No changes$" "$audit" || fail "the entry holds no change list: $(cat "$audit")"
[ "$(stat -c %a "$audit")" = 600 ] || fail "audit file mode $(stat -c %a "$audit")"
[ "$(stat -c %a "$(dirname "$audit")")" = 700 ] || fail "audit folder mode"

printf 'Cantiere\0' | dd of="$work/a.cfg" bs=1 seek=38 conv=notrunc status=none
cli write-config "$work/a.cfg" --yes >/dev/null || fail "write-config exit $?"
grep -q '^	  name: ".*" -> "Cantiere"$' "$audit" || fail "the change list of the second write: $(cat "$audit")"

cli clock --set now >/dev/null || fail "clock --set exit $?"
[ "$(entry set-clock ok)" -eq 1 ] || fail "no set-clock entry"
cli acquire >/dev/null || fail "acquire exit $?"
[ "$(entry acquire ok)" -eq 1 ] || fail "no acquire entry"
cli history "$work/h.kdl" --clear --yes >/dev/null || fail "history --clear exit $?"
[ "$(entry clear-history ok)" -eq 1 ] || fail "no clear-history entry"

# A failed write is written down as failed.
ctl fault drop cmd=0x44 count=0 >/dev/null
cli clock --set now >/dev/null 2>&1
rc=$?; [ $rc -eq 4 ] || fail "clock --set without answers exit $rc, want 4"
ctl faults clear >/dev/null
[ "$(entry set-clock failed)" -eq 1 ] || fail "no failed set-clock entry: $(cat "$audit")"

# Firmware, as the transfers test builds an image.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
{ printf 'KIVNET-FW 3.0.8.0\n'; for i in $(seq 0 99); do printf "\\x$(printf %02x $((i * 7 & 255)))"; done; } >"$work/img"
sum=0; for b in $(od -An -tu1 -v "$work/img"); do sum=$((sum + b)); done
{ printf "$(le32 $((0x1A5A011A)))$(le32 92)"; head -c 8 /dev/zero; printf "$(le32 3)"; head -c 68 /dev/zero
  printf "$(le32 "$sum")"; cat "$work/img"; } >"$work/fw.frw"
cli firmware "$work/fw.frw" --yes >/dev/null || fail "firmware exit $?"
[ "$(entry firmware ok)" -eq 1 ] || fail "no firmware entry: $(cat "$audit")"

# Every line is an entry or a detail of one; the password never appears.
bad=$(grep -cv -e "^[0-9-]* [0-9:]* [-+][0-9]*	" -e "^	" "$audit")
[ "$bad" -eq 0 ] || fail "$bad lines of the audit file are neither entries nor details"
grep -q 708219 "$audit" && fail "the password is in the audit file"

# An audit file that cannot be written: said once, the action still done.
blocked="$work/blocked"
echo "a file where the folder should be" >"$blocked"
err=$(XDG_DATA_HOME="$blocked" cli clock --set now 2>&1 >/dev/null) || fail "clock --set with a blocked audit file exit $?"
[ "$(grep -c "audit trail" <<<"$err")" -eq 1 ] || fail "the blocked audit file was told: $err"

[ $failures -eq 0 ] && echo "audit trail: all checks passed"
exit $((failures > 0))
