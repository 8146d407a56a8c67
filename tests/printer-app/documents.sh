#!/usr/bin/env bash
# Hostile PDF documents through the printer application: each job ends
# aborted within Ghostscript's limits (set small through the server's
# environment), with a one-line message, no Ghostscript left and nothing
# left in the server's temporary directory; Cancel-Job ends a running
# Ghostscript at once. Two servers of its own: one with small limits, one
# with large ones for the cancel. Times are printed, not asserted.
source "$(dirname "$0")/lib.sh"
work=$(server_dir "$1")  # the servers keep their files in it
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/files"
limits="$work/limits"
patient="$work/patient"
trap 'stop_server "$limits" || true; stop_server "$patient" || true' EXIT

# nested_forms DEPTH: forms that draw the one before ten times, DEPTH deep
# (10^DEPTH rectangles in about 2 KB). No cross-reference table: Ghostscript
# rebuilds it.
nested_forms() {
    local depth=$1 level
    printf '%%PDF-1.4\n'
    printf '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n'
    printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n'
    printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /F %d 0 R >> >> >> endobj\n' $((5 + depth))
    printf '4 0 obj << /Length 5 >> stream\n/F Do\nendstream endobj\n'
    printf '5 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length 29 >> stream\n0.5 0 0.5 rg 10 10 50 50 re f\nendstream endobj\n'
    for level in $(seq 1 "$depth"); do
        printf '%d 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /G %d 0 R >> >> /Length 60 >> stream\n/G Do /G Do /G Do /G Do /G Do /G Do /G Do /G Do /G Do /G Do\nendstream endobj\n' \
            $((5 + level)) $((4 + level))
    done
    printf 'trailer << /Root 1 0 R >>\n%%%%EOF\n'
}
nested_forms 7 >"$work/files/drawings.pdf"
nested_forms 10 >"$work/files/endless.pdf"
printf '%%PDF-1.7\nthis is no PDF at all\n%%%%EOF\n' >"$work/files/broken.pdf"
{
    echo '%!PS'
    for i in 1 2 3 4 5 6; do echo "0 0 1 setrgbcolor 100 100 $((i * 50)) 300 rectfill showpage"; done
} >"$work/files/six.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=letter -sOutputFile="$work/files/six.pdf" \
    "$work/files/six.ps"
chmod -R a+rX "$work/files"

# Ghostscript processes the server runs, and its private directories.
children_gs() {
    local server p
    server=$(cat "$1/pid")
    for p in /proc/[0-9]*; do
        [ "$(cat "$p/comm" 2>/dev/null)" = gs ] || continue
        [ "$(awk '{print $4}' "$p/stat" 2>/dev/null)" = "$server" ] && echo "${p#/proc/}"
    done
    return 0
}
private_dirs() { find "$1/tmp" -maxdepth 1 -name 'inkband-child-*' | wc -l; }

# A Letter page at the default 360 dpi is 12.1 million pixels: two pages pass, the third does not.
INKBAND_RENDER_SECONDS=2 INKBAND_MAX_DOCUMENT_PIXELS=30000000 start_server "$limits"
add_printer "$limits" docs inkband-cmyk
# NAME FILE WORDS
cases=(
    "drawings|drawings.pdf|processor time"
    "broken|broken.pdf|Ghostscript could not read the document"
    "pages|six.pdf|INKBAND_MAX_DOCUMENT_PIXELS"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name file words <<<"$c"
    start=$(date +%s%N)
    line=$(print_job "$limits" docs "$work/files/$file" application/pdf "$name" "keyword media na_letter_8.5x11in")
    echo "$name: $((($(date +%s%N) - start) / 1000000)) ms: $line"
    case $line in aborted*) ;; *) fail "$name: not aborted: $line" ;; esac
    [[ $line == *"$words"* ]] || fail "$name: the message does not say '$words': $line"
    LC_ALL=C grep -q '[^[:print:]]' <<<"$line" && fail "$name: the message is not printable text"
    [ -z "$(children_gs "$limits")" ] || fail "$name: Ghostscript left running"
    [ "$(private_dirs "$limits")" -eq 0 ] || fail "$name: a private directory left behind"
done
peak=$(awk '/VmHWM/ {print $2}' "/proc/$(cat "$limits/pid")/status")
echo "server peak memory: $((peak / 1024)) MB"
[ "$peak" -lt $((512 * 1024)) ] || fail "the server's peak memory is ${peak} kB"
stop_server "$limits"

# Cancel-Job while Ghostscript renders a page it would take minutes over.
INKBAND_RENDER_SECONDS=600 start_server "$patient"
add_printer "$patient" docs inkband-cmyk
cat >"$work/submit.test" <<'TEST'
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name test
  ATTR mimeMediaType document-format application/pdf
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
  DISPLAY job-id
}
TEST
# ipptool shows the job-id as a column: its last line.
job=$(ipptool -T 30 -d "filename=$work/files/endless.pdf" "$(uri "$patient" docs)" "$work/submit.test" | tail -n 1)
job=${job//[^0-9]/}
[ -n "$job" ] || fail "the endless job was not taken"
for i in $(seq 1 300); do
    [ -n "$(children_gs "$patient")" ] && break
    sleep 0.1
done
[ -n "$(children_gs "$patient")" ] || fail "Ghostscript never started"
cat >"$work/cancel.test" <<TEST
{
  OPERATION Cancel-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $job
  ATTR name requesting-user-name test
  STATUS successful-ok
}
TEST
start=$(date +%s%N)
ipptool -T 30 "$(uri "$patient" docs)" "$work/cancel.test" >/dev/null || fail "Cancel-Job failed"
for i in $(seq 1 300); do
    [ -z "$(children_gs "$patient")" ] && break
    sleep 0.05
done
elapsed=$((($(date +%s%N) - start) / 1000000))
[ -z "$(children_gs "$patient")" ] || fail "Ghostscript still runs 15 s after Cancel-Job"
echo "cancel: Ghostscript gone $elapsed ms after Cancel-Job"
for i in $(seq 1 100); do
    [ "$(private_dirs "$patient")" -eq 0 ] && break
    sleep 0.05
done
[ "$(private_dirs "$patient")" -eq 0 ] || fail "the cancelled job's private directory is left"
server_alive "$patient" || fail "the server died"
echo "every hostile document aborted within its limits; Cancel-Job ended Ghostscript"
