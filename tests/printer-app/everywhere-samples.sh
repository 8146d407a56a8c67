#!/usr/bin/env bash
# everywhere-samples.sh DIR DPI...: the PWG raster sample documents that the
# IPP Everywhere test suite prints (pwg-raster-samples-<dpi>dpi/<type>/...),
# drawn by Ghostscript from page.ps, in the two types the printer takes.
set -euo pipefail
out=$1
shift
page="$(cd "$(dirname "$0")" && pwd)/page.ps"
render() { # render FILE DPI SPACE PAPER PAGES
    local size=(-sPAPERSIZE="$4")
    [ "$4" = 4x6 ] && size=(-dDEVICEWIDTHPOINTS=288 -dDEVICEHEIGHTPOINTS=432)
    gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r"$2" "${size[@]}" -dFIXEDMEDIA \
        -dLastPage="$5" -dcupsColorSpace="$3" -dcupsBitsPerColor=8 -sOutputFile="$1" "$page" 2>/dev/null
}
for dpi in "$@"; do
    for type in sgray-8 srgb-8; do
        dir="$out/pwg-raster-samples-${dpi}dpi/$type"
        mkdir -p "$dir"
        space=$([ $type = sgray-8 ] && echo 18 || echo 19)
        suffix="$type-${dpi}dpi.pwg"
        render "$dir/color.jpg-4x6-$suffix" "$dpi" "$space" 4x6 1
        [ $type = sgray-8 ] && render "$dir/gray.jpg-4x6-$suffix" "$dpi" "$space" 4x6 1
        render "$dir/document-a4-$suffix" "$dpi" "$space" a4 2
        render "$dir/document-letter-$suffix" "$dpi" "$space" letter 2
        render "$dir/onepage-a4-$suffix" "$dpi" "$space" a4 1
        render "$dir/onepage-letter-$suffix" "$dpi" "$space" letter 1
    done
done
# The documents the IPP/1.1 and IPP/2.0 parts of the suite send.
gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA \
    -sOutputFile="$out/document-a4.pdf" "$page" 2>/dev/null
gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA \
    -sOutputFile="$out/document-letter.pdf" "$page" 2>/dev/null
cp "$page" "$out/document-a4.ps"
cp "$page" "$out/document-letter.ps"
cp /usr/share/cups/doc-root/images/smiley.jpg "$out/color.jpg"
cp /usr/share/cups/doc-root/images/smiley.jpg "$out/gray.jpg"
