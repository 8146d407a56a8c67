#!/usr/bin/env bash
# The web interface shows what the printer received: a printed JPEG's job
# page, loaded in a real browser (headless Chromium), shows the
# stream's summary and a picture of the page that is the stream read back and
# rendered (compared with `inkband render` of the device's stream); a job of
# two pages shows two; the pictures go when their printer goes.
# Chromium: $CHROMIUM, else chromium or chromium-browser on PATH.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ]; then
    [ "${CI:-}" = true ] && fail "no Chromium (Debian: chromium; or set CHROMIUM)"
    echo "skipped: no Chromium (Debian: chromium; or set CHROMIUM)"
    exit 0
fi
command -v curl >/dev/null || fail "curl is missing"

# screenshot URL OUT: the page as a browser draws it, one CSS pixel a pixel.
screenshot() {
    local profile flags=()
    # A new profile each time, at a short path: Chromium's socket lives in it.
    profile=$(mktemp -d /tmp/inkband-browser.XXXXXX)
    [ "$(id -u)" -eq 0 ] && flags=(--no-sandbox)
    timeout 120 "$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$profile" "${flags[@]}" \
        --force-device-scale-factor=1 --force-color-profile=srgb --hide-scrollbars \
        --window-size=1000,1500 --screenshot="$2" "$1" \
        >"$work/browser.log" 2>&1 || { rm -rf "$profile"; cat "$work/browser.log" >&2; fail "Chromium could not load $1"; }
    rm -rf "$profile"
    [ -s "$2" ] || fail "Chromium took no screenshot of $1"
}

# png_size FILE: "WIDTH HEIGHT" from the PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'; }

add_printer "$server" preview inkband-cmyk
sleep 1
base="http://127.0.0.1:$(cat "$server/port")"

# ---- A JPEG: one page, on the A4 sheet at 360 dpi, in CMYK2 (normal quality) --
jpeg=/usr/share/cups/doc-root/images/smiley.jpg
[ -r "$jpeg" ] || fail "$jpeg is missing (Debian package cups-server-common)"
line=$(print_job "$server" preview "$jpeg" image/jpeg preview-jpeg "keyword print-scaling fit")
case $line in completed*) ;; *) fail "preview-jpeg: $line" ;; esac
stream=$(job_output "$server" preview preview-jpeg)
check_stream "$stream" 1

# The job's page, found as an administrator finds it: from the list of printed jobs.
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base/inkband/jobs" >"$work/jobs.html" || fail "no list of printed jobs"
href=$(grep '<td>preview-jpeg</td>' "$work/jobs.html" | sed -n 's/.*href="\(\/inkband\/job?[^"]*\)".*/\1/p' | sed 's/&amp;/\&/g')
[ -n "$href" ] || fail "the list of printed jobs has no link to preview-jpeg: $(cat "$work/jobs.html")"
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base$href" >"$work/job.html" || fail "no job page at $href"
field() { sed -n "s/.*<td id=\"$1\">\([^<]*\)<.*/\1/p" "$work/job.html"; }
read -r sent skipped < <(sed -n 's/^all pages: \([0-9]*\) bands\? sent, \([0-9]*\) bands\? skipped/\1 \2/p' \
    <<<"$("$INKBAND" dump --summary "$stream")")
[ "$(field pages)" = 1 ] || fail "job page: pages '$(field pages)'"
[ "$(field bytes)" = "$(stat -c %s "$stream")" ] || fail "job page: bytes '$(field bytes)', the stream has $(stat -c %s "$stream")"
[ "$(field bands-sent)" = "$sent" ] && [ "$(field bands-skipped)" = "$skipped" ] ||
    fail "job page: bands $(field bands-sent) sent and $(field bands-skipped) skipped; the stream: $sent and $skipped"
[[ "$(field mode)" == CMYK2* ]] || fail "job page: mode '$(field mode)'"
src=$(sed -n 's/.*<img class="preview" id="page-1" src="\([^"]*\)" width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2 \3/p' \
    "$work/job.html" | sed 's/&amp;/\&/g')
read -r picture width height <<<"$src"
[ -n "$picture" ] || fail "job page: no picture of page 1"
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base$picture" -o "$work/preview.png" || fail "no picture at $picture"
[ "$(png_size "$work/preview.png")" = "$width $height" ] || fail "the picture is $(png_size "$work/preview.png"), the page says ${width}x$height"

# The picture is the stream rendered on its sheet (A4 at 360 dpi), scaled down.
sheet_w=$(px 21000 360) sheet_h=$(px 29700 360)
"$INKBAND" render -q -m CMYK2 --width "$sheet_w" --height "$sheet_h" -o "$work/full" "$stream" || fail "render failed"
"$IMAGE" tone "$work/full-p1.png" 0 0 "$sheet_w" "$sheet_h" "$work/preview.png" 1 ||
    fail "the picture is not the stream as rendered"
[ "$width" -le 640 ] && [ "$height" -le 880 ] || fail "the picture is ${width}x$height, larger than 640x880"

# In the browser: the picture is on the page, pixel for pixel. The page is
# plain HTML, so it works without scripts: it has none. (Chromium's own
# screenshot needs scripts on, so they are not turned off.)
! grep -qi '<script' "$work/job.html" || fail "the job page has a script"
# The page is an administrator's: the browser is given the password in the URL.
screenshot "http://admin:$ADMIN_PASSWORD@${base#http://}$href" "$work/job-page.png"
at=$("$IMAGE" find "$work/job-page.png" "$work/preview.png") || fail "the browser's page does not show the picture"
echo "preview-jpeg: the browser shows the ${width}x$height picture at $at"

# ---- Two pages of PWG raster: two pictures ---------------------------------
gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r360 -sPAPERSIZE=a5 -dFIXEDMEDIA \
    -dcupsColorSpace=19 -dcupsBitsPerColor=8 -sOutputFile="$work/two.pwg" "$here/page.ps" || fail "gs failed"
line=$(print_job "$server" preview "$work/two.pwg" image/pwg-raster preview-two "keyword media iso_a5_148x210mm")
case $line in completed*) ;; *) fail "preview-two: $line" ;; esac
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base/inkband/jobs" >"$work/jobs.html"
href=$(grep '<td>preview-two</td>' "$work/jobs.html" | sed -n 's/.*href="\(\/inkband\/job?[^"]*\)".*/\1/p' | sed 's/&amp;/\&/g')
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base$href" >"$work/two.html" || fail "no job page for preview-two"
[ "$(grep -c '<img class="preview"' "$work/two.html")" = 2 ] || fail "preview-two: not two pictures"

# ---- The pictures go with their printer ---------------------------------------
previews=$(find "$server/spool/inkband-previews" -mindepth 1 -maxdepth 1 -name "p*-j*" | wc -l)
[ "$previews" -ge 2 ] || fail "the spool holds $previews previews, not the two of this test"
printer_id=$(sed -n 's/.*printer=\([0-9]*\).*/\1/p' <<<"$href")
# Deleted from the command line, whose local socket needs no password.
as_server_user env TMPDIR="$server/tmp" "$APP" delete -d preview >"$work/delete.log" 2>&1 ||
    fail "the printer could not be deleted: $(cat "$work/delete.log")"
curl -fsS -u "admin:$ADMIN_PASSWORD" "$base/inkband/jobs" >/dev/null
[ -z "$(find "$server/spool/inkband-previews" -maxdepth 1 -name "p$printer_id-j*")" ] ||
    fail "the previews of a deleted printer are still there"
echo "the job pages show what was printed"
