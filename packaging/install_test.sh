#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
#
# Checks what an administrator installs, in a scratch root (never the host):
#
#   install_test.sh units BUILD SOURCE    `cmake --install` of BUILD; the units
#                                         verify, the service rates <= 2.0 and
#                                         the start-up unit <= 3.0; the manual
#                                         pages and the completion
#   install_test.sh package BUILD SOURCE  the .deb that scripts/package makes
#                                         (into BUILD/package): lintian-clean,
#                                         hardened, its files and modes, the
#                                         units as above, its helper serving
#                                         its client (inside scripts/sandbox);
#                                         then installed, removed, installed
#                                         again and purged in a Debian root
#                                         (scripts/debian-root)
set -euo pipefail

mode=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
application=$(cache_value ORVANE_APPLICATION_IDENTIFIER)
identifier="$application.helper"
startup="$application.startup.service"
group=$(cache_value ORVANE_CLIENT_GROUP)
socket="$(cache_value ORVANE_RUNTIME_DIR)/$identifier"
prefix=$(cache_value CMAKE_INSTALL_PREFIX)
scratch=$(mktemp -d "$build/install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root"

fail() {
  echo "install_test: $*" >&2
  exit 1
}

# systemd-analyze needs the standard targets the units name; they come from
# the host's systemd package, the units under test from the scratch root.
check_units() {
  local units=$1
  [[ -f $units/$identifier.service && -f $units/$identifier.socket ]] ||
    fail "the units are not installed under $units"
  mkdir -p "$root/usr/lib/systemd/system"
  cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
  [[ -f $units/$startup ]] || fail "the start-up unit $startup is not installed"
  systemd-analyze verify --man=no --root="$root" "$identifier.socket" "$identifier.service" \
    "$startup"
  # The helper's exposure is 2.1: CAP_KILL (0.1) is kept to end a tool run past
  # its deadline, since the tools run as their own user.
  systemd-analyze security --offline=yes --root="$root" --threshold=21 "$identifier.service" |
    tail -n 1 || fail "the helper's unit is exposed more than 2.1"
  systemd-analyze security --offline=yes --root="$root" --threshold=30 "$startup" | tail -n 1 ||
    fail "the start-up unit is exposed more than 3.0"
  grep -qxF "ListenStream=$socket" "$units/$identifier.socket" ||
    fail "the socket unit does not listen on the service socket"
  for unit in "$identifier.service" "$identifier.socket" "$startup"; do
    grep -q '^Documentation=man:' "$units/$unit" || fail "$unit has no Documentation="
  done
}

case $mode in
  units)
    DESTDIR=$root cmake --install "$build" >/dev/null
    check_units "$root$(cache_value ORVANE_SYSTEMD_UNIT_DIR)"

    # The manual pages render without a warning, name the installed paths,
    # and never break an option name or a path across lines.
    for page in man1/orvanectl.1.gz man8/OrvaneHelper.8.gz; do
      rendered=$(MANWIDTH=80 man --warnings -l "$root$prefix/share/man/$page" 2>"$scratch/man.err")
      [[ ! -s $scratch/man.err && $rendered == *NAME*DESCRIPTION* ]] ||
        fail "$page does not render: $(cat "$scratch/man.err")"
      for width in 40 47 53 61 67 72 80; do
        broken=$(MANWIDTH=$width man -l "$root$prefix/share/man/$page" 2>/dev/null |
          grep -E -- '(^|[[:space:][])--?[a-z0-9-]*[-‐]$|/[^[:space:]]*[-‐]$' || true)
        [[ -z $broken ]] || fail "$page breaks a name across lines at width $width: $broken"
      done
    done
    units_dir=$(cache_value ORVANE_SYSTEMD_UNIT_DIR)
    MANWIDTH=200 man -l "$root$prefix/share/man/man8/OrvaneHelper.8.gz" 2>/dev/null |
      grep -qF "$units_dir/$identifier.socket" || fail "OrvaneHelper(8) does not name $units_dir"
    version=$("$root$prefix/bin/orvanectl" --version)
    [[ $version == "orvanectl $(cache_value CMAKE_PROJECT_VERSION)" ]] ||
      fail "orvanectl --version printed \"$version\""

    # The completion: the commands; the ports (en<N> names and alternative
    # names, and the kernel name of a link that has one, never other links);
    # each command's own options and the program's, and no other command's.
    completion=$root$prefix/share/bash-completion/completions/orvanectl
    # shellcheck disable=SC2016 # expanded by the inner shell
    offered=$(bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"
      ip() {
        printf "%s\n" "1: lo: <LOOPBACK,UP> mtu 65536\    link/loopback 00:00:00:00:00:00" \
          "2: enp3s0: <UP> mtu 1500\    link/ether 52:54:00:12:34:56\    altname en0\    altname enx525400123456" \
          "3: veth1@if2: <UP> mtu 1500\    link/ether 02:00:00:00:00:01" \
          "4: en1: <UP> mtu 1500\    link/ether 02:00:00:00:00:02\    altname enp0s1"
      }
      complete_line() {
        COMP_LINE=$1 COMP_POINT=${#1}
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _orvanectl
        echo "$1|${COMPREPLY[*]}"
      }
      complete_line "orvanectl s"
      complete_line "orvanectl -"
      complete_line "orvanectl set "
      complete_line "orvanectl show "
      complete_line "orvanectl show en0 "
      complete_line "orvanectl set en0 random --d"
      complete_line "orvanectl --json set en0 r"
      complete_line "orvanectl set en0 random -"
      complete_line "orvanectl set en0 stable -"
      complete_line "orvanectl set en0 stable --secret "
      complete_line "orvanectl set en0 reset -"
      complete_line "orvanectl list --json -"
      complete_line "orvanectl startup --require-ipv4 "
      complete_line "orvanectl startup --timeout 5 -"
    ' - "$completion")
    expected="orvanectl s|show set startup
orvanectl -|--json --timeout --version --help
orvanectl set |en0 en1 enp3s0
orvanectl show |en0 en1 enp3s0
orvanectl show en0 |
orvanectl set en0 random --d|--dry-run
orvanectl --json set en0 r|random reset
orvanectl set en0 random -|--json --timeout --dry-run --no-reconnect --help --keep-vendor
orvanectl set en0 stable -|--json --timeout --dry-run --no-reconnect --help --label --secret
orvanectl set en0 stable --secret |machine user
orvanectl set en0 reset -|--json --timeout --dry-run --no-reconnect --help
orvanectl list --json -|--timeout --help
orvanectl startup --require-ipv4 |en0 en1 enp3s0
orvanectl startup --timeout 5 -|--json --all --policy --require-ipv4 --help"
    [[ $offered == "$expected" ]] || fail "the completion offered:
$offered
expected:
$expected"
    ;;
  package)
    # The package as scripts/package makes it, with this build's compiler
    # launcher (ccache) where it has one.
    options=()
    launcher=$(cache_value CMAKE_CXX_COMPILER_LAUNCHER)
    [[ -z $launcher ]] || options+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher"
      "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
    ORVANE_BUILD_DIR=$build "$source/scripts/package" "${options[@]}" >"$scratch/package.log" 2>&1 ||
      fail "scripts/package failed: $(tail -n 40 "$scratch/package.log")"
    debs=("$build"/package/orvane_*.deb)
    deb=${debs[0]}
    [[ -f $deb ]] || fail "scripts/package made no .deb"

    gtk_debs=("$build"/package/orvane-gtk_*.deb)
    gtk_deb=${gtk_debs[0]}
    [[ -f $gtk_deb ]] || fail "scripts/package made no orvane-gtk .deb"

    # lintian: no error and no warning, on either package.
    lintian --no-tag-display-limit "$deb" "$gtk_deb" >"$scratch/lintian" 2>&1 || true
    if grep -E '^[EW]: ' "$scratch/lintian"; then
      fail "lintian reports errors or warnings"
    fi

    # The window is a package of its own: a server installs the helper
    # without GTK, and the window's package needs the helper's.
    depends=$(dpkg-deb --field "$deb" Depends)
    [[ $depends != *gtk* && $depends != *adwaita* ]] ||
      fail "the helper's package depends on the toolkit: $depends"
    gtk_depends=$(dpkg-deb --field "$gtk_deb" Depends)
    [[ $gtk_depends == *"orvane (= "* && $gtk_depends == *libadwaita* ]] ||
      fail "orvane-gtk does not depend on orvane and libadwaita: $gtk_depends"
    gtk_listing=$(dpkg-deb --fsys-tarfile "$gtk_deb" | tar -tvf - | awk '{print $1, $2, $6}')
    for file in "bin/orvane" "share/applications/$application.desktop" \
      "share/metainfo/$application.metainfo.xml" \
      "share/icons/hicolor/scalable/apps/$application.svg" \
      "share/icons/hicolor/symbolic/apps/$application-symbolic.svg"; do
      grep -qE -- "^-rw[x-]r-[x-]r-[x-] root/root \.$prefix/$file\$" <<<"$gtk_listing" ||
        fail "orvane-gtk lacks $prefix/$file:
$gtk_listing"
    done

    dpkg-deb -x "$deb" "$root"
    # A package carries no test hook: no file in it names the test sandbox's
    # paths (the sandbox build's port listing reads one under /run).
    if hooked=$(grep -rlaF -- orvane-sandbox "$root"); then
      fail "the package names the test sandbox's paths in: $hooked"
    fi
    # What the maintainer scripts need, and the libraries the programs open
    # at their first call (which dpkg-shlibdeps cannot see), are depended on.
    depends=$(dpkg-deb --field "$deb" Depends)
    for package in adduser libicu libssl; do
      [[ $depends == *"$package"* ]] || fail "the package does not depend on $package: $depends"
    done

    # Every file the package holds, with its mode and owner: the client is
    # never set-group-ID in the archive (postinst makes it so).
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '{print $1, $2, $6}' | sort -k 3)
    units=/lib/systemd/system
    expected="-rwxr-xr-x root/root .$prefix/libexec/OrvaneHelper
