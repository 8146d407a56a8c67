#!/usr/bin/env bash
# Cancel-Job ends a job in progress, a PDF through Ghostscript and a
# spooled raster: the job ends canceled, its partial stream never gets the
# final name, and the server prints the next job.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
[ -r "$pdf" ] || fail "$pdf is missing (Debian package libtasn1-doc)"
test_page "$work/long.pwg" 720 19 a4 "$here/page.ps" "$here/page.ps" "$here/page.ps"

ops() {
    printf '  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n'
    printf '  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n'
    printf '  ATTR name requesting-user-name test\n'
}
# cancel_job NAME FILE FORMAT ATTR: submits, cancels once it prints, waits.
cancel_job() {
    local name=$1 file=$2 format=$3 attr=$4
    {
        echo '{'; echo '  OPERATION Print-Job'; ops; echo "  ATTR mimeMediaType document-format $format"
        echo "  ATTR name job-name $name"; echo '  GROUP job-attributes-tag'; echo "  ATTR $attr"
        echo '  FILE $filename'; echo '  STATUS successful-ok'; echo '  EXPECT job-id OF-TYPE integer'; echo '}'
        echo '{'; echo '  OPERATION Get-Job-Attributes'; ops; echo '  ATTR integer job-id $job-id'
        echo '  STATUS successful-ok'; echo '  DELAY "0.1"'
        echo '  EXPECT job-state OF-TYPE enum WITH-VALUE 5 REPEAT-NO-MATCH REPEAT-LIMIT 600'; echo '}'
        echo '{'; echo '  OPERATION Cancel-Job'; ops; echo '  ATTR integer job-id $job-id'
        echo '  STATUS successful-ok'; echo '}'
        echo '{'; echo '  OPERATION Get-Job-Attributes'; ops; echo '  ATTR integer job-id $job-id'
        echo '  STATUS successful-ok'; echo '  DELAY "0.1"'
        echo '  EXPECT job-state OF-TYPE enum WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 600'
        echo '  DISPLAY job-state'; echo '}'
    } >"$work/$name.test"
    local out
    out=$(ipptool -T 60 -d "filename=$file" "$(uri "$server" cancel)" "$work/$name.test" 2>&1) \
        || { echo "$out" >&2; fail "$name: ipptool failed"; }
    [ "$(tail -n 1 <<<"$out" | tr -d ' ')" = canceled ] || fail "$name: $(tail -n 1 <<<"$out")"
    [ ! -e "$(job_output "$server" cancel "$name")" ] || fail "$name: the canceled job's stream has the final name"
    server_alive "$server" || fail "$name: the server died"
    echo "$name: canceled while printing"
}
cancel_job pdf "$pdf" application/pdf "resolution printer-resolution 720x720dpi"
cancel_job raster "$work/long.pwg" image/pwg-raster "keyword inkband-mode CMYK4"
test_page "$work/good.pwg"
line=$(print_job "$server" cancel "$work/good.pwg" image/pwg-raster after-cancel "keyword inkband-mode CMYK1")
case $line in completed*) ;; *) fail "the job after the cancels: $line" ;; esac
check_stream "$(job_output "$server" cancel after-cancel)" 2
echo "Cancel-Job ended each job; the server printed the next"
