#!/usr/bin/env bash
# The print mode chosen the way clients choose: through a queue that CUPS
# makes itself for the printer (`lpadmin -m everywhere`), `lp -o
# print-quality=N -o print-color-mode=...` lands each of draft, normal and
# high, in colour and in monochrome, in its mode, read back from the stream:
# the planes sent and the depth (the widest line's bytes against the ink's
# width in pixels). Then, straight over IPP as a phone's dialog sends them,
# print-content-optimize=photo, and inkband-mode winning over print-quality.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/cupsd.sh"
server=$(server_dir "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"

# One A4 page: a black bar and cyan, magenta and yellow patches, all ending
# 7 inches from the left edge and 4 inches from the top. The client picks the
# resolution (CUPS takes the highest for high quality), so the stream's own
# ink height gives it: 4 inches are 4 x DPI lines.
cat >"$work/choice.ps" <<'EOF'
%!PS
<< /PageSize [595 842] >> setpagedevice
0 setgray 72 700 432 60 rectfill
1 0 0 0 setcmykcolor 72 554 144 60 rectfill
0 1 0 0 setcmykcolor 216 554 144 60 rectfill
0 0 1 0 setcmykcolor 360 554 144 60 rectfill
showpage
EOF
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/choice.pdf" "$work/choice.ps" \
    || fail "Ghostscript could not make the test document"

add_printer "$server" choices inkband-cmyk
sleep 1

start_cupsd
trap 'stop_cupsd' EXIT
everywhere_queue choices "$(uri "$server" choices)"

# expect NAME BITS PLANES: the job's stream is sound, has one page, sends
# exactly PLANES ("C M Y K" or "K") and its K plane is BITS bits a pixel.
expect() {
    local name=$1 bits=$2 planes=$3 stream summary sent widest bands dpi ink_width got
    stream=$(job_output "$server" choices "$name")
    for _ in $(seq 1 100); do [ -s "$stream" ] && break; sleep 0.1; done
    check_stream "$stream" 1
    summary=$("$INKBAND" dump --summary "$stream")
    sent=$(sed -n 's/^  plane \([CMYKk]\) .*/\1/p' <<<"$(sed -n '/^page 1 /,/^all pages/p' <<<"$summary")" | sort | tr '\n' ' ')
    [ "$sent" = "$(tr ' ' '\n' <<<"$planes" | sort | tr '\n' ' ')" ] || fail "$name: planes sent '$sent', not '$planes'"
    widest=$(sed -n 's/^  plane K (4B) .*widest line \([0-9]*\) byte.*/\1/p' <<<"$summary" | head -n 1)
    # The last band with ink holds line 4 x DPI - 1 of 16-line bands.
    bands=$(sed -n 's/^page 1 at .*, ends at band \([0-9]*\).*/\1/p' <<<"$summary")
    dpi=$(( bands * 16 / 4 ))
    ink_width=$(( 7 * dpi ))
    # The bits a pixel that the widest line gives, to a quarter of a bit.
    got=$(( (widest * 8 * 4 + ink_width / 2) / ink_width ))
    [ "$got" -ge $(( bits * 4 - 1 )) ] && [ "$got" -le $(( bits * 4 + 1 )) ] \
        || fail "$name: the K plane's widest line is $widest bytes: not $bits bits a pixel over $ink_width pixels"
    echo "$name: planes $sent, $bits bits a pixel at about $dpi dpi"
}

for quality in 3:draft:1 4:normal:2 5:high:4; do
    IFS=: read -r number word bits <<<"$quality"
    cups_print choices "colour-$word" "$work/choice.pdf" -o print-quality="$number" -o print-color-mode=color \
        -o media=iso_a4_210x297mm
    expect "colour-$word" "$bits" "C M Y K"
    cups_print choices "mono-$word" "$work/choice.pdf" -o print-quality="$number" -o print-color-mode=monochrome \
        -o media=iso_a4_210x297mm
    expect "mono-$word" "$bits" "K"
done

# Straight over IPP: a photo at normal quality gets one step more levels;
# inkband-mode, when named, wins over print-quality.
line=$(print_job "$server" choices "$work/choice.pdf" application/pdf photo-normal \
    "keyword print-content-optimize photo" "enum print-quality 4")
case $line in completed*) ;; *) fail "photo-normal: $line" ;; esac
expect photo-normal 4 "C M Y K"
line=$(print_job "$server" choices "$work/choice.pdf" application/pdf named-over-quality \
    "keyword inkband-mode cmyk1" "enum print-quality 5")
case $line in completed*) ;; *) fail "named-over-quality: $line" ;; esac
expect named-over-quality 1 "C M Y K"
echo "every choice landed in its mode"
