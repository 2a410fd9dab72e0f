#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The window on a real display, as a person meets it: under Xvfb, with a
# session bus and the accessibility bus, inside scripts/sandbox with the real
# helper, run as the ordinary user nobody, driven by window_driver.py through
# the accessibility tree (window_session.sh).
#
#   window_test.sh SOURCE BUILD
#
# The screenshots of the states it reaches are left in BUILD/window-test/.
set -euo pipefail

source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
output=$build/window-test

fail() {
  echo "window_test: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "must run as root (it makes the sandbox)"
for tool in Xvfb dbus-run-session import xdotool setpriv /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
/usr/bin/python3 -c 'import pyatspi' || fail "python3-pyatspi is missing"
[[ -x $build/app/orvane ]] || fail "$build/app/orvane is missing"

rm -rf "$output"
mkdir -p "$output"
chown nobody "$output"

session=$source/tests/window/window_session.sh
status=0
"$source/scripts/sandbox" --build "$build" -- \
  "$session" "$output" "$build" "$source" listed-and-changed narrow dark high-contrast || status=1
"$source/scripts/sandbox" --build "$build" --no-helper -- \
  "$session" "$output" "$build" "$source" no-helper || status=1
if ((status != 0)); then
  cat "$output/session.log" >&2 || true
fi
ls "$output"/*.png
exit $status
