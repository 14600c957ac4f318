#!/usr/bin/env bash
# The program finds its device link library beside itself from any folder;
# without it, or with one that lacks an operation, it refuses to start: one
# line on stderr naming the paths tried (and the operation), exit code 2, and
# no window.
set -u
monitor=$1
incomplete=$2
library=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
mkdir -p "$work/alone" "$work/installed/c_files" "$work/cwd"
cp "$monitor" "$work/alone/ketran-monitor"
cp "$monitor" "$work/installed/ketran-monitor"
cp "$library" "$work/installed/c_files/main.so"

check() {  # name, program, expected text on stderr (and a second one)
  local name=$1 program=$2 expected=$3 also=${4:-}
  (cd "$work/cwd" && QT_QPA_PLATFORM=offscreen timeout 20 "$program" >"$work/out" 2>"$work/err")
  local rc=$?
  if [ "$rc" -ne 2 ]; then echo "FAIL $name: exit code $rc"; fail=1; fi
  if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF -- "$expected" "$work/err" ||
     { [ -n "$also" ] && ! grep -qF -- "$also" "$work/err"; }; then
    echo "FAIL $name: stderr was:"; cat "$work/err"; fail=1
  fi
}

check "no library" "$work/alone/ketran-monitor" "$work/alone/c_files/main.so" "./c_files/main.so"
mkdir -p "$work/cwd/c_files"
cp "$incomplete" "$work/cwd/c_files/main.so"
check "missing operation" "$work/alone/ketran-monitor" "./c_files/main.so" "close_connection"

# Started from / by its absolute path, the program finds the library beside
# itself and keeps running (the window is up) until stopped.
(cd / && QT_QPA_PLATFORM=offscreen timeout 3 "$work/installed/ketran-monitor" >"$work/out" 2>"$work/err")
rc=$?
if [ "$rc" -ne 124 ] || grep -q "library" "$work/err"; then
  echo "FAIL started from /: exit code $rc, stderr:"; cat "$work/err"; fail=1
fi
[ $fail -eq 0 ] && echo "startup: 3 passed, 0 failed"
exit $fail
