#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up time of VekCfg to the menu page (no splash, offscreen), median of N runs, and peak memory; then the same
# for a start with a project of 250 devices (-xml ... -start cfgonlineedit: the start ends at the menu, before the
# configuration page reads the devices on the bus).
#   bench/startup.sh [BIN_DIR] [RUNS]
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-20}
export QT_QPA_PLATFORM=offscreen VEK_EXIT_AFTER_START=1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home

# One start measured RUNS times: median time and peak RSS, printed under a name.
measure() {
  local name=$1
  shift
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$bin/VekCfg" -nosplash -noswupdate -noexupdate "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  local median peak
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
  peak=$(/usr/bin/time -f '%M' "$bin/VekCfg" -nosplash -noswupdate -noexupdate "$@" 2>&1 >/dev/null | tail -1)
  printf '%s: median %.1f ms over %d runs, peak RSS %.1f MB\n' "$name" "$(echo "$median / 1000" | bc -l)" "$runs" \
    "$(echo "$peak / 1024" | bc -l)"
}

measure startup

# 250 devices of three families on one line; unit ids may repeat in a project file.
project=$home/project.xml
{
  printf '<?xml version="1.0"?><devices><communication_channel><protocol>modbus-rtu</protocol>'
  printf '<com_port>/dev/ttyUSB0</com_port></communication_channel>\n'
  models=(0x7000 0x71A2 0x7112)
  for ((n = 0; n < 250; n++)); do
    printf '<item><model>%s</model><modbus_addr>%d</modbus_addr><name>Device %d</name></item>\n' \
      "${models[n % 3]}" $((n % 247 + 1)) $((n + 1))
  done
  printf '</devices>\n'
} >"$project"
measure "project start (250 devices)" -xml "$project" -start cfgonlineedit
