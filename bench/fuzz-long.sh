#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target of the fuzz build for a fixed number of inputs, one target after the other, starting from
# its seed corpus, and prints one Markdown table row per target: runs, runs/s, coverage (edges and features),
# corpus size, peak memory and findings (crash, leak, sanitizer report, time-out or out-of-memory inputs).
#   bench/fuzz-long.sh [--smoke] [--runs N] [--max-time SECONDS] [--keep DIR] [BUILD_DIR] [TARGET ...]
# Defaults: 1 000 000 runs, build-fuzz, every fuzz_* program in BUILD_DIR/bin. --smoke: 10 000 runs. --max-time ends
# each target after that many seconds even when its runs are not done (the row tells how many ran). New inputs and
# findings go to a scratch folder (kept with --keep DIR), never into the repository. Exit status 1 when any target
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1000000
max_time=0
keep=
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) runs=10000 ;;
    --runs) runs=$2; shift ;;
    --max-time) max_time=$2; shift ;;
    --keep) keep=$2; shift ;;
    *) break ;;
  esac
  shift
done
build=${1:-build-fuzz}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/bin/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/bin (configure with -DVEK_FUZZ=ON)" >&2; exit 2; }
work=${keep:-$(mktemp -d)}
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT

echo "| Target | Runs | Runs/s | Coverage (cov / ft) | Corpus | Peak RSS | Findings |"
echo "|---|---|---|---|---|---|---|"
status=0
for t in "${targets[@]}"; do
  # The largest input the target takes, as its test is registered (fuzz/CMakeLists.txt; 4096 when not given).
  max_len=$(sed -n "s/^vek_add_fuzzer($t .*MAX_LEN \([0-9]*\).*/\1/p" fuzz/CMakeLists.txt)
  dir=$work/$t
  mkdir -p "$dir/corpus" "$dir/findings"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  log=$dir/log
  start=$(date +%s%N)
  "$build/bin/$t" -runs="$runs" -max_total_time="$max_time" -seed=1 -max_len="${max_len:-4096}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/" "$dir/corpus" "${seeds[@]}" >"$log" 2>&1 || true
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  rate=$(( ${executed:-0} * 1000 / (elapsed_ms > 0 ? elapsed_ms : 1) ))
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2 " / " $4}')
  corp=$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$dir/findings" -type f -printf '%f ' | sed 's/ $//')
  if [ -n "$findings" ]; then
    status=1
    findings="$findings (see $log)"
  fi
  echo "| $t | ${executed:-?} | ${rate:-?} | ${cov:-?} | ${corp:-?} | ${rss:-?} MB | ${findings:-none} |"
done
[ -z "$keep" ] || echo "inputs, findings and logs kept in $work"
exit $status
