#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak of the polling loop: 30 simulated devices polled as the view page polls them for a simulated day; memory, open
# descriptors, passes and block reads over the run (build/bin/bench_soak does the work).
#   bench/soak.sh [--smoke] [BIN_DIR] [MINUTES]
# By hand: the full run, MINUTES of real time for the day (default 20). --smoke: 5 s for a simulated hour, the short
# run CI makes, judged only on what a few seconds show (descriptors, failed or unanswered requests).
set -euo pipefail
smoke=
if [ "${1:-}" = "--smoke" ]; then
  smoke=--smoke
  shift
fi
bin=${1:-build/bin}
minutes=${2:-20}
if [ -n "$smoke" ]; then
  exec "$bin/bench_soak" --smoke 5 3600
fi
exec "$bin/bench_soak" "$((minutes * 60))" 86400
