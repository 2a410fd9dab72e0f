#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The package as a Linux user meets it: installed into a Debian bookworm root
# booted with a real systemd (systemd-nspawn), with two veth links named like
# a laptop's ports (enp3s0, wlp2s0) and declared in /etc/orvane/ports.conf,
# the one thing added to the real path. Checks, over two boots:
# - the before-the-network start-up unit ends well at boot;
# - an ordinary user's `orvanectl list` shows both ports under en names;
# - `orvanectl set EN random` is verified and `ip link show enp3s0` agrees;
# - after a reboot the en names are the same.
#
#   tests/booted_container_test.sh BUILD_DIR SOURCE_DIR
#
# Needs root, systemd-container and mmdebstrap (scripts/setup). The root
# tarball is cached in BUILD_DIR/debian-root/ (scripts/debian-root). Fails,
# never skips, when the container cannot be made or booted. Stops the
# container it started (by pid) and unmounts the tmpfs at /run/systemd/nspawn
# if it mounted it.
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
identifier=$(sed -n 's/^ORVANE_APPLICATION_IDENTIFIER:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$build/booted-container
root=$work/root
nspawn_pid=
mounted_nspawn_tmpfs=0
# Host sides of the veth links: short and unique to this run.
host_a=ovb$$a
host_b=ovb$$b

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

# --- The root, with the package installed as a user would.
tarball=$("$source_dir/scripts/debian-root" --build "$build") || fail "cannot make the Debian root"
rm -rf "$work"
mkdir -p "$work" "$root"
# The package as scripts/package makes it (into BUILD/package; kept when the
# sources are unchanged), with this build's compiler launcher.
package_options=()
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
mkdir -p "$root/etc/orvane"
printf '%s\n' "# the test's veth links, declared as the administrator would" \
  "ethernet enp3s0" "wifi wlp2s0" >"$root/etc/orvane/ports.conf"
chroot "$root" systemctl enable "$identifier.startup-before-network.service" >/dev/null 2>&1 ||
  fail "cannot enable the before-the-network start-up unit"

# --- Booting.
if ! mountpoint -q /run/systemd/nspawn; then
  mkdir -p /run/systemd/nspawn
  mount -t tmpfs tmpfs /run/systemd/nspawn
  mounted_nspawn_tmpfs=1
fi

container_pid1=
boot() {
  systemd-nspawn -D "$root" --register=no --keep-unit --private-network \
    --network-veth-extra="$host_a:enp3s0" --network-veth-extra="$host_b:wlp2s0" \
    -b --console=pipe </dev/null >"$work/boot.log" 2>&1 &
  nspawn_pid=$!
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

startup_ended_well() {
  local unit=$identifier.startup-before-network.service result status
  result=$(in_container systemctl show -P Result "$unit")
  status=$(in_container systemctl show -P ExecMainStatus "$unit")
  if [[ $result != success || $status != 0 ]]; then
    in_container journalctl -b -u "$unit" --no-pager >&2 || true
    fail "the start-up unit at boot: result '$result', status '$status'"
  fi
  [[ -n $(in_container systemctl show -P ExecMainExitTimestamp "$unit") ]] ||
    fail "the start-up unit did not run at boot"
}

# en name -> kernel name, from alice's list and the kernel.
names_of_ports() {
  local listing device
  listing=$(as_alice orvanectl --json list) || fail "alice's orvanectl --json list failed: $listing"
  grep -o '"id":"[^"]*"' <<<"$listing" | cut -d'"' -f4 | while read -r device; do
    printf '%s=%s\n' "$device" "$(in_container ip -o link show "$device" | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }')"
  done | sort
}

boot
startup_ended_well
human=$(as_alice orvanectl list 2>&1) || fail "alice's orvanectl list failed: $human"
first=$(names_of_ports)
echo "$first"
grep -qx 'en[0-9]*=enp3s0' <<<"$first" || fail "enp3s0 is not listed under an en name: $first"
grep -qx 'en[0-9]*=wlp2s0' <<<"$first" || fail "wlp2s0 is not listed under an en name: $first"
wired=$(grep -x 'en[0-9]*=enp3s0' <<<"$first" | cut -d= -f1)
grep -q "^$wired " <<<"$human" || fail "alice's list does not show $wired: $human"
shown=$(as_alice orvanectl show "$wired" 2>&1) || fail "alice's orvanectl show $wired failed: $shown"
grep -q '^Kernel name: *enp3s0$' <<<"$shown" || fail "show $wired does not name enp3s0: $shown"

result=$(as_alice orvanectl --json set "$wired" random) || fail "set $wired random failed: $result"
grep -q '"verified":true' <<<"$result" || fail "set $wired random was not verified: $result"
actual=$(grep -o '"actual":"[^"]*"' <<<"$result" | cut -d'"' -f4)
in_container ip link show enp3s0 | grep -q "link/ether $actual " ||
  fail "ip link show enp3s0 does not show $actual: $(in_container ip link show enp3s0)"

stop_container
boot
startup_ended_well
second=$(names_of_ports)
[[ $second == "$first" ]] || fail "the en names changed across a reboot: before $first, after $second"
echo "ok: installed, booted twice, listed, changed and named alike"
