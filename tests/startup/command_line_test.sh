#!/usr/bin/env bash
# `ketran-monitor --port PATH --connect` connects without a click: the
# simulated meter sees the probe, the identification and the channel count
# read. A wrong option is refused with exit code 1; --help names the program
# on its usage line.
set -u
monitor=$1
sim=$2
work=$(mktemp -d)
link="$work/tty"
"$sim" --link "$link" --log "$work/log" >"$work/sim.out" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q ready "$work/sim.out" && break; sleep 0.05; done
fail=0
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 4 "$monitor" --port "$link" --baud 19200 --address 1 --connect \
   >/dev/null 2>"$work/err")
rc=$?
[ $rc -eq 124 ] || { echo "FAIL the program ended with $rc:"; cat "$work/err"; fail=1; }
grep -q '"fc":3,"addr":0,' "$work/log" || { echo "FAIL no probe of 400001 reached the meter"; fail=1; }
grep -q '"fc":17' "$work/log" || { echo "FAIL no identification reached the meter"; fail=1; }
grep -q '"fc":4,"addr":26,' "$work/log" || { echo "FAIL the channel count was not read"; fail=1; }
"$monitor" --help >"$work/help" 2>&1
rc=$?
{ [ $rc -eq 0 ] && grep -q '^Usage: ketran-monitor \[options\]' "$work/help" && ! grep -q 'executable_name' "$work/help"; } ||
  { echo "FAIL --help (exit $rc):"; head -3 "$work/help"; fail=1; }
"$monitor" --no-such-option >/dev/null 2>&1
rc=$?
[ $rc -eq 1 ] || { echo "FAIL a wrong option ended with $rc"; fail=1; }
[ $fail -eq 0 ] && echo "command line: connect at start and option errors passed"
exit $fail
