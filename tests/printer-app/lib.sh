# Shared helpers of the printer application's tests (sourced).
# Needs: APP (the server), INKBAND (the tool), IMAGE (printer_app_image).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# When we are root the server runs as nobody, who may not enter the build
# tree (a clone in a 0700 home directory). scripts/test then names in
# INKBAND_SERVICE_ROOT a private directory that nobody can traverse: the
# server's directories (server_dir) and a copy of the program with its
# library live there, a directory for each build (the release and the
# ThreadSanitizer servers run from the same root). Only the server is given
# that library (service_env): the tool keeps its own build's.
service_env=()
if [ "$(id -u)" -eq 0 ] && [ -n "${INKBAND_SERVICE_ROOT:-}" ] && [ -n "${APP:-}" ]; then
    service_bin="$INKBAND_SERVICE_ROOT/printer-app/bin-$(dirname "$(realpath "$APP")" | md5sum | cut -c1-12)"
    mkdir -p "$service_bin"
    for file in "$APP" "$(ldd "$APP" | sed -n 's/^[[:space:]]*libinkband\.so[^ ]* => \([^ ]*\) .*/\1/p')"; do
        [ -n "$file" ] || continue
        copy="$service_bin/$(basename "$file")"
        if [ ! -e "$copy" ] || ! cmp -s "$file" "$copy"; then
            cp "$file" "$copy.$$" && mv -f "$copy.$$" "$copy"  # tests start side by side
        fi
    done
    APP="$service_bin/$(basename "$APP")"
    service_env=(LD_LIBRARY_PATH="$service_bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}")
fi

# server_dir DIR: where the server of the tests' directory DIR keeps its
# files: DIR itself, or its namesake under INKBAND_SERVICE_ROOT (above).
server_dir() {
    if [ -n "${service_bin:-}" ]; then echo "$INKBAND_SERVICE_ROOT/printer-app/$(basename "$1")"; else echo "$1"; fi
}

# The servers a test started end with it, whichever way it ends (server.sh,
# which starts the shared one for the other tests, empties the list).
SERVERS=()
end_servers() {
    local d
    for d in ${SERVERS[@]+"${SERVERS[@]}"}; do
        [ -f "$d/pid" ] && kill -KILL "$(cat "$d/pid")" 2>/dev/null || true
    done
}
trap end_servers EXIT

# Runs a command as the server's user: nobody when we are root.
as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- env "${service_env[@]}" "$@"
    else
        "$@"
    fi
}

# A port on 127.0.0.1 that nothing answers on.
free_port() {
    local p
    while :; do
        p=$(( 20000 + RANDOM % 40000 ))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
}

# start_server DIR [WRAPPER...]: a fresh server on 127.0.0.1 on a free port,
# run as nobody when we are root, with its state, spool, log and port file
# under DIR; its process id in DIR/pid. WRAPPER (e.g. valgrind) runs it.
start_server() {
    local dir=$1 attempt
    shift
    for attempt in 1 2 3 4 5; do
        start_server_once "$dir" "$@" && return 0
    done
    cat "$dir/server.out" >&2
    fail "the server did not start"
}

start_server_once() {
    local dir=$1
    shift
    rm -rf "$dir"
    mkdir -p "$dir/tmp" "$dir/out"
    chmod -R 0777 "$dir"
    echo "$ADMIN_PASSWORD" >"$dir/admin-password"
    chmod 0644 "$dir/admin-password"
    launch_server "$dir" "$(free_port)" "$@"
}

# The administration password of the test servers.
ADMIN_PASSWORD=inkband-test-password

# restart_server DIR: the server of DIR again, on its port, with its state.
restart_server() {
    local dir=$1 attempt port
    port=$(cat "$dir/port")
    for attempt in 1 2 3 4 5; do
        launch_server "$dir" "$port" && return 0
        sleep 0.5
    done
    cat "$dir/server.out" >&2
    fail "the server did not start again"
}

launch_server() {
    local dir=$1 port=$2
    shift 2
    rm -f "$dir/port"
    local user=() listen=(-o listen-hostname=127.0.0.1)
    [ "$(id -u)" -eq 0 ] && user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    # LISTEN_HOSTNAME set and empty: the server's default address.
    [ -n "${LISTEN_HOSTNAME-x}" ] || listen=()
    (
        cd "$dir"
        exec env TMPDIR="$dir/tmp" "${service_env[@]}" "${user[@]}" "$@" "$APP" server "${listen[@]}" \
            -o server-port="$port" -o spool-directory="$dir/spool" -o state-file="$dir/state" \
            -o log-file="$dir/log" -o log-level="${LOG_LEVEL:-debug}" -o port-file="$dir/port" \
            -o admin-password-file="$dir/admin-password"
    ) </dev/null >>"$dir/server.out" 2>&1 &
    echo $! >"$dir/pid"
    SERVERS+=("$dir")
    local i
    for i in $(seq 1 600); do
        [ -s "$dir/port" ] && return 0
        kill -0 "$(cat "$dir/pid")" 2>/dev/null || return 1
        sleep 0.1
    done
    fail "the server wrote no port file"
}

