# Shared helpers of the printer application's tests (sourced).
# Needs: APP (the server), INKBAND (the tool), IMAGE (printer_app_image).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

# When we are root the server runs as nobody, who may not enter the build
# tree (a clone in a 0700 home directory). scripts/test then names in
# INKBAND_SERVICE_ROOT a private directory that nobody can traverse: the
# server's directories (server_dir) and a copy of the program with its
# library live there.
if [ "$(id -u)" -eq 0 ] && [ -n "${INKBAND_SERVICE_ROOT:-}" ] && [ -n "${APP:-}" ]; then
    service_bin="$INKBAND_SERVICE_ROOT/printer-app/bin"
    mkdir -p "$service_bin"
    for file in "$APP" "$(ldd "$APP" | sed -n 's/^[[:space:]]*libinkband\.so[^ ]* => \([^ ]*\) .*/\1/p')"; do
        [ -n "$file" ] || continue
        copy="$service_bin/$(basename "$file")"
        if [ ! -e "$copy" ] || [ "$file" -nt "$copy" ]; then
            cp "$file" "$copy.$$" && mv -f "$copy.$$" "$copy"  # tests start side by side
        fi
    done
    APP="$service_bin/$(basename "$APP")"
    export LD_LIBRARY_PATH="$service_bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

# server_dir DIR: where the server of the tests' directory DIR keeps its
# files: DIR itself, or its namesake under INKBAND_SERVICE_ROOT (above).
server_dir() {
    if [ -n "${service_bin:-}" ]; then echo "$INKBAND_SERVICE_ROOT/printer-app/$(basename "$1")"; else echo "$1"; fi
}

# Runs a command as the server's user: nobody when we are root.
as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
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
    local dir=$1 port
    shift
    rm -rf "$dir"
    mkdir -p "$dir/tmp" "$dir/out"
    chmod -R 0777 "$dir"
    port=$(free_port)
    local user=()
    [ "$(id -u)" -eq 0 ] && user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    (
        cd "$dir"
        exec env TMPDIR="$dir/tmp" "${user[@]}" "$@" "$APP" server -o listen-hostname=127.0.0.1 \
            -o server-port="$port" -o spool-directory="$dir/spool" -o state-file="$dir/state" \
            -o log-file="$dir/log" -o log-level=debug -o port-file="$dir/port"
    ) </dev/null >"$dir/server.out" 2>&1 &
    echo $! >"$dir/pid"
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

# print_job DIR PRINTER FILE FORMAT JOBNAME [ATTR-LINE...]: submits FILE with
# Print-Job, waits for the job to end and writes "STATE REASONS MESSAGE" to
# standard output. ATTR-LINEs are ipptool job attributes, e.g.
# "keyword inkband-mode k2".
print_job() {
    local dir=$1 printer=$2 file=$3 format=$4 name=$5
    shift 5
    local test="$dir/tmp/$name.test" a
    {
        echo '{'
        echo '  OPERATION Print-Job'
        echo '  GROUP operation-attributes-tag'
        echo '  ATTR charset attributes-charset utf-8'
        echo '  ATTR naturalLanguage attributes-natural-language en'
        echo '  ATTR uri printer-uri $uri'
        echo '  ATTR name requesting-user-name test'
        echo "  ATTR mimeMediaType document-format $format"
        echo "  ATTR name job-name $name"
        echo '  GROUP job-attributes-tag'
        for a in "$@"; do echo "  ATTR $a"; done
        echo "  FILE \$filename"
        echo '  STATUS successful-ok'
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
        echo '}'
    } >"$test"
    local out tries=0
    # Tests share printers: a printer busy with another test's job refuses
    # Print-Job with server-error-busy, so such a job is sent again.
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

# px HUNDREDTHS_MM DPI: pixels, as the driver counts them.
px() { echo $(( $1 * $2 / 2540 )); }
