#!/usr/bin/env bash
# `cmake --install` gives the documented layout, and the installed program
# starts from any folder through its launcher.
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL install"; exit 1; }
for f in bin/ketran-monitor bin/ketran-sim bin/ketran-cli lib/ketran-monitor/ketran-monitor lib/ketran-monitor/ketran-cli \
         lib/ketran-monitor/c_files/main.so lib/ketran-monitor/c_files/report.so \
         share/applications/ketran-monitor.desktop share/icons/hicolor/scalable/apps/ketran-monitor.svg \
         lib/udev/rules.d/70-ketran-monitor.rules; do
  [ -e "$prefix/$f" ] || { echo "FAIL missing $f"; fail=1; }
done
grep -q 'TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-ketran-monitor.rules" || { echo "FAIL udev rule"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/ketran-monitor.desktop" || { echo "FAIL desktop file"; fail=1; }
fi
version=$(cd / && "$prefix/bin/ketran-monitor" --version 2>&1) || { echo "FAIL --version: $version"; fail=1; }
echo "$version" | grep -q '^ketran-monitor [0-9]' || { echo "FAIL --version printed: $version"; fail=1; }
(cd / && "$prefix/bin/ketran-monitor" --help | grep -q -- '--connect') || { echo "FAIL --help lacks --connect"; fail=1; }
cli_version=$(cd / && "$prefix/bin/ketran-cli" --version 2>&1) || { echo "FAIL ketran-cli --version: $cli_version"; fail=1; }
echo "$cli_version" | grep -q '^ketran-cli [0-9]' || { echo "FAIL ketran-cli --version printed: $cli_version"; fail=1; }
# The installed tool finds its library: a missing port is reported as such
# (exit 2), not as a missing library.
(cd / && "$prefix/bin/ketran-cli" --port /dev/ttyUSB-no-such-port identify >/dev/null 2>"$prefix/cli-err")
rc=$?
if [ $rc -ne 2 ] || ! grep -q '^Порт /dev/ttyUSB-no-such-port не существует$' "$prefix/cli-err"; then
  echo "FAIL installed ketran-cli ended with $rc:"; cat "$prefix/cli-err"; fail=1
fi
# Started from / through the launcher, the window comes up and stays.
(cd / && QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/ketran-monitor" >/dev/null 2>"$prefix/err")
rc=$?
if [ $rc -ne 124 ]; then echo "FAIL installed program ended with $rc:"; cat "$prefix/err"; fail=1; fi
[ $fail -eq 0 ] && echo "install: layout, menu entry and start from / passed"
exit $fail