-rwxr-xr-x root/root .$prefix/bin/orvanectl
-rw-r--r-- root/root .$units/$identifier.service
-rw-r--r-- root/root .$units/$identifier.socket
-rw-r--r-- root/root .$units/$startup
-rw-r--r-- root/root .$prefix/share/man/man1/orvanectl.1.gz
-rw-r--r-- root/root .$prefix/share/man/man8/OrvaneHelper.8.gz
-rw-r--r-- root/root .$prefix/share/bash-completion/completions/orvanectl
-rw-r--r-- root/root .$prefix/share/zsh/vendor-completions/_orvanectl
-rw-r--r-- root/root .$prefix/share/orvane/launchd/$identifier.plist
-rw-r--r-- root/root .$prefix/share/polkit-1/actions/$application.policy
-rw-r--r-- root/root .$prefix/share/doc/orvane/copyright
-rw-r--r-- root/root .$prefix/share/doc/orvane/changelog.gz
-rw-r--r-- root/root ./etc/orvane/ports.conf"
    while read -r line; do
      grep -qxF -- "$line" <<<"$listing" || fail "missing or with another mode or owner: $line
$listing"
    done <<<"$expected"
    if grep -Eq '\.(key|pem)$|pki|^-..[sS]|^-.....[sS]' <<<"$listing"; then
      fail "the package holds key material or a set-ID file:
