#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The sandbox as a real machine meets it: the host has mounts below /run and
# /tmp (/run/user/UID, the tmpfs a container manager needs), which the
# sandbox's private /run and /tmp hide. The sandbox, with and without the
# service's restrictions, must still serve, and must leave the host's state
# directory and tool directory alone.
#
#   tests/sandbox_host_mounts_test.sh SANDBOX BUILD_DIR
#
# The host mounts are made in a mount namespace of this test's own, over a
# private /run and /tmp, so the machine's own directories are never touched.
set -euo pipefail

sandbox=$1
build=$2
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if [[ ${ORVANE_HOST_MOUNTS_INSIDE:-} != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "FAIL: must run as root (mount namespaces)" >&2; exit 1; }
  exec env ORVANE_HOST_MOUNTS_INSIDE=1 unshare --mount --propagation private -- "$0" "$@"
fi

# The host's mounts, as a machine with a logged-in user and a container has them.
# /tmp itself stays as it is, since the checkout may live there (CI's clone
# does): the mount below it goes on a directory of this test's own, removed
# at the end.
mount -t tmpfs -o mode=0755 host-run /run
mkdir -p /run/user/1000 /run/systemd/nspawn
mount -t tmpfs -o mode=0700 host-user-run /run/user/1000
mount -t tmpfs -o mode=0755 host-nspawn /run/systemd/nspawn
tmp_area=$(mktemp -d /tmp/orvane-host-mounts.XXXXXX)
trap 'umount "$tmp_area" 2>/dev/null; rmdir "$tmp_area"' EXIT
mount -t tmpfs -o mode=0755 host-tmp-area "$tmp_area"

for mode in "" --service; do
  label=${mode:-plain}
  # shellcheck disable=SC2086 # an empty mode is no argument
  if ! output=$("$sandbox" --build "$build" $mode -- orvanectl list 2>&1); then
    fail "$label sandbox with host mounts below /run and /tmp: $output"
    continue
  fi
  grep -q '^en1 ' <<<"$output" || fail "$label sandbox's list shows no en1: $output"
done

# What the root client keeps (the stable-address secret) stays in the sandbox,
# and the tools are where the package installs them, without either touching
# the host.
state_dir=$(sed -n 's/^ORVANE_SYSTEM_STATE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
tool_dir=$(sed -n 's/^ORVANE_TOOL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
marker="$state_dir/sandbox-host-mounts-test.$$"
if ! output=$("$sandbox" --build "$build" -- sh -c "
    test ! -e '$state_dir' || { echo 'the state directory is not fresh'; exit 1; }
    orvanectl set en1 stable >/dev/null || exit
    test -s '$state_dir/stable-secret' || { echo 'no secret was kept'; exit 1; }
    : >'$marker'
    test -z '$tool_dir' || test -x '$tool_dir/ifconfig' || { echo 'no ifconfig in $tool_dir'; exit 1; }
  " 2>&1); then
  fail "state directory or tool directory in the sandbox: $output"
fi
[[ ! -e $marker ]] || { rm -f "$marker"; fail "the sandbox wrote $marker on the host"; }

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "ok: the sandbox serves with host mounts below /run and /tmp"
