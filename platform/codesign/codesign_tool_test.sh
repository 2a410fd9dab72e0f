#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# orvane-codesign from the command line: sign, refuse to sign twice, replace
# with --force, write elsewhere with -o, verify's exit status and reason,
# display. Usage: codesign_tool_test.sh TOOL PKI_DIR TEAM
set -euo pipefail
tool=$1 pki=$2 team=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

helper_id=com.orvane.Orvane.helper
requirement="anchor apple generic and identifier \"$helper_id\" and certificate leaf[subject.OU] = \"$team\""
sign=(--key "$pki/leaf.key" --chain "$pki/chain.pem")

cp /bin/true "$work/program"
"$tool" sign "$work/program" --identifier "$helper_id" "${sign[@]}" --hardened-runtime \
  --entitlement "com.apple.application-identifier=$team.$helper_id" --entitlement k=a=b
"$work/program" || fail "the signed program no longer runs"
"$tool" verify "$work/program" --anchor "$pki/anchor.pem" --requirement "$requirement" >/dev/null || fail "verify of a good signature"

if "$tool" verify "$work/program" --anchor "$pki/anchor.pem" --requirement 'identifier "com.orvane.Orvane"' 2>"$work/err"; then
  fail "verify accepted another identifier"
fi
grep -q "does not satisfy" "$work/err" || fail "no reason on stderr: $(cat "$work/err")"
if "$tool" verify "$work/program" --anchor "$pki/anchor.pem" --requirement 'identifier' 2>/dev/null; then
  fail "verify accepted an unreadable requirement"
fi
if "$tool" verify /bin/true --anchor "$pki/anchor.pem" --requirement "$requirement" 2>"$work/err"; then
  fail "verify accepted an unsigned file"
fi
grep -q "not signed" "$work/err" || fail "unsigned: $(cat "$work/err")"

"$tool" display "$work/program" >"$work/display"
for line in "Identifier=$helper_id" "TeamIdentifier=$team" "Flags=0x00010000 (runtime)" \
            "Entitlement com.apple.application-identifier=$team.$helper_id" "Entitlement k=a=b"; do
  grep -qxF "$line" "$work/display" || fail "display lacks '$line': $(cat "$work/display")"
done
grep -q "^Authority=.*OU=$team" "$work/display" || fail "display lacks the leaf subject"

before=$(sha256sum <"$work/program")
if "$tool" sign "$work/program" --identifier other "${sign[@]}" 2>/dev/null; then
  fail "signed a signed file without --force"
fi
[[ $(sha256sum <"$work/program") == "$before" ]] || fail "a refused signing changed the file"

"$tool" sign "$work/program" --identifier "com.orvane.Orvane" "${sign[@]}" --force -o "$work/copy"
[[ $(sha256sum <"$work/program") == "$before" ]] || fail "-o changed the input"
[[ -x "$work/copy" ]] || fail "the signed copy is not executable"
"$tool" verify "$work/copy" --anchor "$pki/anchor.pem" --requirement 'identifier "com.orvane.Orvane"' >/dev/null ||
  fail "re-signed copy does not verify"
[[ $(stat -c %s "$work/copy") -lt $(( $(stat -c %s /bin/true) + 4096 )) ]] ||
  fail "--force kept the old signature"
leftovers=("$work"/*.*)
[[ -e ${leftovers[0]} ]] && fail "temporary files left behind: ${leftovers[*]}"
echo "orvane-codesign: all checks passed"