$listing"
    fi

    # Built with Debian's hardening flags: PIE, stack protector, fortified
    # functions, read-only relocations bound at once.
    # (Branch protection is not among bookworm's dpkg-buildflags.)
    # The administrator's ports.conf is theirs once installed; an upgrade
    # stops no start-up unit (one the installed version lacks would be
    # "not loaded"); and every commit is a version of its own.
    dpkg-deb -e "$deb" "$scratch/control"
    grep -qxF /etc/orvane/ports.conf "$scratch/control/conffiles" ||
      fail "ports.conf is not a conffile: $(cat "$scratch/control/conffiles")"
    if [[ -f $scratch/control/preinst ]] && grep -q 'deb-systemd-invoke stop' "$scratch/control/preinst"; then
      fail "an upgrade stops units before it unpacks: $(cat "$scratch/control/preinst")"
    fi
    version=$(dpkg-deb --field "$deb" Version)
    if git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
      [[ $version == *+git$(git -C "$source" rev-list --count HEAD).$(git -C "$source" rev-parse --short=12 HEAD)* ]] ||
        fail "the package's version $version does not name the commit"
    fi

    hardening-check --nocfprotection "$root$prefix/libexec/OrvaneHelper" \
      "$root$prefix/bin/orvanectl" >"$scratch/hardening" ||
      fail "the programs are not built hardened"
    # The tool stand-ins are static, which hardening-check does not judge (it
    # takes a static-pie for a shared library, and finds no symbols in a
    # stripped static program): what it checks of the linking is checked
    # here. Position-independent, relocations read-only and bound at once, no
    # interpreter and no library; the package names the glibc they carry.
    tool_dir=$(cache_value ORVANE_TOOL_DIR)
    for tool in networksetup ifconfig route; do
      elf=$(readelf -hlWd "$root$tool_dir/$tool") || fail "the package has no $tool_dir/$tool"
      if ! grep -qE 'Type: +DYN' <<<"$elf" || ! grep -q GNU_RELRO <<<"$elf" ||
        ! grep -qE 'FLAGS_1.*NOW.*PIE' <<<"$elf" || grep -qE 'INTERP|NEEDED' <<<"$elf"; then
        fail "$tool is not static, position-independent and bound at once: $elf"
      fi
    done
    [[ $(dpkg-deb --field "$deb" Built-Using) == "glibc (= "* ]] ||
      fail "the package does not name the glibc its tools carry (Built-Using)"

    check_units "$root$units"

    # The installed helper serves the installed client.
    # shellcheck disable=SC2016 # expanded by the inner shell
    "$source/scripts/sandbox" --build "$build" --no-helper -- bash -c '
      set -euo pipefail
      root=$1 socket=$2 prefix=$3
      "$root$prefix/libexec/OrvaneHelper" </dev/null &
      for _ in $(seq 200); do [[ -S $socket ]] && break; sleep 0.05; done
      "$root$prefix/bin/orvanectl" --json list | grep -q "\"id\":\"en0\""
      kill %1
    ' - "$root" "$socket" "$prefix"

    # The package's life in a Debian system (no service manager runs there):
    # install, remove, install again, purge.
    tarball=$("$source/scripts/debian-root" --build "$build") || fail "no Debian root"
    debian=$scratch/debian
    mkdir -p "$debian"
    tar -C "$debian" -xf "$tarball"
    cp "$deb" "$debian/tmp/orvane.deb"
    in_root() { chroot "$debian" "$@"; }
    client=$prefix/bin/orvanectl
    links() { find "$debian/etc/systemd" -name "$application.*" -printf '%P -> %l\n' | sort; }
    expect_installed() {
      [[ $(in_root stat -c '%a %U:%G' "$client") == "2755 root:$group" ]] ||
        fail "$1: orvanectl is $(in_root stat -c '%a %U:%G' "$client"), not 2755 root:$group"
      [[ $(links) == "system/sockets.target.wants/$identifier.socket -> $units/$identifier.socket" ]] ||
        fail "$1: the socket is not enabled alone (the start-up unit stays off):
$(links)"
    }
    in_root dpkg -i /tmp/orvane.deb >"$scratch/dpkg.log" 2>&1 ||
      fail "dpkg -i failed: $(cat "$scratch/dpkg.log")"
    expect_installed "installed"
    # The machine's stable-address secret: root's, read through the client
    # group alone.
    state_dir=$(cache_value ORVANE_SYSTEM_STATE_DIR)
    secret_modes=$(in_root stat -c '%a %U:%G %s' "$state_dir" "$state_dir/stable-secret" | paste -sd' ')
    [[ $secret_modes == "750 root:$group "*" 640 root:$group 32" ]] ||
      fail "the machine's secret and its directory are: $secret_modes"
    ports_dir=$(cache_value ORVANE_PORT_STATE_DIR)
    tool_user=$(cache_value ORVANE_TOOL_USER)
    [[ $(in_root stat -c '%a %U:%G' "$ports_dir") == "700 $tool_user:$tool_user" ]] ||
      fail "the tools' directory is $(in_root stat -c '%a %U:%G' "$ports_dir")"
    [[ $(in_root dpkg-statoverride --list "$client") == "root $group 2755 $client" ]] ||
      fail "postinst gave the client no dpkg-statoverride"

    in_root dpkg -r orvane >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$scratch/dpkg.log")"
    [[ ! -e $debian$client ]] || fail "removing left the client behind"
    if links | grep -q -- '-> /dev/null'; then
      fail "removing masked a unit: $(links)"
    fi

    in_root dpkg -i /tmp/orvane.deb >"$scratch/dpkg.log" 2>&1 ||
      fail "dpkg -i again failed: $(cat "$scratch/dpkg.log")"
    expect_installed "installed again"

    # An administrator enables the start-up run and it runs once (its
    # secret); purging takes back every link, the override and the state.
    in_root systemctl enable "$startup" >/dev/null 2>&1
    mkdir -p "$debian$(cache_value ORVANE_SYSTEM_STATE_DIR)"
    head -c 32 /dev/urandom >"$debian$(cache_value ORVANE_SYSTEM_STATE_DIR)/stable-secret"
    in_root dpkg --purge orvane >"$scratch/dpkg.log" 2>&1 ||
      fail "dpkg --purge failed: $(cat "$scratch/dpkg.log")"
    [[ -z $(links) ]] || fail "purging left unit links: $(links)"
    leftovers=$(find "$debian/var/lib/systemd" "$debian/var/lib/dpkg/info" \
      "$debian$(cache_value ORVANE_SYSTEM_STATE_DIR)" -name "*$application*" -o -name 'orvane*' \
      -o -path "$debian$(cache_value ORVANE_SYSTEM_STATE_DIR)" 2>/dev/null || true)
    [[ -z $leftovers ]] || fail "purging left state: $leftovers"
    [[ ! -e $debian$ports_dir ]] || fail "purging left $ports_dir"
    if in_root dpkg-statoverride --list "$client" >/dev/null; then
      fail "purging left the client's dpkg-statoverride"
    fi
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "install_test: $mode ok"
