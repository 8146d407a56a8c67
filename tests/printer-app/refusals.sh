#!/usr/bin/env bash
# Documents the printer cannot print, or that are not what they claim: each
# is refused at submission with its status, or ends aborted with a reason
# and a message (never completed), and the same server process prints the
# next job.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

raster() { # raster OUT SPACE BITS [PS-FILE...]
    local out=$1 space=$2 bits=$3
    shift 3
    [ $# -gt 0 ] || set -- "$here/page.ps"
    gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r300 -sPAPERSIZE=a5 \
        -dcupsColorSpace="$space" -dcupsBitsPerColor="$bits" -sOutputFile="$out" "$@" 2>/dev/null
}
raster "$work/cmyk8.pwg" 6 8
raster "$work/rgb16.pwg" 19 16
raster "$work/good.pwg" 19 8
raster "$work/four.pwg" 18 8 "$here/page.ps" "$here/page.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/good.pdf" "$here/page.ps"
jpeg=/usr/share/cups/doc-root/images/smiley.jpg
png=/usr/share/cups/doc-root/images/raster-organization.png
cut() { head -c $(( $(stat -c %s "$1") * $2 / 8 )) "$1" >"$3"; }
cut "$jpeg" 4 "$work/cut.jpg"
cut "$work/good.pdf" 4 "$work/cut.pdf"
cut "$work/four.pwg" 3 "$work/cut.pwg" # within a page
printf '%%PDF-1.7\nthis is no PDF at all\n%%%%EOF\n' >"$work/broken.pdf"
printf 'plain text, no document format\n' >"$work/text.txt"
printf '%%!PS\n{ } loop\n' >"$work/loop.ps"

unsupported=client-error-document-format-not-supported
badvalue=client-error-attributes-or-values-not-supported
# NAME|PRINTER|FILE|FORMAT|EXPECT|ATTR; EXPECT is refused:STATUS,
# aborted:REASON (aborted: for any reason) or completed:PAGES.
cases=(
    "cmyk8|refusals|$work/cmyk8.pwg|image/pwg-raster|aborted:document-unprintable-error|"
    "rgb16|refusals|$work/rgb16.pwg|image/pwg-raster|aborted:|"
    "unknown-mode|refusals|$work/good.pwg|image/pwg-raster|refused:$badvalue|keyword inkband-mode K9"
    "other-family-mode|refusals|$work/good.pwg|image/pwg-raster|refused:$badvalue|keyword inkband-mode Photo8"
    "black-mode-on-colour|refusals|$work/good.pwg|image/pwg-raster|refused:$badvalue|keyword inkband-mode k1"
    "bogus-mode|refusals|$work/good.pwg|image/pwg-raster|refused:$badvalue|keyword inkband-mode bogus"
    "broken-pdf|refusals|$work/broken.pdf|application/pdf|aborted:document-format-error|"
    "text-as-octet-stream|refusals|$work/text.txt|application/octet-stream|refused:$unsupported|"
    "text-as-pdf|refusals|$work/text.txt|application/pdf|refused:$unsupported|"
    "postscript-loop-as-pdf|refusals|$work/loop.ps|application/pdf|refused:$unsupported|"
    "postscript-loop|refusals|$work/loop.ps|application/postscript|refused:$unsupported|"
    "jpeg-as-png|refusals|$jpeg|image/png|refused:$unsupported|"
    "png-as-pwg|refusals|$png|image/pwg-raster|refused:$unsupported|"
    "cut-jpeg|refusals|$work/cut.jpg|image/jpeg|aborted:document-format-error|"
    "cut-pdf|refusals|$work/cut.pdf|application/pdf|aborted:document-format-error|"
    "cut-pwg|refusals|$work/cut.pwg|image/pwg-raster|aborted:document-format-error|"
    "png-as-octet-stream|refusals|$png|application/octet-stream|completed:1|"
    "srgb-on-black|refusals-black|$work/good.pwg|image/pwg-raster|completed:2|"
)
pid=$(cat "$server/pid")
for c in "${cases[@]}"; do
    IFS='|' read -r name printer file format expect attr <<<"$c"
    args=()
    [ -n "$attr" ] && args=("$attr")
    case $expect in
        refused:*)
            refused_job "$server" "$printer" "$file" "$format" "$name" "${expect#refused:}" "${args[@]}"
            echo "$name: refused with ${expect#refused:}"
            ;;
        aborted:*)
            line=$(print_job "$server" "$printer" "$file" "$format" "$name" "${args[@]}")
            echo "$name: $line"
            case $line in aborted*) ;; *) fail "$name: not aborted: $line" ;; esac
            reason=${expect#aborted:}
            [ -z "$reason" ] || [[ $line == *"$reason"* ]] || fail "$name: no $reason: $line"
            # A message beyond the state, the reasons and the impressions.
            [ "$(echo "$line" | wc -w)" -ge 4 ] || fail "$name: no message: $line"
            [ ! -e "$(job_output "$server" "$printer" "$name")" ] || fail "$name: a stream under the final name"
            ;;
        completed:*)
            line=$(print_job "$server" "$printer" "$file" "$format" "$name" "${args[@]}")
            echo "$name: $line"
            case $line in completed*) ;; *) fail "$name: $line" ;; esac
            check_stream "$(job_output "$server" "$printer" "$name")" "${expect#completed:}"
            ;;
    esac
    [ "$(cat "$server/pid")" = "$pid" ] && server_alive "$server" || fail "$name: the server died"
    line=$(print_job "$server" refusals "$work/good.pwg" image/pwg-raster "after-$name" "keyword inkband-mode CMYK1")
    case $line in completed*) ;; *) fail "the job after $name: $line" ;; esac
    check_stream "$(job_output "$server" refusals "after-$name")" 2
done

# A job aborted before it printed a page shows no impression printed.
line=$(print_job "$server" refusals "$work/cmyk8.pwg" image/pwg-raster impressions)
impressions=$(awk "{ print \$NF }" <<<"$line")
[ "$impressions" = 0 ] || fail "an aborted job that printed nothing: job-impressions-completed $impressions"
echo "every refusal refused or aborted with a reason; the next job printed"
