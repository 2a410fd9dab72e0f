#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the network sees, on a desktop-like Debian machine: the package
# installed into a root with NetworkManager, booted with a real systemd,
# NetworkManager managing enp3s0 (a veth link) with DHCP from dnsmasq, which
# runs in a network namespace of this test's own at the far end of the link
# and logs the hardware address of every DHCP packet. Checks:
# - the before-the-network start-up run ends before NetworkManager starts,
#   its journal names the port it changed, and the first DHCP packet the
#   network sees carries the changed address;
# - `orvanectl set` while connected is followed by DHCP packets carrying
#   only the new address, and says so;
# - `--no-reconnect` says that the lease is the old address's;
# - a profile with an address of its own is warned about, by name and
#   setting.
#
#   tests/booted_network_test.sh BUILD_DIR SOURCE_DIR
#
# Needs dnsmasq and unshare besides what tests/booted/container.sh needs.
# Traffic stays between the container and the test's namespace; dnsmasq and
# the namespace's holder are stopped by their pids.

# shellcheck source=tests/booted/container.sh
source "$(dirname "$0")/booted/container.sh"

for program in dnsmasq unshare; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/setup)"
done

lan=ovn$$a
veth_links=("$lan:enp3s0")
root_packages=network-manager
startup_unit=$identifier.startup-before-network.service
profile_uuid=5f0c3a52-94d4-4b8e-9d0e-0d2c29a1b001
holder_pid=
dnsmasq_pid=
dhcp_log=

