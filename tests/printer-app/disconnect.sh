#!/usr/bin/env bash
# Clients that send half a document and go away (a PWG raster, a JPEG, a
# PDF): no such job completes or leaves a stream, the server stays up and
# prints the next job.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
test_page "$work/good.pwg"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/good.pdf" "$here/page.ps" "$here/page.ps"

# An IPP Print-Job request whose body stops halfway through the document
# while its Content-Length promises more.
port=$(cat "$server/port")
request() { # request NAME FORMAT FILE
    local uri="ipp://127.0.0.1:$port/ipp/print/disconnect" name=$1 format=$2 file=$3
    printf '\x02\x00\x00\x02\x00\x00\x00\x01'                        # IPP 2.0, Print-Job, request 1
    printf '\x01'                                                    # operation attributes
    printf '\x47\x00\x12attributes-charset\x00\x05utf-8'
    printf '\x48\x00\x1battributes-natural-language\x00\x02en'
    printf '\x45\x00\x0bprinter-uri\x00%b%s' "\\x$(printf %02x ${#uri})" "$uri"
    printf '\x42\x00\x14requesting-user-name\x00\x04test'
    printf '\x49\x00\x0fdocument-format\x00%b%s' "\\x$(printf %02x ${#format})" "$format"
    printf '\x42\x00\x08job-name\x00%b%s' "\\x$(printf %02x ${#name})" "$name"
    printf '\x03'                                                    # end of attributes
    head -c $(( $(stat -c %s "$file") / 2 )) "$file"
}
for c in "cut-pwg image/pwg-raster $work/good.pwg" "cut-jpeg image/jpeg /usr/share/cups/doc-root/images/smiley.jpg" \
    "cut-pdf application/pdf $work/good.pdf"; do
    read -r name format file <<<"$c"
    body=$work/$name.ipp
    request "$name" "$format" "$file" >"$body"
    {
        printf 'POST /ipp/print/disconnect HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/ipp\r\n' "$port"
        printf 'Content-Length: %d\r\n\r\n' $(( $(stat -c %s "$body") + 100000 ))
        cat "$body"
    } | timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; sleep 1; exec 3>&-" || true
    server_alive "$server" || fail "$name: the server died when the client went away"
done
sleep 1
jobs_test completed job-name job-state >"$work/jobs.test"
ipptool -T 30 "$(uri "$server" disconnect)" "$work/jobs.test" >"$work/jobs.out" || fail "Get-Jobs failed"
! grep -E '^cut-[a-z]+ +completed' "$work/jobs.out" || fail "a job whose client went away completed"
for name in cut-pwg cut-jpeg cut-pdf; do
    [ ! -e "$(job_output "$server" disconnect "$name")" ] || fail "$name: a stream under the final name"
done
line=$(print_job "$server" disconnect "$work/good.pwg" image/pwg-raster after-disconnect "keyword inkband-mode CMYK2")
case $line in completed*) ;; *) fail "the job after the disconnects: $line" ;; esac
check_stream "$(job_output "$server" disconnect after-disconnect)" 2
echo "no job whose client went away mid-document completed; the server printed the next"