# stop_server DIR: SIGTERM to the server's process id, then waits for it.
stop_server() {
    local dir=$1 pid i
    [ -f "$dir/pid" ] || return 0
    pid=$(cat "$dir/pid")
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 150); do
        kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid"; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/pid"
    fail "the server did not stop on SIGTERM"
}

server_alive() { kill -0 "$(cat "$1/pid")" 2>/dev/null; }

# add_printer DIR NAME DRIVER: a printer whose device is the directory DIR/out/NAME.
add_printer() {
    local dir=$1 name=$2 driver=$3
    mkdir -p "$dir/out/$name"
    chmod 0777 "$dir/out/$name"
    as_server_user env TMPDIR="$dir/tmp" "$APP" add -d "$name" -v "file://$dir/out/$name" -m "$driver" \
        || fail "adding printer $name ($driver)"
}

uri() { echo "ipp://127.0.0.1:$(cat "$1/port")/ipp/print/$2"; }

# job_test FORMAT JOBNAME STATUS [ATTR-LINE...]: an ipptool test that sends
# $filename with Print-Job, expects STATUS and, when it is successful-ok,
# waits for the job to end and shows its state, reasons, message and
# impressions. ATTR-LINEs are ipptool job attributes, e.g.
# "keyword inkband-mode k2".
job_test() {
    local format=$1 name=$2 status=$3 a
    shift 3
    echo '{'
    echo '  OPERATION Print-Job'
    echo '  GROUP operation-attributes-tag'
    echo '  ATTR charset attributes-charset utf-8'
    echo '  ATTR naturalLanguage attributes-natural-language en'
    echo '  ATTR uri printer-uri $uri'
    echo '  ATTR name requesting-user-name test'
    echo "  ATTR mimeMediaType document-format $format"
    echo "  ATTR name job-name \"$name\""
    echo '  GROUP job-attributes-tag'
    for a in "$@"; do echo "  ATTR $a"; done
    echo "  FILE \$filename"
    echo "  STATUS $status"
    [ "$status" = successful-ok ] || { echo '}'; return; }
    echo '  EXPECT job-id OF-TYPE integer'
    echo '}'
    echo '{'
    echo '  OPERATION Get-Job-Attributes'
    echo '  GROUP operation-attributes-tag'
    echo '  ATTR charset attributes-charset utf-8'
    echo '  ATTR naturalLanguage attributes-natural-language en'
    echo '  ATTR uri printer-uri $uri'
    echo '  ATTR integer job-id $job-id'
    echo '  ATTR name requesting-user-name test'
    echo '  STATUS successful-ok'
    echo '  DELAY "0.1,0.2"'
    echo '  EXPECT job-state OF-TYPE enum WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 1500'
    echo '  DISPLAY job-state'
    echo '  DISPLAY job-state-reasons'
    echo '  DISPLAY job-state-message'
    echo '  DISPLAY job-impressions-completed'
    echo '}'
}

# print_job DIR PRINTER FILE FORMAT JOBNAME [ATTR-LINE...]: submits FILE with
# Print-Job, waits for the job to end and writes "STATE REASONS MESSAGE
# IMPRESSIONS" to standard output.
print_job() {
    local dir=$1 printer=$2 file=$3 format=$4 name=$5
    shift 5
    local test="$dir/tmp/$name.test"
    job_test "$format" "$name" successful-ok "$@" >"$test"
    local out tries=0
    # A printer busy with another job may refuse Print-Job with
    # server-error-busy, so such a job is sent again.
    until out=$(ipptool -T 60 -d "filename=$file" "$(uri "$dir" "$printer")" "$test" 2>&1); do
        if [[ $out == *"server-error-busy"* || $out == *"Currently printing another job"* ]] && ((++tries < 240)); then
            sleep 0.5
            continue
        fi
        echo "$out" >&2
        fail "ipptool failed for job $name"
    done
    # The last line holds job-state, job-state-reasons and job-state-message.
    echo "$out" | tail -n 1
}

