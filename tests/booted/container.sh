# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# What every booted-container test shares: the package installed into a
# Debian bookworm root (scripts/debian-root), booted with a real systemd
# (systemd-nspawn) with veth links named like a laptop's ports, and stopped
# again. Sourced by tests/booted_*_test.sh, which run as
#
#   tests/booted_NAME_test.sh BUILD_DIR SOURCE_DIR
#
# A test sets `veth_links` (HOST:CONTAINER pairs) before `boot`, and may set
# `root_packages` (PKG,... more Debian packages for the root) before
# `install_package_into_root`. Needs root,
# systemd-container and mmdebstrap (scripts/setup). Fails, never skips, when
# the container cannot be made or booted. `cleanup` (on exit) stops the
# container it started (by pid), then runs `extra_cleanup` if the test
# defines it, and unmounts the tmpfs at /run/systemd/nspawn if it mounted it.
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
# shellcheck disable=SC2034 # for the tests
identifier=$(sed -n 's/^ORVANE_APPLICATION_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$build/booted-container-$(basename "$0" .sh)
root=$work/root
nspawn_pid=
mounted_nspawn_tmpfs=0
veth_links=()
root_packages=
container_pid1=

fail() {
  echo "FAIL: $*" >&2
  if [[ -s $work/boot.log ]]; then
    echo "--- the container's console (last 40 lines):" >&2
    tail -n 40 "$work/boot.log" >&2
  fi
  exit 1
}

stop_container() {
  local pid=$nspawn_pid tries=0
  [[ -n $pid ]] || return 0
  nspawn_pid=
  # systemd-nspawn shuts the container down in order on SIGTERM.
  kill -TERM "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && ((tries++ < 300)); do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_container
  if declare -F extra_cleanup >/dev/null; then extra_cleanup || true; fi
  if ((mounted_nspawn_tmpfs)); then umount /run/systemd/nspawn || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

[[ $(id -u) -eq 0 ]] || fail "must run as root (it installs into a root and boots it)"
for program in systemd-nspawn nsenter tar dpkg-buildpackage; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/setup)"
done

# The root, with the package installed as a user would, and the user alice.
install_package_into_root() {
  local root_options=(--build "$build") tarball
  [[ -z $root_packages ]] || root_options+=(--include "$root_packages")
  tarball=$("$source_dir/scripts/debian-root" "${root_options[@]}") || fail "cannot make the Debian root"
  rm -rf "$work"
  mkdir -p "$work" "$root"
  # The package as scripts/package makes it (into BUILD/package; kept when the
  # sources are unchanged), with this build's compiler launcher.
  local package_options=() launcher debs
  launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -z $launcher ]] || package_options+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"
    "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
  ORVANE_BUILD_DIR=$build "$source_dir/scripts/package" "${package_options[@]}" \
    >"$work/package.log" 2>&1 || fail "scripts/package failed: $(tail -n 20 "$work/package.log")"
  debs=("$build"/package/orvane_*.deb)
  [[ -f ${debs[0]} ]] || fail "no package was made"
  tar -C "$root" -xf "$tarball"
  cp "${debs[0]}" "$root/tmp/orvane.deb"
  chroot "$root" dpkg -i /tmp/orvane.deb >"$work/dpkg.log" 2>&1 ||
    fail "the package does not install: $(tail -n 10 "$work/dpkg.log")"
  chroot "$root" useradd -m alice
}

boot() {
  start_container
  wait_for_boot
}

# Starts systemd-nspawn; its veth links exist once it has made them.
start_container() {
  if ! mountpoint -q /run/systemd/nspawn; then
    mkdir -p /run/systemd/nspawn
    mount -t tmpfs tmpfs /run/systemd/nspawn
    mounted_nspawn_tmpfs=1
  fi
  local link veth_options=()
  for link in "${veth_links[@]}"; do veth_options+=("--network-veth-extra=$link"); done
  systemd-nspawn -D "$root" --register=no --keep-unit --private-network "${veth_options[@]}" \
    -b --console=pipe </dev/null >"$work/boot.log" 2>&1 &
  nspawn_pid=$!
}

# Until the container's systemd has finished booting.
wait_for_boot() {
  local tries=0 s ancestor
  container_pid1=
  while [[ -z $container_pid1 ]]; do
    kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended while booting"
    ((tries++ < 300)) || fail "no systemd started in the container in 30 s"
    for s in $(pgrep -x systemd); do
      grep -qP '^NSpid:.*\t1$' "/proc/$s/status" 2>/dev/null || continue
      # Ours: systemd-nspawn is among its ancestors.
      ancestor=$s
      while [[ $ancestor -gt 1 ]]; do
        ancestor=$(awk '/^PPid:/ { print $2 }' "/proc/$ancestor/status" 2>/dev/null || echo 1)
        if [[ $ancestor == "$nspawn_pid" ]]; then container_pid1=$s; break 2; fi
      done
    done
    sleep 0.1
  done
  # Until its manager answers (early in the boot it has no socket yet), then
  # until the boot is over.
  local state=
  tries=0
  until [[ $state == running || $state == degraded ]]; do
    kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended while booting"
    ((tries++ < 360)) || fail "the container did not finish booting in 180 s ('$state')"
    state=$(timeout 60 nsenter -t "$container_pid1" -a systemctl is-system-running --wait 2>&1) ||
      sleep 0.5
  done
  if [[ $state != running ]]; then
    in_container systemctl --failed --no-legend >&2 || true
    fail "the container's system is '$state', not running"
  fi
}

in_container() { nsenter -t "$container_pid1" -a "$@"; }
as_alice() { in_container setpriv --reuid=alice --regid=alice --init-groups "$@"; }

# The start-up unit UNIT ran at this boot and ended well.
startup_ended_well() {
  local unit=$1 result status
  result=$(in_container systemctl show -P Result "$unit")
  status=$(in_container systemctl show -P ExecMainStatus "$unit")
  if [[ $result != success || $status != 0 ]]; then
    in_container journalctl -b -u "$unit" --no-pager >&2 || true
    fail "$unit at boot: result '$result', status '$status'"
  fi
  [[ -n $(in_container systemctl show -P ExecMainExitTimestamp "$unit") ]] ||
    fail "$unit did not run at boot"
}
