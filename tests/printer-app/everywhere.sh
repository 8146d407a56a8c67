#!/usr/bin/env bash
# The public IPP Everywhere test suite against one printer, with sample
# documents of our own. Fails on any failure but the known limits of
# PAPPL 1.3.1 listed here.
source "$(dirname "$0")/lib.sh"
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
suite=/usr/share/cups/ipptool/ipp-everywhere.test
[ -r "$suite" ] || fail "$suite is missing (Debian package cups-ipp-utils)"
rm -rf "$work"
mkdir -p "$work"

# Known limits of PAPPL 1.3.1, by test name:
# - PAPPL answers Get-Printer-Attributes without overrides-supported, which
#   the suite asks of every printer that supports page overrides.
# - after a job with job-hold-until PAPPL leaves job-state-reasons out of the
#   job's attributes.
# - printer-uri-supported has only the ipp URI of a server on a loopback
#   address, while uri-security-supported and uri-authentication-supported
#   still list one value per scheme.
known=(
    "overrides-supported"
    "job-hold-until"
    "SAME-COUNT-AS uri-security-supported"
)

add_printer "$server" everywhere inkband-cmyk
sleep 1
"$here/everywhere-samples.sh" "$work" 300 360 720
# ipptool finds documents next to the test files: run copies of them.
cp /usr/share/cups/ipptool/*.test "$work/"
# ipptool reads every file the suite names; those of resolutions and types the
# printer does not offer are skipped by the suite and may stay empty.
grep -o 'pwg-raster-samples-[^ ]*\.pwg' "$suite" | sort -u | while read -r f; do
    [ -e "$work/$f" ] || { mkdir -p "$work/$(dirname "$f")"; : >"$work/$f"; }
done
out=$(cd "$work" && ipptool -I -t -V 2.0 -T 60 -f document-a4.pdf "$(uri "$server" everywhere)" \
    ipp-everywhere.test 2>&1) || true
echo "$out" >"$work/suite.log"
failed=$(echo "$out" | grep -E '\[FAIL\]' | sed 's/ *\[FAIL\]$//; s/^ *//' || true)
unexpected=0
while IFS= read -r name; do
    [ -n "$name" ] || continue
    details=$(echo "$out" | sed -n "/$(printf '%s' "$name" | sed 's/[][\/.*^$]/\\&/g') *\[FAIL\]/,/\[\(PASS\|FAIL\|SKIP\)\]/p")
    ok=0
    for k in "${known[@]}"; do
        if [[ $details == *"$k"* ]]; then ok=1; fi
    done
    if [ $ok -eq 1 ]; then
        echo "known PAPPL 1.3.1 limit: $name"
    else
        echo "FAILED: $name"
        echo "$details" | head -20
        unexpected=1
    fi
done <<<"$failed"
passed=$(echo "$out" | grep -c '\[PASS\]' || true)
echo "$passed tests passed"
[ "$passed" -gt 0 ] || fail "the suite ran no test (see $work/suite.log)"
[ $unexpected -eq 0 ] || fail "the IPP Everywhere suite failed (see $work/suite.log)"
server_alive "$server" || fail "the server died during the suite"
