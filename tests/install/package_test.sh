#!/usr/bin/env bash
# The Debian package names what the programs load at run time from Qt without
# linking it (SQL drivers, platform plugins, translations), which
# dpkg-shlibdeps cannot see: the package that holds each file on this machine
# (dpkg -S) is in the field the list below gives, and every Qt plugin the
# programs are seen to load is on the list.
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# File (under Qt's plugin or translation folder), field, what needs it.
needed=(
  "plugins/sqldrivers/libqsqlite.so   Depends    the default archive history (the window, ketran-cli --history)"
  "plugins/sqldrivers/libqsqlpsql.so  Recommends a history on a PostgreSQL server (--history postgresql://...)"
  "plugins/platforms/libqxcb.so       Depends    the window on the desktop"
  "plugins/platforms/libqoffscreen.so Depends    ketran-cli's PDF report on a server without a screen"
  "plugins/imageformats/libqgif.so    Depends    image readers Qt loads with the window"
  "plugins/imageformats/libqico.so    Depends    image readers Qt loads with the window"
  "plugins/imageformats/libqjpeg.so   Depends    image readers Qt loads with the window"
  "translations/qtbase_ru.qm          Recommends Qt's own dialogs and buttons in Russian"
)
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS)
translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS)

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1) ||
  { echo "FAIL cpack:"; cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/ketran-monitor_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL no package built"; cat "$work/cpack.log"; exit 1; }

# The collection service and its timer are in the package, disabled: no
# link of the package and no script of it enables or starts them.
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
units="$work/root/usr/lib/systemd/system"
for unit in ketran-collect.service ketran-collect.timer; do
  [ -f "$units/$unit" ] || { echo "FAIL $unit is not in the package"; fail=1; }
done
if find "$work/root" -path '*/systemd/system/*.wants/*' | grep -q .; then
  echo "FAIL the package enables a unit: $(find "$work/root" -path '*/systemd/system/*.wants/*')"; fail=1
fi
if grep -lE 'systemctl +(enable|start|restart)|deb-systemd-helper +enable|deb-systemd-invoke +start' \
     "$work/control"/* 2>/dev/null | grep -q .; then
  echo "FAIL a maintainer script of the package enables or starts a unit"; fail=1
fi
grep -qx 'Persistent=true' "$units/ketran-collect.timer" || { echo "FAIL the timer is not Persistent=true"; fail=1; }
for line in DynamicUser=yes StateDirectory=ketran-collect SupplementaryGroups=dialout; do
  grep -qx "$line" "$units/ketran-collect.service" || { echo "FAIL the service lacks $line"; fail=1; }
done
grep -q -- '--meters /etc/ketran/meters.json' "$units/ketran-collect.service" ||
  { echo "FAIL the service does not read /etc/ketran/meters.json"; fail=1; }
# systemd's own check of the two files, the command pointed at the
# package's copy (this machine need not have the package installed).
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir -p "$work/verify"
  for unit in ketran-collect.service ketran-collect.timer; do
    sed "s|/usr/bin/ketran-cli|$work/root/usr/bin/ketran-cli|" "$units/$unit" >"$work/verify/$unit"
  done
  systemd-analyze verify --man=no "$work/verify/ketran-collect.service" "$work/verify/ketran-collect.timer" \
    >"$work/verify.log" 2>&1 || { echo "FAIL systemd-analyze verify:"; cat "$work/verify.log"; fail=1; }
fi

# The package names in a field: alternatives and versions dropped.
names() {
  dpkg-deb -f "$deb" "$1" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:any//' -e 's/^ *//' -e 's/ *$//' | grep -v '^$'
}
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"

listed=()
for entry in "${needed[@]}"; do
  read -r file field why <<<"$entry"
  case "$file" in
    plugins/*) path="$plugins/${file#plugins/}" ;;
    translations/*) path="$translations/${file#translations/}" ;;
  esac
  listed+=("$path")
  owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
  if [ -z "$owner" ]; then
    echo "FAIL no installed package holds $path ($why)"; fail=1; continue
  fi
  if ! names "$field" | grep -qx "$owner"; then
    echo "FAIL $field lacks $owner, which holds $path ($why)"; fail=1
  fi
done

# What the programs load: the history on SQLite and on PostgreSQL (a server
# that is not there still loads the driver), and the window on the offscreen
# platform.
export QT_DEBUG_PLUGINS=1
"$build/ketran-cli" --history "$work/history.sqlite" history export hourly \
  --from "15/12/26 00:00:00" --to "16/12/26 00:00:00" --out "$work/a.csv" >/dev/null 2>"$work/loads" </dev/null
"$build/ketran-cli" --history "postgresql://ketran@127.0.0.1:1/history" history export hourly \
  --from "15/12/26 00:00:00" --to "16/12/26 00:00:00" --out "$work/b.csv" >/dev/null 2>>"$work/loads" </dev/null
(cd / && QT_QPA_PLATFORM=offscreen timeout 3 "$build/ketran-monitor" >/dev/null 2>>"$work/loads" </dev/null)
unset QT_DEBUG_PLUGINS
loaded=$(sed -n 's/.*"\([^"]*\)" loaded library$/\1/p' "$work/loads" | grep "^$plugins/" | sort -u)
[ -n "$loaded" ] || { echo "FAIL no Qt plugin seen loading:"; head -20 "$work/loads"; fail=1; }
for path in $loaded; do
  known=0
  for l in "${listed[@]}"; do [ "$l" = "$path" ] && known=1; done
  [ $known -eq 1 ] || { echo "FAIL the programs load $path, which is not on the package's list"; fail=1; }
done
for want in sqldrivers/libqsqlite.so sqldrivers/libqsqlpsql.so platforms/libqoffscreen.so; do
  echo "$loaded" | grep -qx "$plugins/$want" || { echo "FAIL $want not seen loading"; fail=1; }
done

[ $fail -eq 0 ] && echo "package: every plugin the programs load is named in Depends or Recommends; the collection units are in it, disabled"
exit $fail
