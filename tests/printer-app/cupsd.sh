# A private print system for the printer application's tests (sourced after
# lib.sh): cupsd with its configuration, spool and logs in a directory of
# its own under /tmp (made traversable, so that the filters and backends it
# runs as its own user can enter it wherever the clone lives), on 127.0.0.1
# and a free port, and queues made by CUPS itself from what the printer
# application reports (`lpadmin -m everywhere`), as an administrator adds them.
# Needs cupsd, lpadmin, lp and lpstat (Debian: cups, cups-client).

export PATH="$PATH:/usr/sbin"

# start_cupsd: the print system's directory in $CUPS_DIR, its address in
# $CUPS_SERVER, its process id in $CUPS_DIR/pid.
start_cupsd() {
    CUPS_DIR=$(mktemp -d /tmp/inkband-cupsd.XXXXXX)
    chmod 0755 "$CUPS_DIR"
    mkdir -p "$CUPS_DIR"/{conf,spool,logs,cache,state,tmp}
    chmod 0755 "$CUPS_DIR"/*
    chmod 1777 "$CUPS_DIR/tmp"
    cat >"$CUPS_DIR/conf/cups-files.conf" <<EOF
ServerRoot $CUPS_DIR/conf
RequestRoot $CUPS_DIR/spool
TempDir $CUPS_DIR/tmp
CacheDir $CUPS_DIR/cache
StateDir $CUPS_DIR/state
AccessLog $CUPS_DIR/logs/access_log
ErrorLog $CUPS_DIR/logs/error_log
PageLog $CUPS_DIR/logs/page_log
EOF
    local attempt port i
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        printf '%s\n' "Listen 127.0.0.1:$port" "LogLevel info" "MaxLogSize 0" "Browsing No" \
            "DefaultAuthType None" "WebInterface No" "<Location />" "  Order allow,deny" "  Allow 127.0.0.1" \
            "</Location>" "<Policy default>" "  <Limit All>" "    Order deny,allow" "  </Limit>" "</Policy>" \
            >"$CUPS_DIR/conf/cupsd.conf"
        cupsd -f -c "$CUPS_DIR/conf/cupsd.conf" -s "$CUPS_DIR/conf/cups-files.conf" \
            </dev/null >"$CUPS_DIR/logs/cupsd.out" 2>&1 &
        echo $! >"$CUPS_DIR/pid"
        CUPS_SERVER=127.0.0.1:$port
        for i in $(seq 1 100); do
            lpstat -h "$CUPS_SERVER" -r 2>/dev/null | grep -q "is running" && return 0
            kill -0 "$(cat "$CUPS_DIR/pid")" 2>/dev/null || break
            sleep 0.1
        done
        stop_cupsd keep
    done
    tail -n 20 "$CUPS_DIR/logs/error_log" "$CUPS_DIR/logs/cupsd.out" >&2 2>/dev/null || true
    fail "cupsd could not be started"
}

# stop_cupsd [keep]: ends cupsd; removes its directory unless told to keep it.
stop_cupsd() {
    [ -n "${CUPS_DIR:-}" ] && [ -f "$CUPS_DIR/pid" ] || return 0
    local pid
    pid=$(cat "$CUPS_DIR/pid")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$CUPS_DIR/pid"
    [ "${1:-}" = keep ] || rm -rf "$CUPS_DIR"
}

# everywhere_queue QUEUE URI: a queue that CUPS makes from the printer's own
# attributes, as `lpadmin -m everywhere` does for any IPP Everywhere printer.
everywhere_queue() {
    lpadmin -h "$CUPS_SERVER" -p "$1" -E -v "$2" -m everywhere 2>&1 | grep -v deprecated || true
    lpstat -h "$CUPS_SERVER" -p "$1" >/dev/null 2>&1 || fail "CUPS made no queue $1 for $2"
}

# cups_print QUEUE TITLE FILE [lp OPTIONS...]: prints FILE with lp and waits
# for CUPS to finish the job; fails unless it completed.
cups_print() {
    local queue=$1 title=$2 file=$3 id i state
    shift 3
    id=$(lp -h "$CUPS_SERVER" -d "$queue" -t "$title" "$@" "$file" | sed -n "s/^request id is $queue-\([0-9]*\).*/\1/p")
    [ -n "$id" ] || fail "$title: lp did not queue the job"
    for i in $(seq 1 1200); do
        state=$(grep -oE "\[Job $id\] Job (completed|stopped|aborted|canceled)" "$CUPS_DIR/logs/error_log" | tail -n 1 || true)
        [ -n "$state" ] && break
        sleep 0.1
    done
    [ "$state" = "[Job $id] Job completed" ] ||
        fail "$title: CUPS job $id did not complete (${state:-no end in 120 s}): $(grep "\[Job $id\]" "$CUPS_DIR/logs/error_log" | tail -n 5)"
}
