#!/usr/bin/env bash
# The program refuses to start without its device link library, or with one
# that lacks an operation: one line on stderr naming the path (and the
# operation), a non-zero exit code, and no window.
set -u
monitor=$1
incomplete=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

check() {  # name, expected text on stderr
  local name=$1 expected=$2
  (cd "$work" && QT_QPA_PLATFORM=offscreen timeout 20 "$monitor" >"$work/out" 2>"$work/err")
  local rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ]; then echo "FAIL $name: exit code $rc"; fail=1; fi
  if [ "$(wc -l <"$work/err")" -ne 1 ] || ! grep -qF -- "$expected" "$work/err"; then
    echo "FAIL $name: stderr was:"; cat "$work/err"; fail=1
  fi
}

check "no library" "./c_files/main.so"
mkdir -p "$work/c_files"
cp "$incomplete" "$work/c_files/main.so"
check "missing operation" "close_connection"
grep -qF "./c_files/main.so" "$work/err" || { echo "FAIL missing operation: path not named"; fail=1; }
[ $fail -eq 0 ] && echo "startup: 2 passed, 0 failed"
exit $fail
