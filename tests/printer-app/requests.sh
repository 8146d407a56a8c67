#!/usr/bin/env bash
# Requests rather than documents: administration behind the password (IPP
# and the web pages), a name longer than IPP allows, the vendor attributes
# in whole groups, the web page that lists devices without a DNS-SD daemon,
# and the command line's delete. The server stays the same process and
# prints a job after each.
source "$(dirname "$0")/lib.sh"
server=$(server_dir "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
port=$(cat "$server/port")
pid=$(cat "$server/pid")
test_page "$work/good.pwg"

good_job() { # good_job AFTER: the server is the same process and prints
    [ "$(cat "$server/pid")" = "$pid" ] && server_alive "$server" || fail "after $1: the server died"
    local line
    line=$(print_job "$server" requests "$work/good.pwg" image/pwg-raster "after-$1" "keyword inkband-mode CMYK1")
    case $line in completed*) ;; *) fail "the job after $1: $line" ;; esac
    check_stream "$(job_output "$server" requests "after-$1")" 2
}

# ipp_test URI NAME STATUS REQUEST-LINES...: one ipptool test, expecting
# STATUS; "unauthorized" for an HTTP 401 (ipptool then has no IPP status).
ipp_test() {
    local uri=$1 name=$2 status=$3 l
    shift 3
    {
        echo '{'
        for l in "$@"; do echo "  $l"; done
        [ "$status" = unauthorized ] || echo "  STATUS $status"
        echo '}'
    } >"$work/$name.test"
    if [ "$status" = unauthorized ]; then
        ! ipptool -T 30 "$uri" "$work/$name.test" >"$work/$name.out" 2>&1 && grep -q Unauthorized "$work/$name.out" \
            || { cat "$work/$name.out" >&2; fail "$name: not refused as unauthorized"; }
        return
    fi
    ipptool -T 30 "$uri" "$work/$name.test" >"$work/$name.out" 2>&1 \
        || { cat "$work/$name.out" >&2; fail "$name: not $status"; }
}
head=("GROUP operation-attributes-tag" "ATTR charset attributes-charset utf-8"
    "ATTR naturalLanguage attributes-natural-language en" 'ATTR uri printer-uri $uri')
set_default() { # set_default URI NAME STATUS MODE
    ipp_test "$1" "$2" "$3" "OPERATION Set-Printer-Attributes" "${head[@]}" "GROUP printer-attributes-tag" \
        "ATTR keyword inkband-mode-default $4"
}
mode_default() {
    ipp_test "$(uri "$server" requests)" get-default successful-ok "OPERATION Get-Printer-Attributes" "${head[@]}" \
        "ATTR keyword requested-attributes inkband-mode-default" "DISPLAY inkband-mode-default"
    tail -n 1 "$work/get-default.out" | tr -d ' '
}

# ---- administration: anonymous refused, with the password accepted -----------
before=$(mode_default)
set_default "$(uri "$server" requests)" anonymous-set unauthorized cmyk1
[ "$(mode_default)" = "$before" ] || fail "an anonymous client changed inkband-mode-default"
{ ipp_request 0013 "$server" requests; printf '\x04'; ipp_attr 44 inkband-mode-default cmyk1; printf '\x03'; } >"$work/set.ipp"
[ "$(ipp_post "$server" requests "$work/set.ipp" -u "admin:$ADMIN_PASSWORD")" = "200 0000" ] || fail "with the password, Set-Printer-Attributes failed"
[ "$(mode_default)" = cmyk1 ] || fail "with the password, inkband-mode-default is $(mode_default)"
[ "$(ipp_post "$server" requests "$work/set.ipp" -u admin:wrong)" != "200 0000" ] || fail "a wrong password was accepted"
good_job administration

# The web pages: status for anyone, settings only with the password.
web() { curl -s -o /dev/null -w '%{http_code}' --max-time 60 "$@"; }
[ "$(web "http://127.0.0.1:$port/")" = 200 ] || fail "the home page does not answer"
for page in /config /security /addprinter /requests/config; do
    [ "$(web "http://127.0.0.1:$port$page")" = 401 ] || fail "$page answers without the password"
done
[ "$(web -X POST -d 'x=1' "http://127.0.0.1:$port/config")" = 401 ] || fail "an anonymous POST was not refused"
# The device list without a DNS-SD daemon (the test machine runs none).
[ "$(web -u "admin:$ADMIN_PASSWORD" "http://127.0.0.1:$port/addprinter")" = 200 ] \
    || fail "/addprinter with the password does not answer"
good_job web-pages

# ---- a job-name of 32000 characters: client-error-request-value-too-long ------
long=$(head -c 32000 /dev/zero | tr '\0' 'n')
{
    ipp_request 0002 "$server" requests
    ipp_attr 49 document-format image/pwg-raster
    ipp_attr 42 job-name "$long"
    printf '\x03'
    cat "$work/good.pwg"
} >"$work/long-name.ipp"
status=$(ipp_post "$server" requests "$work/long-name.ipp")
[ "$status" = "200 0409" ] || fail "a 32000-octet job-name: status 0x$status, not client-error-request-value-too-long"
ipp_test "$(uri "$server" requests)" get-jobs successful-ok "OPERATION Get-Jobs" "${head[@]}" \
    "ATTR keyword which-jobs all"
good_job long-name

# ---- the vendor attributes come with the groups that stand for them ----------
for ra in all,media-col-database printer-description; do
    ipp_test "$(uri "$server" requests)" "group-$ra" successful-ok "OPERATION Get-Printer-Attributes" "${head[@]}" \
        "ATTR keyword requested-attributes $ra" "EXPECT inkband-mode-supported" "EXPECT inkband-mode-default" \
        "EXPECT document-format-supported WITH-ALL-VALUES \"/^(application|image)\\/(octet-stream|pdf|pwg-raster|urf|jpeg|png)\$/\""
done

# ---- the command line's delete ------------------------------------------------
add_printer "$server" doomed inkband-black
as_server_user env TMPDIR="$server/tmp" "$APP" delete -d doomed || fail "delete -d doomed failed"
! as_server_user env TMPDIR="$server/tmp" "$APP" printers | grep -qx doomed || fail "the deleted printer stays"
good_job delete

# ---- started without listen-hostname, a server listens on loopback only ------
other=$(server_dir "$work")/default-listen  # where the server's user reaches
LISTEN_HOSTNAME= start_server "$other"
listening=$(ss -Hltn "sport = :$(cat "$other/port")" | awk '{ print $4 }')
stop_server "$other"
[ -n "$listening" ] || fail "the server started without listen-hostname listens nowhere"
while read -r address; do
    case $address in 127.0.0.1:* | "[::1]:"*) ;; *) fail "without listen-hostname the server listens on $address" ;; esac
done <<<"$listening"
echo "administration asks for the password; every request was answered and the server printed after each"
