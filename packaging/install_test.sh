#!/usr/bin/env bash
# Checks what an administrator installs, in a scratch root (never the host):
#
#   install_test.sh units BUILD SOURCE    `cmake --install` of BUILD; the units
#                                         verify and the service rates <= 2.0
#   install_test.sh package BUILD SOURCE  the .deb made by cpack, unpacked: its
#                                         file list and modes, its maintainer
#                                         scripts, the units as above, and the
#                                         helper it ships serving the client it
#                                         ships (inside scripts/sandbox)
set -euo pipefail

mode=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
identifier="$(cache_value ORVANE_APPLICATION_IDENTIFIER).helper"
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
  local units=$root$prefix/lib/systemd/system
  [[ -f $units/$identifier.service && -f $units/$identifier.socket ]] ||
    fail "the units are not installed under $prefix/lib/systemd/system"
  mkdir -p "$root/usr/lib/systemd/system"
  cp -rn /lib/systemd/system/. "$root/usr/lib/systemd/system/"
  local startup=${identifier%.helper}.startup.service
  [[ -f $units/$startup ]] || fail "the start-up unit $startup is not installed"
  systemd-analyze verify --man=no --root="$root" "$identifier.socket" "$identifier.service" \
    "$startup"
  systemd-analyze security --offline=yes --root="$root" --threshold=20 "$identifier.service" |
    tail -n 1
  grep -qxF "ListenStream=$socket" "$units/$identifier.socket" ||
    fail "the socket unit does not listen on the service socket"
}

case $mode in
  units)
    DESTDIR=$root cmake --install "$build" >/dev/null
    check_units

    # The manual pages render without a warning; orvanectl tells its version.
    for page in man1/orvanectl.1.gz man8/OrvaneHelper.8.gz; do
      rendered=$(MANWIDTH=80 man --warnings -l "$root$prefix/share/man/$page" 2>"$scratch/man.err")
      [[ ! -s $scratch/man.err && $rendered == *NAME*DESCRIPTION* ]] ||
        fail "$page does not render: $(cat "$scratch/man.err")"
    done
    version=$("$root$prefix/bin/orvanectl" --version)
    [[ $version == "orvanectl $(cache_value CMAKE_PROJECT_VERSION)" ]] ||
      fail "orvanectl --version printed \"$version\""

    # The completion offers the commands, and the address forms after a device.
    completion=$root$prefix/share/bash-completion/completions/orvanectl
    # shellcheck disable=SC2016 # expanded by the inner shell
    offered=$(bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"
      complete_line() {
        COMP_LINE=$1 COMP_POINT=${#1}
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _orvanectl
        echo "${COMPREPLY[*]}"
      }
      complete_line "orvanectl s"
      complete_line "orvanectl --json set en0 r"
    ' - "$completion")
    [[ $offered == $'set startup\nrandom reset' ]] || fail "the completion offered: $offered"
    ;;
  package)
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
    deb=("$scratch"/out/orvane_*.deb)
    [[ -f ${deb[0]} ]] || fail "cpack made no .deb"
    dpkg-deb -x "${deb[0]}" "$root"
    # The libraries the programs open at their first call, which
    # dpkg-shlibdeps cannot see, are named too.
    depends=$(dpkg-deb --field "${deb[0]}" Depends)
    for library in libicu libssl; do
      [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
    done

    # Every file the package holds, with its mode.
    listing=$(cd "$root" && find . -type f -printf '%m %p\n' | sort -k 2)
    expected="755 .$prefix/libexec/OrvaneHelper
644 .$prefix/lib/systemd/system/$identifier.service
644 .$prefix/lib/systemd/system/$identifier.socket
644 .$prefix/share/bash-completion/completions/orvanectl"
    while read -r line; do
      grep -qxF "$line" <<<"$listing" || fail "missing or with another mode: $line
$listing"
    done <<<"$expected"
    for path in ".$prefix/share/man/man1/orvanectl.1.gz" ".$prefix/share/man/man8/OrvaneHelper.8.gz" \
      ".$prefix/share/orvane/launchd/$identifier.plist" ".$prefix/share/doc/orvane/README.md" \
      ".$prefix/bin/orvanectl"; do
      grep -q " $path\$" <<<"$listing" || fail "missing $path
$listing"
    done
    if grep -Eq '\.(key|pem)$|pki' <<<"$listing"; then
      fail "the package holds key material:
$listing"
    fi
    # The client runs set-group-ID (so that users other than root are
    # admitted with it); its group is the system's, not the build machine's.
    [[ -g $root$prefix/bin/orvanectl ]] || fail "orvanectl is not set-group-ID in the package"

    control=$scratch/control
    dpkg-deb -e "${deb[0]}" "$control"
    for script in postinst prerm postrm; do
      [[ -x $control/$script ]] || fail "no executable $script"
    done
    # postinst run against stand-ins of the system commands it calls, which
    # record their arguments: it makes the group and the tool user with its
    # directory, gives the client its group and mode, and enables the socket.
    stubs=$scratch/stubs
    mkdir -p "$stubs"
    for command in deb-systemd-helper systemctl addgroup adduser install chown chmod \
      dpkg-statoverride getent; do
      printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$command" "$scratch/calls" >"$stubs/$command"
      chmod +x "$stubs/$command"
    done
    # getent finds no group; dpkg-statoverride knows no override.
    printf '#!/bin/sh\necho "getent $*" >>"%s"\nexit 2\n' "$scratch/calls" >"$stubs/getent"
    printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-statoverride"
    # id names the user's group as the user (adduser --group makes it so).
    printf '#!/bin/sh\necho %s\n' "$(cache_value ORVANE_TOOL_USER)" >"$stubs/id"
    chmod +x "$stubs/id"
    PATH=$stubs:$PATH sh "$control/postinst" configure
    group=$(cache_value ORVANE_CLIENT_GROUP)
    tool_user=$(cache_value ORVANE_TOOL_USER)
    for call in "addgroup --system $group" \
      "adduser --system --group --no-create-home --home /nonexistent $tool_user" \
      "install -d -m 0700 -o $tool_user -g $tool_user $(cache_value ORVANE_PORT_STATE_DIR)" \
      "chown root:$group $prefix/bin/orvanectl" \
      "chmod 2755 $prefix/bin/orvanectl" "deb-systemd-helper enable $identifier.socket"; do
      grep -qxF "$call" "$scratch/calls" || fail "postinst did not run: $call
$(cat "$scratch/calls")"
    done
    grep -q "daemon-reload" "$control/postinst" || fail "postinst does not reload the manager"

    check_units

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
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "install_test: $mode ok"
