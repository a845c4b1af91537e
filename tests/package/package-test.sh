#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: its control fields, lintian without errors, its contents, and the installed programs started
# from a scratch root (dpkg -x), as root and as an unprivileged user.
#   tests/package/package-test.sh SOURCE_DIR BUILD_DIR VERSION
# Makes the package first (cpack over the build) when there is none or when it is older than the built programs.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
version=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

newest_deb() { ls -t "$build"/vekcfg_*.deb 2>/dev/null | head -1 || true; }
deb=$(newest_deb)
if [ -z "$deb" ] || [ -n "$(find "$build/bin" -maxdepth 1 -type f -newer "$deb" | head -1)" ]; then
  echo "making the package"
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(newest_deb)
fi
[ -n "$deb" ] || fail "no package in $build"
echo "package: $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unprivileged run below must reach the scratch root

# Control fields: name, version, section; the libraries come from dpkg-shlibdeps.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vekcfg ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version is $(field Version), not $version-1"
[ "$(field Section)" = electronics ] || fail "Section is $(field Section)"
depends=$(field Depends)
for dep in libc6 libqt6widgets6 libqt6charts6 libcurl4 libzip4 libpugixml1v5 libssl3; do
  [[ " $depends," == *" $dep "* ]] || fail "Depends lacks $dep: $depends"
done
[[ "$(field Suggests)" == *libreoffice-calc-nogui* ]] || fail "Suggests lacks LibreOffice: $(field Suggests)"
[[ "$(field Recommends)" == *fonts-crosextra-carlito* ]] || fail "Recommends lacks the Carlito font: $(field Recommends)"

# lintian: no errors; warnings and notes are listed for the reader.
status=0
lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
if [ "$status" -ne 0 ] || grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors (exit $status)"; fi

# Contents: what the programs load beside themselves, the desktop files, the manual pages; nothing of the tests.
root=$work/root
dpkg-deb -x "$deb" "$root"
lib=$root/usr/lib/vekcfg
for f in usr/lib/vekcfg/VekCfg usr/lib/vekcfg/vekcfg-cli usr/lib/vekcfg/veksim usr/lib/vekcfg/VekCfgR.so \
         usr/lib/vekcfg/VekCfgU.so usr/lib/vekcfg/Language/common.xml usr/lib/vekcfg/Ravel/DeviceDescription.xml \
         usr/lib/vekcfg/sim/profiles/01_tarn3ph.json usr/lib/vekcfg/sim/scenarios/demo.json \
         usr/share/applications/example.vek_energy.vekcfg.desktop \
         usr/share/metainfo/example.vek_energy.vekcfg.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/vekcfg.svg usr/share/icons/hicolor/48x48/apps/vekcfg.png \
         usr/share/icons/hicolor/256x256/apps/vekcfg.png usr/share/man/man1/VekCfg.1.gz \
         usr/share/doc/vekcfg/copyright usr/share/doc/vekcfg/changelog.Debian.gz; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
for p in VekCfg vekcfg-cli veksim; do
  [ "$(readlink "$root/usr/bin/$p")" = "../lib/vekcfg/$p" ] || fail "/usr/bin/$p is not a link to the program"
done
for f in "$source"/resources/lang/*.xml; do
  cmp -s "$f" "$lib/Language/${f##*/}" || fail "the language file ${f##*/} is missing"
done
if dpkg-deb -c "$deb" | grep -Ei 'test|bench|demo-firmware|vekres-pack|vekfw-image|\.fwz|/ca\.pem'; then
  fail "the package carries files of the tests or the demo"
fi
for page in "$root"/usr/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not gzip"
  man -l "$page" >/dev/null 2>&1 || fail "$page does not format"
done
desktop-file-validate "$root/usr/share/applications/example.vek_energy.vekcfg.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/example.vek_energy.vekcfg.metainfo.xml"

# Every library the programs link is found on this machine.
for f in VekCfg vekcfg-cli veksim VekCfgU.so; do
  if ldd "$lib/$f" | grep 'not found'; then fail "$f links a library that is missing"; fi
done
exports=$(nm -D --defined-only "$lib/VekCfgU.so")
for f in ExUpdate_Init ExUpdate_IsSoftwareUpdated ExUpdate_UpdateFwzFiles; do
  [[ "$exports" == *" $f"* ]] || fail "VekCfgU.so does not export $f"
done

# The installed programs answer. The version comes from the version section, which stripping must keep.
cli_version=$("$root/usr/bin/vekcfg-cli" --version)
[ "$cli_version" = "$("$build/bin/vekcfg-cli" --version)" ] && [[ "$cli_version" =~ ^vekcfg-cli\ [0-9] ]] ||
  fail "the installed vekcfg-cli --version says \"$cli_version\""
"$root/usr/bin/veksim" --help >"$work/help.txt" || fail "veksim --help"
grep -q '^Usage: veksim' "$work/help.txt" || fail "veksim --help prints no usage"
grep -qF "(default: $lib/sim/profiles)" "$work/help.txt" || fail "veksim does not use its installed profiles"

# veksim runs the installed demo scenario from its installed profiles.
mkfifo "$work/sim-in"
"$root/usr/bin/veksim" --port 0 "$lib/sim/scenarios/demo.json" <"$work/sim-in" >"$work/sim-out" 2>&1 &
sim_pid=$!
exec 3>"$work/sim-in"
ready=
for _ in $(seq 600); do
  if grep -q '^READY' "$work/sim-out"; then ready=1; break; fi
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
echo quit >&3
exec 3>&-
wait "$sim_pid" || true
[ -n "$ready" ] || fail "the installed veksim did not start: $(cat "$work/sim-out")"

# VekCfg reaches the menu page: VEK_EXIT_AFTER_START ends it there, with 0 only when the start had no error.
start_program() {  # root-of-installation home [setpriv arguments...]
  local inst=$1 home=$2
  shift 2
  timeout 120 "$@" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen VEK_EXIT_AFTER_START=1 \
    LANG=C.UTF-8 "$inst/usr/bin/VekCfg" -nosplash -noswupdate -noexupdate -noexitquestion
}
new_home() {  # folder owner
  mkdir -p "$1/run"
  chmod 700 "$1/run"
  chown -R "$2" "$1"
}

# As root: it starts, and the installation is the same afterwards (nothing written beside the program).
( cd "$root" && find . -printf '%p %s %m %T@\n' | sort ) >"$work/before"
new_home "$work/home-root" root
start_program "$root" "$work/home-root" || fail "the installed VekCfg did not reach the menu page (root)"
( cd "$root" && find . -printf '%p %s %m %T@\n' | sort ) >"$work/after"
diff "$work/before" "$work/after" || fail "the program changed its installation"

# As an unprivileged user: it starts and keeps its files in the user's folders.
new_home "$work/home-user" nobody:nogroup
start_program "$root" "$work/home-user" setpriv --reuid=nobody --regid=nogroup --clear-groups ||
  fail "the installed VekCfg did not reach the menu page (unprivileged)"
[ -d "$work/home-user/data/Vek Vek configurator/swupdate" ] || fail "no application-data folder in the user's home"

# Without its resource library the installation does not start: the signal above means something.
cp -a "$root" "$work/broken"
rm "$work/broken/usr/lib/vekcfg/VekCfgR.so"
new_home "$work/home-broken" root
if start_program "$work/broken" "$work/home-broken"; then fail "VekCfg started without its resource library"; fi
echo "package test passed"
