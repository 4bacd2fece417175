#!/usr/bin/env bash
# kivnet-cli config: show, diff, export and import of configuration files;
# export then import gives the same bytes; refused texts write nothing.
. "$(dirname "$0")/sim_process.sh"

# A controller's own configuration: 200 boards, as the simulator makes them.
start_sim --boards 200 --boot-seconds 0 --learn-seconds 0.5
echo 708219 >"$work/pw"
"$CLI" -tcpip "127.0.0.1:$port" --password-file "$work/pw" --timeout 60 save-config "$work/ctrl.cfg" >/dev/null \
    || fail "save-config exit $?"
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; sim_pid=
cfg() { LANG=C "$CLI" config "$@"; }

cfg export "$work/ctrl.cfg" >"$work/ctrl.json" || fail "export exit $?"
cfg import "$work/ctrl.json" "$work/back.cfg" >/dev/null || fail "import exit $?"
cmp -s "$work/ctrl.cfg" "$work/back.cfg" || fail "export then import changed the bytes"
cfg diff "$work/ctrl.cfg" "$work/back.cfg" >"$work/out"; rc=$?
[ $rc -eq 0 ] || fail "diff of equal files exit $rc, want 0"
grep -qx "No changes" "$work/out" || fail "diff of equal files said: $(cat "$work/out")"
cfg export "$work/back.cfg" | cmp -s - "$work/ctrl.json" || fail "a second export differs from the first"
[ "$(grep -c '"serial":' "$work/ctrl.json")" -eq 200 ] || fail "export lists $(grep -c '"serial":' "$work/ctrl.json") devices"
grep -q '"password' "$work/ctrl.json" && fail "the export holds a password field"
cfg show --json "$work/ctrl.cfg" | cmp -s - "$work/ctrl.json" || fail "show --json is not the export"
out=$(cfg show "$work/ctrl.cfg") || fail "show exit $?"
grep -q "^devices: 200$" <<<"$out" || fail "show: $(head -5 <<<"$out")"

# A site written by hand: two boards, a siren, weather routing.
cat >"$work/site.json" <<'JSON'
{
  "format": "KivNetController configuration",
  "version": 1,
  "header": {"name": "Cantiere", "phone": "0301234567", "rings": 4, "modem_can_call": false, "modem_can_answer": true},
  "devices": [
    {"serial": "01.000.000.000.0AA", "type": 6, "name": "Meteo"},
    {"serial": "01.000.000.000.0AB", "type": 5, "name": "Rele"}
  ],
  "outputs": [
    {"owner": "01.000.000.000.0AB", "relay": 1, "name": "Sirena", "signals": [
      {"source": "01.000.000.000.0AA", "kind": "alarm", "line": 1, "level": 10},
      {"source": "map", "kind": "inputs", "inputs": [1, 2], "normally_open": [2]}
    ]}
  ],
  "weather": [{"producer": "01.000.000.000.0AA", "consumers": ["01.000.000.000.0AB"]}]
}
JSON
cfg import "$work/site.json" "$work/site.cfg" >/dev/null || fail "import of a handwritten site exit $?"
[ "$(stat -c %s "$work/site.cfg")" -eq 36781 ] || fail "site.cfg size"
out=$(cfg show "$work/site.cfg") || fail "show site exit $?"
grep -q 'Sirena' <<<"$out" && grep -q 'line 1, alarm, level 10' <<<"$out" || fail "show site: $out"
cfg export "$work/site.cfg" >"$work/site2.json" && cfg import "$work/site2.json" "$work/site2.cfg" >/dev/null \
    && cmp -s "$work/site.cfg" "$work/site2.cfg" || fail "the site does not come back the same"

# diff names what changed and exits 1.
sed 's/"Sirena"/"Campana"/; s/"level":10/"level":12/' "$work/site2.json" >"$work/site3.json"
cfg import "$work/site3.json" "$work/site3.cfg" >/dev/null || fail "import site3 exit $?"
cfg diff "$work/site.cfg" "$work/site3.cfg" >"$work/out"; rc=$?
[ $rc -eq 1 ] || fail "diff of different files exit $rc, want 1"
grep -q 'Output changed: \[--:01\] Rele - 01.000.000.000.0AB - "Campana"' "$work/out" || fail "diff: $(cat "$work/out")"
grep -q 'name: "Sirena" -> "Campana"' "$work/out" || fail "diff names no field: $(cat "$work/out")"
LANG=it_IT.UTF-8 "$CLI" config diff "$work/site.cfg" "$work/site3.cfg" | grep -q '^Uscita modificata' \
    || fail "Italian asked for, not given"
cfg diff "$work/site.cfg" "$work/missing.cfg" >/dev/null 2>&1; rc=$?
[ $rc -eq 5 ] || fail "diff of a missing file exit $rc, want 5"
echo "not a configuration" >"$work/junk.cfg"
cfg show "$work/junk.cfg" >/dev/null 2>"$work/err"; rc=$?
[ $rc -eq 5 ] && grep -q "Wrong file format" "$work/err" || fail "show of a text file exit $rc: $(cat "$work/err")"

# Refused texts: a message naming the field, exit 5, nothing written.
refuse() {  # expected message, then the sed edit of site.json
    local want=$1 edit=$2
    sed "$edit" "$work/site.json" >"$work/bad.json"
    rm -f "$work/bad.cfg"
    cfg import "$work/bad.json" "$work/bad.cfg" >/dev/null 2>"$work/err"; local rc=$?
    [ $rc -eq 5 ] || fail "import ($want) exit $rc, want 5"
    grep -qF "$want" "$work/err" || fail "import ($want) said: $(cat "$work/err")"
    [ -e "$work/bad.cfg" ] && fail "import ($want) wrote a file"
}
refuse 'devices[1].serial: 01.000.000.000.0AA is the serial number of devices[0] already' \
    's/0AB/0AA/g; s/"consumers": \["01.000.000.000.0AA"\]/"consumers": []/'
refuse 'devices[0].name: 12 bytes, the field holds 11' 's/"Meteo"/"MeteoMeteoXY"/'
refuse 'header.rings: out of range 0..255: 300' 's/"rings": 4/"rings": 300/'
refuse 'devices[1].type: expected a whole number' 's/"type": 5/"type": "5"/'
refuse 'outputs[0].owner: no device in use' 's/"owner": "01.000.000.000.0AB"/"owner": "01.000.000.000.0CC"/'
refuse 'not a JSON text' 's/"version": 1,/"version": 1/'
# A name that fills its 11 bytes is cut to 10, as the editor cuts it, and said.
sed 's/"Meteo"/"MeteoMeteoX"/' "$work/site.json" >"$work/long.json"
cfg import "$work/long.json" "$work/long.cfg" 2>"$work/err" >/dev/null || fail "import of an 11-byte name exit $?"
grep -qF 'devices[0].name: The name is longer than 10 characters and is cut' "$work/err" || fail "cut not told: $(cat "$work/err")"
cfg show "$work/long.cfg" | grep -q '"MeteoMeteo"' || fail "the name was not cut"
cfg import "$work/missing.json" "$work/bad.cfg" >/dev/null 2>&1; rc=$?
[ $rc -eq 5 ] && [ ! -e "$work/bad.cfg" ] || fail "import of a missing file exit $rc"
cfg frobnicate >/dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || fail "config with an unknown word exit $rc, want 1"

[ $failures -eq 0 ] && echo "config show, diff, export, import: all checks passed"
exit $((failures > 0))
