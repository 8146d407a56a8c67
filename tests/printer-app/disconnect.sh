#!/usr/bin/env bash
# A client that sends half a document and goes away: the server stays up
# and prints the next job.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r300 -sPAPERSIZE=a5 -dcupsColorSpace=19 \
    -dcupsBitsPerColor=8 -sOutputFile="$work/good.pwg" "$here/page.ps" 2>/dev/null

# An IPP Print-Job request with a chunked body that stops within the document.
port=$(cat "$server/port")
request() {
    local uri="ipp://127.0.0.1:$port/ipp/print/disconnect"
    printf '\x02\x00\x00\x02\x00\x00\x00\x01'                        # IPP 2.0, Print-Job, request 1
    printf '\x01'                                                    # operation attributes
    printf '\x47\x00\x12attributes-charset\x00\x05utf-8'
    printf '\x48\x00\x1battributes-natural-language\x00\x02en'
    printf '\x45\x00\x0bprinter-uri\x00%b%s' "\\x$(printf %02x ${#uri})" "$uri"
    printf '\x42\x00\x14requesting-user-name\x00\x04test'
    printf '\x49\x00\x0fdocument-format\x00\x10image/pwg-raster'
    printf '\x03'                                                    # end of attributes
    head -c 20000 "$work/good.pwg"
}
body=$(mktemp -p "$work")
request >"$body"
{
    printf 'POST /ipp/print/disconnect HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/ipp\r\n' "$port"
    printf 'Content-Length: %d\r\n\r\n' $(( $(stat -c %s "$body") + 100000 ))
    cat "$body"
} | timeout 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port; cat >&3; sleep 1; exec 3>&-" || true
sleep 1
server_alive "$server" || fail "the server died when the client went away"
line=$(print_job "$server" disconnect "$work/good.pwg" image/pwg-raster after-disconnect "keyword inkband-mode CMYK2")
case $line in completed*) ;; *) fail "the job after the disconnect: $line" ;; esac
check_stream "$(job_output "$server" disconnect after-disconnect)" 2
echo "the server survived a client that went away mid-document"
