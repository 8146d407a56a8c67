#!/usr/bin/env bash
# The public IPP Everywhere test suite against one printer, with sample
# documents of our own. Fails on any failing test or detail but the known
# limits (of PAPPL 1.3.1 and of the printer) listed here.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
suite=/usr/share/cups/ipptool/ipp-everywhere.test
[ -r "$suite" ] || fail "$suite is missing (Debian package cups-ipp-utils)"
rm -rf "$work"
mkdir -p "$work"

# Known limits, one per failing detail line: "TEST|LINE|REASON", TEST and
# LINE as ipptool writes them (REASON holds no '|'). Every failing test must
# have failing lines, and every one of them must be listed here with its test.
known=(
    "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)|EXPECTED: printer-uri-supported (1 values) SAME-COUNT-AS uri-security-supported (2 values)|PAPPL 1.3.1 lists only the ipp URI of a server on a loopback address in printer-uri-supported, but one security value per scheme"
    "RFC 8011 section 4.2.5: Get-Printer-Attributes Operation (default)|EXPECTED: uri-security-supported (2 values) SAME-COUNT-AS uri-authentication-supported (1 values)|the same: PAPPL 1.3.1 lists two security values and one authentication value"
    "Print-Job with job-hold-until|EXPECTED: job-state-reasons|after a job with job-hold-until PAPPL 1.3.1 leaves job-state-reasons out of the job's attributes"
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes|EXPECTED: overrides-supported|PAPPL 1.3.1 has no page overrides, so it cannot offer overrides-supported (asked for twice, document-number and pages)"
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes|EXPECTED: identify-actions-default WITH-VALUE /^(display|flash|sound|speak)/|the printer has no display, lamp or sound the output module can drive, so it offers no identify action"
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes|GOT: identify-actions-default=\"none\"|the same: PAPPL reports none for a printer without identify actions"
    "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes|EXPECTED: identify-actions-supported|the same: with no identify action PAPPL leaves identify-actions-supported out"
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
# The failing lines of each failing test, "TEST|LINE" ("TEST|" for a failing
# test with none): everything ipptool writes under a failed test but the
# response size, the status and the attributes it displays.
failures=$(echo "$out" | awk '
    /\[FAIL\]$/ { if (test != "" && !lines) print test "|"; test = $0; sub(/ *\[FAIL\]$/, "", test); sub(/^ */, "", test); lines = 0; next }
    /^        / && test != "" {
        line = $0; sub(/^ */, "", line)
        if (line ~ /^RECEIVED: [0-9]+ bytes in response$/ || line ~ /^status-code = / || line ~ /^[a-z0-9-]+ \([^)]*\) = /) next
        print test "|" line; lines = 1; next }
    { if (test != "" && !lines) print test "|"; test = "" }
    END { if (test != "" && !lines) print test "|" }')
unexpected=0
declare -A seen=()
while IFS= read -r failure; do
    [ -n "$failure" ] || continue
    reason=""
    for k in "${known[@]}"; do
        if [ "${k%|*}" = "$failure" ]; then reason=${k##*|}; seen[$k]=1; break; fi
    done
    if [ -n "$reason" ]; then
        echo "known limit: $failure ($reason)"
    else
        echo "FAILED: $failure"
        unexpected=1
    fi
done <<<"$failures"
for k in "${known[@]}"; do
    [ -n "${seen[$k]:-}" ] || echo "note: the listed limit no longer shows: ${k%|*}"
done
passed=$(echo "$out" | grep -c '\[PASS\]' || true)
echo "$passed tests passed"
[ "$passed" -gt 0 ] || fail "the suite ran no test (see $work/suite.log)"
[ $unexpected -eq 0 ] || fail "the IPP Everywhere suite failed (see $work/suite.log)"
server_alive "$server" || fail "the server died during the suite"
# The suite sends jobs without waiting for them: they end before the test
# does, and every one of them ends.
jobs_test not-completed job-id >"$work/unfinished.test"
for i in $(seq 1 1200); do
    left=$(ipptool -T 30 "$(uri "$server" everywhere)" "$work/unfinished.test" | sed '1,2d' | tr -d ' ')
    [ -z "$left" ] && break
    sleep 0.25
done
[ -z "$left" ] || fail "the suite's jobs never end: $(echo $left)"
