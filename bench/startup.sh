#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up time of VekCfg to the menu page (no splash, offscreen), median of N runs, and peak memory.
#   bench/startup.sh [BIN_DIR] [RUNS]
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-20}
export QT_QPA_PLATFORM=offscreen VEK_EXIT_AFTER_START=1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home

times=()
for ((i = 0; i < runs; i++)); do
  start=$(date +%s%N)
  "$bin/VekCfg" -nosplash -noswupdate -noexupdate >/dev/null 2>&1
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
peak=$(/usr/bin/time -f '%M' "$bin/VekCfg" -nosplash -noswupdate -noexupdate 2>&1 >/dev/null | tail -1)
printf 'startup: median %.1f ms over %d runs, peak RSS %.1f MB\n' "$(echo "$median / 1000" | bc -l)" "$runs" \
  "$(echo "$peak / 1024" | bc -l)"
