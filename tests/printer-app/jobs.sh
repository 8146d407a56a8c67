#!/usr/bin/env bash
# Jobs through ipptool on the shared server: PWG raster gray and sRGB at each
# resolution, Letter on an A4 printer, a JPEG, a PNG and a PDF, in several
# modes. Each stream is checked by the reader, its pages counted, rendered
# back and compared in tone and placement with the input.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

pwg() { # pwg OUT DPI SPACE PAPER: the test pages as PWG raster
    gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r"$2" -sPAPERSIZE="$4" -dFIXEDMEDIA \
        -dcupsColorSpace="$3" -dcupsBitsPerColor=8 -sOutputFile="$1" "$here/page.ps"
}
reference() { # reference BASE DPI PAPER SOURCE DEVICE [gs options]: BASE-p1.png ...
    local base=$1 dpi=$2 paper=$3 source=$4 device=$5
    shift 5
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE="$device" -r"$dpi" -sPAPERSIZE="$paper" -dFIXEDMEDIA "$@" \
        -sOutputFile="$base-p%d.png" "$source"
}

# check_job NAME PRINTER MODE PAGES WIDTH HEIGHT REFBASE [TOLERANCE [SIDES]]: the job
# completed; its stream is sound, has PAGES pages, and each rendered page
# (WIDTH x HEIGHT) matches REFBASE-pN.png in tone (unless TOLERANCE is -) and
# in the box of its ink (SIDES: which of x0 y0 x1 y1 to compare, 0 to 3).
# Photo8 is compared with the tone its levels render as.
check_job() {
    local name=$1 printer=$2 mode=$3 pages=$4 width=$5 height=$6 ref=$7 tolerance=${8:-4} sides=${9:-0 1 2 3}
    local stream p model=()
    [ "$mode" = Photo8 ] && model=(eight-plane)
    stream=$(job_output "$server" "$printer" "$name")
    check_stream "$stream" "$pages"
    "$INKBAND" render -q -m "$mode" --width "$width" --height "$height" -o "$work/$name" "$stream" \
        || fail "$name: render failed"
    for p in $(seq 1 "$pages"); do
        if [ "$tolerance" != - ]; then
            "$IMAGE" tone "$work/$name-p$p.png" 0 0 "$width" "$height" "$ref-p$p.png" "$tolerance" "${model[@]}" \
                || fail "$name page $p: the tone differs from the input"
        fi
        read -r -a got <<<"$("$IMAGE" bbox "$work/$name-p$p.png")"
        read -r -a want <<<"$("$IMAGE" bbox "$ref-p$p.png")"
        for i in $sides; do
            [ $(( got[i] - want[i] )) -le 3 ] && [ $(( want[i] - got[i] )) -le 3 ] \
                || fail "$name page $p: ink box ${got[*]}, the input's ${want[*]}"
        done
    done
}

expect_completed() { # expect_completed NAME STATE-LINE
    case $2 in completed*) ;; *) fail "$1: $2" ;; esac
}

# ---- PWG raster at each resolution, gray and sRGB, in several modes ----------
a5=(iso_a5_148x210mm 148 210)
run_pwg() { # run_pwg NAME PRINTER MODE DPI SPACE [TOLERANCE]
    local name=$1 printer=$2 mode=$3 dpi=$4 space=$5 tolerance=${6:-4}
    pwg "$work/$name.pwg" "$dpi" "$space" a5
    reference "$work/$name-ref" "$dpi" a5 "$here/page.ps" "$([ "$space" = 18 ] && echo pnggray || echo png16m)"
    expect_completed "$name" "$(print_job "$server" "$printer" "$work/$name.pwg" image/pwg-raster "$name" \
        "keyword inkband-mode $mode" "keyword media ${a5[0]}")"
    check_job "$name" "$printer" "$mode" 2 $(( 14800 * dpi / 2540 )) $(( 21000 * dpi / 2540 )) "$work/$name-ref" \
        "$tolerance"
}
run_pwg gray300 black K1 300 18
run_pwg gray360 black K2 360 18
run_pwg gray720 black K4 720 18
run_pwg rgb300 cmyk CMYK1 300 19
run_pwg rgb360 cmy-k CMY-k2 360 19
run_pwg rgb720 cmyk-k CMYK-k4 720 19
run_pwg photo360 photo8 Photo8 360 19
run_pwg gray-on-colour360 cmyk CMYK2 360 18

