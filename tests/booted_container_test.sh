#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The package as a Linux user meets it: installed into a Debian bookworm root
# booted with a real systemd (systemd-nspawn), with two veth links named like
# a laptop's ports (enp3s0, wlp2s0) and declared in /etc/orvane/ports.conf,
# the one thing added to the real path. Checks, over two boots:
# - the before-the-network start-up unit ends well at boot;
# - an ordinary user's `orvanectl list` shows both ports under en names;
# - `orvanectl set EN random` is verified and `ip link show enp3s0` agrees;
# - after a reboot the en names are the same;
# - polkit decides who may change an address: the package's action passes
#   pkaction; a rules file allows alice and refuses bob and www-data; root
#   needs no rule; while carol's authentication hangs (an agent that asks
#   for her password and is never answered), root and alice are served;
# - the journal holds a line for each change and refusal, under the
#   helper's unit;
# - the stable secret is the machine's, which only the client's group reads;
#   the start-up run at the reboot (given the stable policy), root, alice
#   and bob (a dry run: polkit refuses bob's changes) get one stable address
#   for enp3s0;
# - a veth link (no permanent address) is refused reset, and show says its
#   hardware address is the current one;
# - installing the package again over itself is quiet, and purging it takes
#   the en alternative names off the links.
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
for user in bob carol; do chroot "$root" useradd -m "$user"; done
# Who may change addresses here, whatever their session: alice yes, carol
# after authenticating as herself, everyone else no.
cat >"$root/etc/polkit-1/rules.d/50-orvane-test.rules" <<RULES
polkit.addRule(function(action, subject) {
  if (action.id != "$identifier.change-address") return polkit.Result.NOT_HANDLED;
  if (subject.user == "alice") return polkit.Result.YES;
  if (subject.user == "carol") return polkit.Result.AUTH_SELF;
  return polkit.Result.NO;
});
RULES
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

# --- Who may change what, and the record of it.
in_container pkaction --verbose --action-id "$identifier.change-address" >"$work/pkaction" 2>&1 ||
  fail "pkaction does not know $identifier.change-address: $(cat "$work/pkaction")"
grep -q 'implicit active: *yes' "$work/pkaction" || fail "the action's defaults: $(cat "$work/pkaction")"
as_user() {
  local user=$1
  shift
  in_container setpriv --reuid="$user" --regid="$(in_container id -g "$user")" --init-groups "$@"
}
denied=$(as_user bob orvanectl --json list) || fail "bob may not list: $denied"
for user in bob www-data; do
  if denied=$(as_user "$user" orvanectl --json set "$wired" random 2>&1); then
    fail "$user changed $wired: $denied"
  fi
  [[ $denied == "Not authorized to change hardware addresses" ]] ||
    fail "$user's refusal is not the helper's text: $denied"
done
denied=$(as_user bob orvanectl set "$wired" random 2>&1) && fail "bob changed $wired"
grep -q 'polkit rules do not allow' <<<"$denied" || fail "bob is not told what to do: $denied"

# carol's agent asks for her password on a terminal nobody types on; the
# helper waits for polkit, polkit for the agent. Her request is made by the
# shell that registered the agent for itself, once it is registered.
in_container install -d -o carol -m 0700 /tmp/carol
in_container setpriv --reuid=carol --regid="$(in_container id -g carol)" --init-groups \
  env SHELL=/bin/bash bash -c '
    mkfifo /tmp/carol/ready
    sleep infinity | script -qfec "pkttyagent --process $$ --notify-fd 3 3>/tmp/carol/ready" \
      /dev/null >/tmp/carol/agent 2>&1 &
    timeout 30 cat /tmp/carol/ready >/dev/null || exit 99
    exec orvanectl --json set '"$wired"' random' >"$work/carol" 2>&1 &
carol=$!
# Pending once her agent shows polkit's question.
for _ in $(seq 300); do
  in_container grep -q AUTHENTICATING /tmp/carol/agent 2>/dev/null && break
  kill -0 "$carol" 2>/dev/null || fail "carol's request ended: $(cat "$work/carol")"
  sleep 0.1
done
in_container grep -q AUTHENTICATING /tmp/carol/agent ||
  fail "carol's agent was never asked: $(cat "$work/carol")"
root_result=$(timeout 20 nsenter -t "$container_pid1" -a orvanectl --json set "$wired" random 2>&1) ||
  fail "root's change while carol's authentication hangs: $root_result"
alice_result=$(timeout 20 nsenter -t "$container_pid1" -a setpriv --reuid=alice --regid=alice \
  --init-groups orvanectl --json set "$wired" random 2>&1) ||
  fail "alice's change while carol's authentication hangs: $alice_result"
grep -q '"verified":true' <<<"$alice_result" || fail "alice's change: $alice_result"
kill -0 "$carol" 2>/dev/null || fail "carol's request ended before her agent did: $(cat "$work/carol")"
for agent in $(in_container pgrep -u carol -x pkttyagent); do in_container kill "$agent"; done
wait "$carol" && fail "carol changed $wired without authenticating: $(cat "$work/carol")"
grep -Eq '^(Not authorized|Authentication is required) to change hardware addresses$' "$work/carol" ||
  fail "carol's refusal: $(cat "$work/carol")"

