#!/usr/bin/env bash
# The window's close button pressed while the window waits on the meter: the
# program on an X server of its own (Xvfb), against the simulated meter at
# 1200 bit/s, "Прочитать параметры" pressed once the link is open, then the
# window manager's close request (WM_DELETE_WINDOW) sent to the window while
# the read goes on. The close is made once the read is over: the program ends
# by itself, exit code 0.
#   close_during_wait_test.sh MONITOR SIM DRIVER CLOSE_REQUEST
set -u
monitor=$1
sim=$2
driver=$3
close_request=$4
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
requests() { grep -c '"fc":' "$work/log" 2>/dev/null || echo 0; }

Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x1000x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL Xvfb did not start"; exit 1; }
display=$(head -1 "$work/display")
for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=":$display"

"$sim" --freeze --line-baud 1200 --link "$work/tty" --log "$work/log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/sim.out" && break; sleep 0.05; done

# The preloaded driver is not built with the sanitizers the program may be
# built with: their run time comes first all the same.
(cd "$work" && QT_QPA_PLATFORM=xcb LD_PRELOAD="$driver" KETRAN_DRIVE="Сист. настр.,readparameters" \
   KETRAN_DRIVE_MARK="$work/pressed" ASAN_OPTIONS="verify_asan_link_order=0 ${ASAN_OPTIONS:-}" \
   exec "$monitor" --port "$work/tty" --baud 19200 --address 1 --connect >"$work/out" 2>"$work/err") &
monitor_pid=$!
pids+=($monitor_pid)
for _ in $(seq 1200); do
  grep -q readparameters "$work/pressed" 2>/dev/null && break
  kill -0 $monitor_pid 2>/dev/null || break
  sleep 0.05
done
grep -q readparameters "$work/pressed" 2>/dev/null || { echo "FAIL the read was never pressed:"; cat "$work/err"; exit 1; }
# The read's first request reaches the meter, then the close button.
before=$(requests)
for _ in $(seq 200); do [ "$(requests)" -gt "$before" ] && break; sleep 0.02; done
"$close_request" "КЕТРАН" || { echo "FAIL no close request sent"; exit 1; }
at_close=$(requests)

ended=0
for _ in $(seq 1800); do
  kill -0 $monitor_pid 2>/dev/null || { ended=1; break; }
  sleep 0.05
done
if [ $ended -eq 0 ]; then
  echo "FAIL the window stayed open after the read ($(requests) requests, $at_close when the close was asked)"
  fail=1
else
  wait $monitor_pid
  rc=$?
  [ $rc -eq 0 ] || { echo "FAIL the program ended with $rc:"; cat "$work/err"; fail=1; }
  # The close came while the read went on: requests followed it.
  [ "$(requests)" -gt "$at_close" ] ||
    { echo "FAIL the read was over before the close came ($at_close requests)"; fail=1; }
fi
[ $fail -eq 0 ] && echo "close during a wait: the program ended once the read was over"
exit $fail