# ---- Letter on the A4 printer, in the mode of normal quality (the default) ----
# The page keeps its top left corner; what lies past the A4 sheet's printable
# width (the bar at 8.2 inches) is not printed.
pwg "$work/letter.pwg" 360 19 letter
reference "$work/letter-ref" 360 a4 "$here/page.ps" png16m
expect_completed letter "$(print_job "$server" cmyk "$work/letter.pwg" image/pwg-raster letter)"
check_job letter cmyk CMYK2 2 $(( 21000 * 360 / 2540 )) $(( 29700 * 360 / 2540 )) "$work/letter-ref" 4 "0 1 3"
read -r -a box <<<"$("$IMAGE" bbox "$work/letter-p1.png")"
[ "${box[2]}" -le $(( (21000 - 318) * 360 / 2540 )) ] || fail "letter: ink past the A4 sheet's margin (${box[*]})"

# ---- PDF through Ghostscript: three pages of a Debian package's manual --------
pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
[ -r "$pdf" ] || fail "$pdf is missing (Debian package libtasn1-doc)"
reference "$work/pdf-ref" 300 a4 "$pdf" png16m -dPDFFitPage -dFirstPage=2 -dLastPage=4
expect_completed pdf "$(print_job "$server" cmyk "$pdf" application/pdf pdf \
    "keyword inkband-mode CMYK2" "rangeOfInteger page-ranges 2-4" "resolution printer-resolution 300x300dpi")"
check_job pdf cmyk CMYK2 3 $(( 21000 * 300 / 2540 )) $(( 29700 * 300 / 2540 )) "$work/pdf-ref"

# ---- JPEG and PNG, decoded and scaled by PAPPL --------------------------------
# Scaled to fit within the margins and centred; the tone is compared over the
# image's place on the page.
image_job() { # image_job NAME PRINTER MODE FILE FORMAT IMAGE-WIDTH IMAGE-HEIGHT
    local name=$1 printer=$2 mode=$3 file=$4 format=$5 iw=$6 ih=$7
    [ -r "$file" ] || fail "$file is missing"
    expect_completed "$name" "$(print_job "$server" "$printer" "$file" "$format" "$name" \
        "keyword inkband-mode $mode" "keyword print-scaling fit" "enum orientation-requested 3")"
    local stream
    stream=$(job_output "$server" "$printer" "$name")
    check_stream "$stream" 1
    local w=$(( 21000 * 360 / 2540 )) h=$(( 29700 * 360 / 2540 )) m=$(( (318 * 360 + 2539) / 2540 ))
    "$INKBAND" render -q -m "$mode" --width "$w" --height "$h" -o "$work/$name" "$stream" || fail "$name: render failed"
    local aw=$(( w - 2 * m )) ah=$(( h - 2 * m )) pw ph
    if [ $(( aw * ih )) -le $(( ah * iw )) ]; then pw=$aw; ph=$(( aw * ih / iw )); else ph=$ah; pw=$(( ah * iw / ih )); fi
    "$IMAGE" tone "$work/$name-p1.png" $(( (w - pw) / 2 )) $(( (h - ph) / 2 )) "$pw" "$ph" "$file" 6 \
        || fail "$name: the tone differs from the image"
}
image_job jpeg cmyk CMYK2 /usr/share/cups/doc-root/images/smiley.jpg image/jpeg 445 570
image_job png black K2 /usr/share/cups/doc-root/images/raster-organization.png image/png 446 1056
echo "all jobs printed and matched their input"
