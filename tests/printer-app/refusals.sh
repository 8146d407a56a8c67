#!/usr/bin/env bash
# Jobs the printer cannot print end aborted with a reason and a message, and
# the server prints the next job.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"

raster() { # raster OUT SPACE BITS
    gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r300 -sPAPERSIZE=a5 \
        -dcupsColorSpace="$2" -dcupsBitsPerColor="$3" -sOutputFile="$1" "$here/page.ps" 2>/dev/null
}
raster "$work/cmyk8.pwg" 6 8
raster "$work/rgb16.pwg" 19 16
raster "$work/good.pwg" 19 8
printf '%%PDF-1.7\nthis is no PDF at all\n%%%%EOF\n' >"$work/broken.pdf"

# NAME FILE FORMAT REASON [ATTR]
cases=(
    "cmyk8|$work/cmyk8.pwg|image/pwg-raster|document-unprintable-error|"
    "rgb16|$work/rgb16.pwg|image/pwg-raster||"
    "unknown-mode|$work/good.pwg|image/pwg-raster|document-unprintable-error|keyword inkband-mode K9"
    "other-family-mode|$work/good.pwg|image/pwg-raster|document-unprintable-error|keyword inkband-mode Photo8"
    "broken-pdf|$work/broken.pdf|application/pdf|document-format-error|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name file format reason attr <<<"$c"
    args=()
    [ -n "$attr" ] && args=("$attr")
    line=$(print_job "$server" refusals "$file" "$format" "$name" "${args[@]}")
    echo "$name: $line"
    case $line in aborted*) ;; *) fail "$name: not aborted: $line" ;; esac
    [ -z "$reason" ] || [[ $line == *"$reason"* ]] || fail "$name: no $reason: $line"
    # A message beyond the state and the reasons.
    [ "$(echo "$line" | wc -w)" -ge 3 ] || fail "$name: no message: $line"
    server_alive "$server" || fail "$name: the server died"
    line=$(print_job "$server" refusals "$work/good.pwg" image/pwg-raster "after-$name" "keyword inkband-mode CMYK1")
    case $line in completed*) ;; *) fail "the job after $name: $line" ;; esac
    check_stream "$(job_output "$server" refusals "after-$name")" 2
done
echo "every refusal aborted with a reason; the next job printed"