journal() { in_container journalctl -u "$identifier.helper.service" -o cat --no-pager "$@"; }
alice_uid=$(in_container id -u alice)
bob_uid=$(in_container id -u bob)
journal -p notice..notice | grep -q "^address change uid=$alice_uid user=\"alice\" pid=[0-9]* port=\"$wired\" before=\"[0-9a-f:]*\" after=\"[0-9a-f:]*\" requested=\"[0-9a-f:]*\" verified=yes$" ||
  fail "no record of alice's change: $(journal)"
journal -p notice..notice | grep -q "^address change uid=0 user=\"root\" " ||
  fail "no record of root's change: $(journal)"
journal -p warning..warning | grep -q "^refused address change port=\"$wired\" uid=$bob_uid user=\"bob\" pid=[0-9]* reason=\"not authorized\"$" ||
  fail "no record of bob's refusal: $(journal)"
journal -p warning..warning | grep -q 'user="www-data"' || fail "no record of www-data's refusal: $(journal)"

# --- One stable address per machine: the secret is root's, read through
# the client's group alone. Where the package keeps it, and that group, as
# the installed files say.
state_dir=$(in_container systemctl cat "$startup_unit" | sed -n 's/^ReadWritePaths=-\{0,1\}//p' | head -n 1)
[[ -n $state_dir ]] || fail "the start-up unit names no state directory: $(in_container systemctl cat "$startup_unit")"
group=$(in_container stat -c %G /usr/bin/orvanectl)
modes=$(in_container stat -c '%a %U:%G' "$state_dir" "$state_dir/stable-secret" | paste -sd' ')
[[ $modes == "750 root:$group 640 root:$group" ]] ||
  fail "the machine's secret and its directory are '$modes', not 750/640 root:$group"
for user in alice bob; do
  if as_user "$user" cat "$state_dir/stable-secret" >/dev/null 2>&1; then
    fail "$user can read the machine's secret"
  fi
done
# The start-up run at the next boot uses the stable policy.
mkdir -p "$root/etc/systemd/system/$startup_unit.d"
printf '%s\n' "[Service]" "ExecStart=" \
  "ExecStart=/usr/bin/orvanectl startup --before-network --policy stable --timeout 60" \
  >"$root/etc/systemd/system/$startup_unit.d/stable.conf"

stop_container
boot
startup_ended_well "$startup_unit"
second=$(names_of_ports)
[[ $second == "$first" ]] || fail "the en names changed across a reboot: before $first, after $second"

startup_address=$(in_container ip -o link show enp3s0 | grep -oP 'link/ether \K[0-9a-f:]{17}')
dry_run_address() {
  local said
  said=$("$@" orvanectl --json set "$wired" stable --dry-run) || return 1
  grep -oP '"expected":"\K[^"]*' <<<"$said"
}
root_address=$(dry_run_address in_container) || fail "root's stable dry run failed"
alice_address=$(dry_run_address as_user alice) || fail "alice's stable dry run failed"
bob_address=$(dry_run_address as_user bob) || fail "bob's stable dry run failed"
addresses="start-up run $startup_address, root $root_address, alice $alice_address, bob $bob_address"
[[ -n $startup_address && $root_address == "$startup_address" && $alice_address == "$startup_address" &&
  $bob_address == "$startup_address" ]] || fail "the stable addresses differ: $addresses"
echo "ok: one stable address for every caller ($addresses)"

# --- A veth link has no permanent address: reset is refused, show says so.
if refused=$(as_user alice orvanectl set "$wired" reset 2>&1); then
  fail "reset on a link without a permanent address was not refused: $refused"
fi
grep -q "no permanent hardware address" <<<"$refused" || fail "reset's refusal: $refused"
shown=$(as_user alice orvanectl show "$wired" 2>&1) || fail "alice's orvanectl show $wired failed: $shown"
grep -q '^Hardware address: .*(the current one' <<<"$shown" ||
  fail "show does not say the hardware address is the current one: $shown"

# --- The package again over itself (an upgrade's scripts), quietly; then
# purged, taking its en names off the links and its state away.
# (The boot emptied /tmp.)
debs=("$build"/package/orvane_*.deb)
cp "${debs[0]}" "$root/root/orvane.deb"
again=$(in_container dpkg -i /root/orvane.deb 2>&1) || fail "installing again failed: $again"
if grep -Ei 'fail|not loaded|warning' <<<"$again"; then
  fail "installing again was not quiet: $again"
fi
purged=$(in_container dpkg --purge orvane 2>&1) || fail "purging failed: $purged"
if in_container ip -o link show | grep -E 'altname en[0-9]+\b'; then
  fail "purging left en alternative names on the links: $purged"
fi
in_container test ! -e "$state_dir" || fail "purging left $state_dir: $purged"
echo "ok: installed, booted twice, listed, changed and named alike; polkit decided and the journal recorded; one stable address; installed again quietly and purged clean"