extra_cleanup() {
  [[ -z $dnsmasq_pid ]] || kill "$dnsmasq_pid" 2>/dev/null || true
  [[ -z $holder_pid ]] || kill "$holder_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}

install_package_into_root
mkdir -p "$root/etc/orvane"
printf '%s\n' "ethernet enp3s0" >"$root/etc/orvane/ports.conf"
# NetworkManager manages enp3s0 (a veth, which it leaves alone by default)
# through one DHCP profile, and makes no profile of its own.
cat >"$root/etc/NetworkManager/conf.d/90-test.conf" <<CONF
[main]
no-auto-default=*
[device-test]
match-device=interface-name:enp3s0
managed=1
CONF
cat >"$root/etc/NetworkManager/system-connections/wired.nmconnection" <<CONF
[connection]
id=Wired
uuid=$profile_uuid
type=ethernet
interface-name=enp3s0
autoconnect=true
[ipv4]
method=auto
[ipv6]
method=disabled
CONF
chmod 0600 "$root/etc/NetworkManager/system-connections/wired.nmconnection"
chroot "$root" systemctl enable "$startup_unit" >/dev/null 2>&1 ||
  fail "cannot enable the before-the-network start-up unit"

# --- The LAN: a namespace held by a sleeping process, with the link's far
# end and dnsmasq in it. The far end appears when systemd-nspawn makes the
# link; dnsmasq must listen before NetworkManager's first packet.
unshare --net sleep infinity &
holder_pid=$!
dhcp_log=$work/dnsmasq.log
start_lan() {
  local tries=0
  until ip link show "$lan" >/dev/null 2>&1; do
    ((tries++ < 600)) || fail "the link's far end $lan did not appear"
    kill -0 "$nspawn_pid" 2>/dev/null || fail "systemd-nspawn ended while booting"
    sleep 0.05
  done
  ip link set "$lan" netns "$holder_pid"
  nsenter -t "$holder_pid" -n ip addr add 10.55.0.1/24 dev "$lan"
  nsenter -t "$holder_pid" -n ip link set "$lan" up
  : >"$dhcp_log"
  nsenter -t "$holder_pid" -n dnsmasq --no-daemon --conf-file=/dev/null --user=root --port=0 \
    --interface="$lan" --bind-interfaces --dhcp-range=10.55.0.100,10.55.0.200,2m --log-dhcp \
    --log-facility="$dhcp_log" --dhcp-leasefile="$work/dnsmasq.leases" &
  dnsmasq_pid=$!
}

# The hardware address of each DHCP packet dnsmasq logged after line $1, one
# a line ("DHCPREQUEST(lan) 10.55.0.131 02:...").
dhcp_addresses_after() {
  tail -n "+$(($1 + 1))" "$dhcp_log" | grep -oP 'DHCP[A-Z]+\([^)]*\)( [0-9.]+)? \K[0-9a-f:]{17}' || true
}

# Until dnsmasq has acknowledged a lease after line $1.
wait_for_lease_after() {
  local tries=0
  until tail -n "+$(($1 + 1))" "$dhcp_log" | grep -q 'DHCPACK('; do
    ((tries++ < 600)) || fail "no DHCP lease in 60 s: $(tail -n 20 "$dhcp_log")"
    sleep 0.1
  done
}

current_address() { in_container ip -o link show enp3s0 | grep -oP 'link/ether \K[0-9a-f:]{17}'; }

# Nothing but `address` in DHCP packets after line $1.
only_address_after() {
  local after=$1 address=$2 what=$3 seen
  seen=$(dhcp_addresses_after "$after" | sort -u)
  [[ -n $seen ]] || fail "$what: no DHCP packet at all"
  [[ $seen == "$address" ]] ||
    fail "$what: DHCP packets carried $(tr '\n' ' ' <<<"$seen")where only $address was expected:
$(tail -n "+$((after + 1))" "$dhcp_log" | grep 'DHCP[A-Z]*(')"
}

start_container
start_lan
wait_for_boot

# --- Before the network: the start-up run changed enp3s0 before
# NetworkManager started, and the network heard only the changed address.
startup_ended_well "$startup_unit"
journal=$(in_container journalctl -b -u "$startup_unit" --no-pager -o cat)
grep -q '^Start-up run before the network .*: changed en[0-9]*\.$' <<<"$journal" ||
  fail "the start-up run's journal does not name the port it changed: $journal"
startup_ended=$(in_container systemctl show -P ExecMainExitTimestampMonotonic "$startup_unit")
manager_started=$(in_container systemctl show -P ExecMainStartTimestampMonotonic NetworkManager.service)
((startup_ended > 0 && manager_started > startup_ended)) ||
  fail "NetworkManager started ($manager_started) before the start-up run ended ($startup_ended)"
wait_for_lease_after 0
booted_with=$(current_address)
set_at_boot=$(grep -oP ': the address is now \K[0-9a-f:]{17}' <<<"$journal" | head -n 1)
[[ $booted_with == "$set_at_boot" ]] ||
  fail "enp3s0 has $booted_with, not the start-up run's $set_at_boot"
only_address_after 0 "$booted_with" "before the network"
wired=$(in_container orvanectl --json list | grep -o '"id":"en[0-9]*"' | head -n 1 | cut -d'"' -f4)
[[ -n $wired ]] || fail "no port listed"
echo "ok: the start-up run changed $wired to $booted_with before NetworkManager's first packet"

# --- A change while connected: the connection goes down before it and up
# after it, and every DHCP packet after the change carries the new address.
mark=$(wc -l <"$dhcp_log")
said=$(in_container orvanectl set "$wired" random 2>&1) || fail "set $wired random failed: $said"
grep -q "NetworkManager connected 'Wired' again" <<<"$said" ||
  fail "set while connected did not reconnect: $said"
changed_to=$(current_address)
[[ $changed_to != "$booted_with" ]] || fail "set did not change the address: $said"
wait_for_lease_after "$mark"
# A renewal of the old lease would come at once; give it a moment.
sleep 2
only_address_after "$mark" "$changed_to" "set while connected"
echo "ok: after set while connected, DHCP carried only $changed_to"

# --- Not reconnecting is said to leave the old lease.
said=$(in_container orvanectl set "$wired" random --no-reconnect 2>&1) ||
  fail "set --no-reconnect failed: $said"
grep -q "not reconnected (--no-reconnect): the network keeps the old address's lease" <<<"$said" ||
  fail "set --no-reconnect does not say that the lease is the old one: $said"
in_container nmcli -w 30 connection up uuid "$profile_uuid" >/dev/null ||
  fail "cannot bring 'Wired' up again"

# --- A profile with an address of its own is named, with its setting.
in_container nmcli connection modify uuid "$profile_uuid" 802-3-ethernet.cloned-mac-address stable ||
  fail "cannot give the profile an address of its own"
said=$(in_container orvanectl set "$wired" random 2>&1) || fail "set with a stable profile failed: $said"
grep -q "NetworkManager's profile 'Wired' sets 802-3-ethernet.cloned-mac-address to stable" <<<"$said" ||
  fail "a profile with its own address is not warned about: $said"
grep -q "set the profile to preserve" <<<"$said" || fail "the warning does not say how to keep the address: $said"
echo "ok: a profile with its own address is warned about"