# refused_job DIR PRINTER FILE FORMAT JOBNAME STATUS [ATTR-LINE...]: Print-Job
# of FILE is answered with STATUS.
refused_job() {
    local dir=$1 printer=$2 file=$3 format=$4 name=$5 status=$6
    shift 6
    local test="$dir/tmp/refused-${name:0:40}.test" out
    job_test "$format" "$name" "$status" "$@" >"$test"
    out=$(ipptool -T 60 -d "filename=$file" "$(uri "$dir" "$printer")" "$test" 2>&1) \
        || { echo "$out" >&2; fail "${name:0:40}: not refused with $status"; }
}

# server_rss DIR: the server's resident memory in kB.
server_rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$(cat "$1/pid")/status"; }

# The printer stream of a job, by its job name.
job_output() { echo "$1/out/$2/$3.prn"; }

# check_stream FILE PAGES: the reader finds no violation and PAGES pages.
check_stream() {
    local file=$1 pages=$2 summary
    [ -s "$file" ] || fail "$file: no printer stream"
    summary=$("$INKBAND" dump --check --summary "$file") || fail "$file: the reader found violations"
    # A here-string, not a pipe: grep -q stops at the match, and an echo still
    # writing into the pipe then fails the check under pipefail.
    grep -q "^summary: $pages page" <<<"$summary" || fail "$file: expected $pages page(s): $(grep -m 1 '^summary:' <<<"$summary")"
}

# Raw IPP, for what ipptool cannot send (credentials, values past its
# limits). Lengths count octets.
len2() { printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"; }
ipp_attr() { # ipp_attr TAG NAME VALUE: one attribute, TAG in hex
    local LC_ALL=C
    printf "\\x$1"
    len2 ${#2}
    printf %s "$2"
    len2 ${#3}
    printf %s "$3"
}
ipp_request() { # ipp_request OP DIR PRINTER: the header (OP in hex) and the operation attributes
    printf '\x02\x00'
    len2 $((16#$1))
    printf '\x00\x00\x00\x01\x01'
    ipp_attr 47 attributes-charset utf-8
    ipp_attr 48 attributes-natural-language en
    ipp_attr 45 printer-uri "ipp://127.0.0.1:$(cat "$2/port")/ipp/print/$3"
}
# ipp_post DIR PRINTER FILE [CURL-OPTION...]: "HTTP-STATUS IPP-STATUS" (hex) of
# the answer to the request in FILE.
ipp_post() {
    local dir=$1 printer=$2 file=$3 code
    shift 3
    code=$(curl -s --max-time 60 -H 'Content-Type: application/ipp' --data-binary @"$file" "$@" -w '%{http_code}' \
        "http://127.0.0.1:$(cat "$dir/port")/ipp/print/$printer" -o "$file.response") || fail "$file: no answer"
    echo "$code $(od -An -tx1 -j2 -N2 "$file.response" | tr -d ' ')"
}

# jobs_test WHICH-JOBS ATTRIBUTE...: an ipptool test that lists a printer's
# jobs (which-jobs WHICH-JOBS), showing the ATTRIBUTEs.
jobs_test() {
    local which=$1 a
    shift
    echo '{'
    echo '  OPERATION Get-Jobs'
    echo '  GROUP operation-attributes-tag'
    echo '  ATTR charset attributes-charset utf-8'
    echo '  ATTR naturalLanguage attributes-natural-language en'
    echo '  ATTR uri printer-uri $uri'
    echo "  ATTR keyword which-jobs $which"
    echo "  ATTR keyword requested-attributes $(IFS=,; echo "$*")"
    echo '  STATUS successful-ok'
    for a in "$@"; do echo "  DISPLAY $a"; done
    echo '}'
}

# test_page OUT [DPI [SPACE [PAPER [PS-FILE...]]]]: the test pages (page.ps,
# two pages; or the PS-FILEs) as 8-bit PWG raster, SPACE 18 gray or 19 sRGB.
test_page() {
    local out=$1 dpi=${2:-300} space=${3:-19} paper=${4:-a5}
    shift $(($# < 4 ? $# : 4))
    [ $# -gt 0 ] || set -- "$(dirname "${BASH_SOURCE[0]}")/page.ps"
    gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r"$dpi" -sPAPERSIZE="$paper" -dFIXEDMEDIA \
        -dcupsColorSpace="$space" -dcupsBitsPerColor=8 -sOutputFile="$out" "$@" 2>/dev/null
}

# px HUNDREDTHS_MM DPI: pixels, as the driver counts them.
px() { echo $(( $1 * $2 / 2540 )); }
