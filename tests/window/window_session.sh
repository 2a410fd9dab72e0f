#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Inside scripts/sandbox, as root: a display (Xvfb), then each scenario of
# window_driver.py as the ordinary user nobody on a session bus of its own.
#
#   window_session.sh OUTPUT BUILD SOURCE SCENARIO...
set -euo pipefail

output=$1 build=$2 source=$3
shift 3

# -noreset: a window started as the one before it ends would otherwise meet
# a server resetting itself.
Xvfb :0 -screen 0 1024x768x24 -nolisten tcp -noreset >"$output/xvfb.log" 2>&1 &
xvfb=$!
watcher=
trap 'kill $xvfb $watcher 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X0 ]] && break; sleep 0.1; done
[[ -S /tmp/.X11-unix/X0 ]] || {
  echo "window_session: Xvfb did not start" >&2
  exit 1
}
install -d -o nobody -m 0700 /tmp/nobody-home /tmp/nobody-runtime

# On the driver's request, en2 stops being a port: the helper then refuses a
# change of it, as it would one of a port unplugged meanwhile.
ports_conf=$(sed -n 's/^ORVANE_PORTS_CONF:[A-Z]*=//p' "$build/CMakeCache.txt")
(
  for _ in $(seq 1200); do
    if [[ -e $output/drop-en2 ]]; then
      sed -i '/ en2$/d' "$ports_conf"
      touch "$output/drop-en2.done"
      exit 0
    fi
    sleep 0.1
  done
) &
watcher=$!

for scenario in "$@"; do
  # The cairo renderer: Xvfb has no GPU, and what GL draws there does not
  # show in a screenshot of the screen.
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
    env -i PATH=/usr/bin:/bin HOME=/tmp/nobody-home XDG_RUNTIME_DIR=/tmp/nobody-runtime \
    DISPLAY=:0 LANG=C.UTF-8 GSK_RENDERER=cairo ORVANE_CLIENT="$build/client/orvanectl" \
    dbus-run-session -- /usr/bin/python3 "$source/tests/window/window_driver.py" \
    "$scenario" "$output" "$build/app/orvane" 2>>"$output/session.log"
done
