#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Figures of the desktop application, inside scripts/sandbox with the real
# helper, on Xvfb, the window run as nobody (docs/performance.md):
#
#   benchmarks/window_bench.sh [BUILD]      (as root; BUILD defaults to build/)
#
# - launch to list filled: hyperfine over `orvane` with ORVANE_QUIT_WHEN_LISTED
#   (the window ends once its first listing is shown), beside
#   `orvanectl --json list` alone, and the floor: a bare libadwaita window
#   that ends on its first frame, with GTK's own renderer choice and with what
#   the window picks on a machine without a GPU (cairo, GL off);
# - one change, click to verified row: ORVANE_TIMING's figure for `Randomize`
#   pressed through xdotool, beside hyperfine over `orvanectl --json set en1 random`
#   alone and followed by `orvanectl --json list` (the window lists again
#   after a change: the verified row is that listing's);
# - the window's resident set size once the list is shown.
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  source=$(cd "$(dirname "$0")/.." && pwd)
  build=$(cd "${1:-$source/build}" && pwd)
  exec "$source/scripts/sandbox" --build "$build" -- "$source/benchmarks/window_bench.sh" --inside \
    "$build"
fi
build=$2

Xvfb :0 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X0 ]] && break; sleep 0.1; done
install -d -o nobody -m 0700 /tmp/nobody-home /tmp/nobody-runtime

as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
    env -i PATH="$build/client:/usr/bin:/bin" HOME=/tmp/nobody-home \
    XDG_RUNTIME_DIR=/tmp/nobody-runtime DISPLAY=:0 LANG=C.UTF-8 \
    ORVANE_CLIENT="$build/client/orvanectl" "$@"
}

window=$build/app/orvane
floor=$build/benchmarks/orvane_window_floor
echo "load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
# hyperfine's results as one line per command: median, mean, range, and the
# CPU time (user + system) per run, which the machine's load moves less.
results=/tmp/nobody-home/results.json
summary() {
  jq -r '.results[] | "\(.command)\n  median \(.median * 1000 | floor) ms, mean \(.mean * 1000 | floor) ms ± \(.stddev * 1000 | floor), min \(.min * 1000 | floor), max \(.max * 1000 | floor), CPU \((.user + .system) * 1000 | floor) ms (\(.times | length) runs)"' "$results"
}

echo "== launch to list filled (window ends when its list is shown)"
as_nobody dbus-run-session -- hyperfine -N --style none -w 2 -r 15 --export-json "$results" \
  "env ORVANE_QUIT_WHEN_LISTED=1 $window" "orvanectl --json list" "$floor" \
  "env GSK_RENDERER=cairo GDK_DEBUG=gl-disable $floor" >/dev/null 2>&1
summary

echo "== one change: orvanectl alone, and followed by the listing the window makes after it"
as_nobody hyperfine -N --style none -w 2 -r 15 --export-json "$results" \
  "orvanectl --json set en1 random" \
  "sh -c 'orvanectl --json set en1 random >/dev/null && exec orvanectl --json list'" >/dev/null 2>&1
summary

echo "== one change: click to verified row, and the window's RSS"
# shellcheck disable=SC2016 # expanded by the inner shell
as_nobody dbus-run-session -- bash -c '
  window=$1
  ORVANE_TIMING=1 "$window" 2>/tmp/nobody-home/timing &
  pid=$!
  for _ in $(seq 100); do xdotool search --name "^Orvane$" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 2
  grep VmRSS /proc/$pid/status
  # Expand en1 (the second row) and press its Randomize, five times.
  xdotool mousemove 320 210 click 1
  sleep 1
  for _ in 1 2 3 4 5; do xdotool mousemove 523 265 click 1; sleep 3; done
  grep VmRSS /proc/$pid/status
  kill $pid
  cat /tmp/nobody-home/timing | grep "click to verified" || echo "no change was timed"
' - "$window"
