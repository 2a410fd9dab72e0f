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
# The container's making, booting and stopping: tests/booted/container.sh.
# shellcheck source=tests/booted/container.sh
source "$(dirname "$0")/booted/container.sh"

# Host sides of the veth links: short and unique to this run.
veth_links=("ovb$$a:enp3s0" "ovb$$b:wlp2s0")
startup_unit=$identifier.startup-before-network.service

install_package_into_root
mkdir -p "$root/etc/orvane"
printf '%s\n' "# the test's veth links, declared as the administrator would" \
  "ethernet enp3s0" "wifi wlp2s0" >"$root/etc/orvane/ports.conf"
chroot "$root" systemctl enable "$startup_unit" >/dev/null 2>&1 ||
  fail "cannot enable the before-the-network start-up unit"

# en name -> kernel name, from alice's list and the kernel.
names_of_ports() {
  local listing device
  listing=$(as_alice orvanectl --json list) || fail "alice's orvanectl --json list failed: $listing"
  grep -o '"id":"[^"]*"' <<<"$listing" | cut -d'"' -f4 | while read -r device; do
    printf '%s=%s\n' "$device" "$(in_container ip -o link show "$device" | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }')"
  done | sort
}

boot
startup_ended_well "$startup_unit"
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
startup_ended_well "$startup_unit"
second=$(names_of_ports)
[[ $second == "$first" ]] || fail "the en names changed across a reboot: before $first, after $second"
echo "ok: installed, booted twice, listed, changed and named alike"
