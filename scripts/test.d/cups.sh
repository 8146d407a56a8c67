#!/usr/bin/env bash
# The driver as an administrator runs it: the filter and its printer
# description installed to a staging root, checked by cupstestppd and
# cupsfilter, then a private cupsd (its own configuration, spool and logs, on
# 127.0.0.1 and a free port) with a queue on a file: device. cupsd runs the
# filters as its own unprivileged user, who may not enter the clone (a home
# directory is 0700): the staging root and everything cupsd reads or writes
# live in a private directory under /tmp that this user can traverse, and the
# logs are copied to build/cups/logs when a job fails. PDF, JPEG and PostScript documents from Debian's packages are
# printed with lp in several modes; every stream must pass the reader, have
# the pages asked for, and the picture must sit in the middle of the sheet.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

skip() {
    if [ "${CI:-}" = "true" ]; then
        echo "cups: FAILED - $*"
        exit 1
    fi
    echo "cups: SKIPPED - $*"
    exit 0
}

if ! ensure_packages cups cups-filters cups-client cups-ipp-utils ghostscript libcups2-dev \
        shared-mime-info cups-server-common >/dev/null; then
    skip "the print system's packages cannot be installed"
fi
for tool in cupsd cupstestppd cupsfilter lp lpadmin lpstat; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed"
done
export PATH="$PATH:/usr/sbin"

pdf=/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf
jpeg=/usr/share/cups/doc-root/images/smiley.jpg
ps=tests/filter/documents/colour.ps
for doc in "$pdf" "$jpeg" "$ps"; do [ -r "$doc" ] || skip "$doc is missing"; done

build=build/release
[ -f "$build/CMakeCache.txt" ] || cmake --preset release >/dev/null
cmake --build "$build" -j "$(jobs_count)" --target rastertoinkband inkband_tool inkband_stream_extent >/dev/null
tool="$build/tools/inkband/inkband"
extent="$build/filter/tests/inkband_stream_extent"

work=$(service_dir cups)
mkdir -p "$work"/{conf,spool,logs,cache,state,tmp,out}
chmod 755 "$work"/*
chmod 1777 "$work/tmp"
keep_logs() {
    rm -rf build/cups/logs
    mkdir -p build/cups/logs
    cp -r "$work/logs/." "$work"/out/*.dump build/cups/logs/ 2>/dev/null || true
}
trap 'keep_logs; rm -rf "$work"' EXIT

# ---- Installed as a package would be, under a staging root ----------------
root="$work/root"
for component in library filter; do
    DESTDIR="$root" cmake --install "$build" --prefix /usr --component "$component" >/dev/null
done
filter="$root/usr/lib/cups/filter/rastertoinkband"
[ -x "$filter" ] || { echo "cups: the filter was not installed to $filter"; exit 1; }
if ! readelf -d "$filter" | grep -q 'R.*PATH.*\$ORIGIN'; then
    echo "cups: the installed filter's RUNPATH is not relative to its place:"
    readelf -d "$filter" | grep -i path
    exit 1
fi
loaded=$(ldd "$filter" | sed -n 's/^[[:space:]]*libinkband[^ ]* => \([^ ]*\) .*/\1/p')
if [ -z "$loaded" ] || [ "$(readlink -f "$loaded")" != "$(readlink -f "$root/usr/lib/libinkband.so.0")" ]; then
    echo "cups: the staged filter does not load the staged library:"; ldd "$filter" | grep inkband; exit 1
fi

ppd=filter/ppd/inkband.ppd
if ! out=$(cupstestppd -R "$root" -v "$ppd" 2>&1) || grep -qE "WARN|FAIL" <<<"$out"; then
    echo "cups: cupstestppd finds fault with $ppd:"
    echo "$out" | grep -E "WARN|FAIL|PASS" || echo "$out"
    exit 1
fi
echo "cups: cupstestppd passes $ppd"

# The print system's server folder, with our filter beside the system's.
serverbin="$root/usr/lib/cups"
for entry in /usr/lib/cups/*; do
    [ "$(basename "$entry")" = filter ] || ln -s "$entry" "$serverbin/"
done
for entry in /usr/lib/cups/filter/*; do ln -s "$entry" "$serverbin/filter/"; done

cat >"$work/conf/cups-files.conf" <<EOF
ServerRoot $work/conf
RequestRoot $work/spool
TempDir $work/tmp
CacheDir $work/cache
StateDir $work/state
ServerBin $serverbin
AccessLog $work/logs/access_log
ErrorLog $work/logs/error_log
PageLog $work/logs/page_log
FileDevice Yes
EOF

# ---- cupsfilter, as an administrator checks a driver by hand --------------
if ! cupsfilter -c "$work/conf/cups-files.conf" -p "$ppd" -m printer/foo -e \
        -o page-ranges=1 -o Resolution=150dpi "$pdf" >"$work/out/cupsfilter.prn" 2>"$work/logs/cupsfilter.log"; then
    echo "cups: cupsfilter failed:"; tail -20 "$work/logs/cupsfilter.log"; exit 1
fi
"$tool" dump --check --summary "$work/out/cupsfilter.prn" >/dev/null ||
    { echo "cups: the stream cupsfilter made is faulty"; exit 1; }
echo "cups: cupsfilter turned a PDF page into a stream that passes the reader"

# ---- A private cupsd --------------------------------------------------------
cupsd_pid=""
stop_cupsd() {
    if [ -n "$cupsd_pid" ] && kill -0 "$cupsd_pid" 2>/dev/null; then
        kill "$cupsd_pid"
        wait "$cupsd_pid" 2>/dev/null || true
    fi
}
trap 'stop_cupsd; keep_logs; rm -rf "$work"' EXIT

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
started=""
for attempt in 1 2 3 4 5; do
    port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    port_in_use "$port" && continue
    cat >"$work/conf/cupsd.conf" <<EOF
Listen 127.0.0.1:$port
LogLevel info
MaxLogSize 0
Browsing No
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    cupsd -f -c "$work/conf/cupsd.conf" -s "$work/conf/cups-files.conf" >"$work/logs/cupsd.out" 2>&1 &
    cupsd_pid=$!
    for _ in $(seq 50); do
        if lpstat -h "127.0.0.1:$port" -r 2>/dev/null | grep -q "is running"; then started=yes; break; fi
        kill -0 "$cupsd_pid" 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$started" ] && break
    stop_cupsd
    cupsd_pid=""
done
if [ -z "$started" ]; then
    tail -20 "$work/logs/error_log" "$work/logs/cupsd.out" 2>/dev/null || true
    skip "cupsd could not be started"
fi
server="127.0.0.1:$port"
echo "cups: cupsd runs as process $cupsd_pid on $server"

device="$work/out/device.prn"
: >"$device"
chmod 666 "$device"
lpadmin -h "$server" -p inkband -E -v "file:$device" -P "$ppd" -o printer-error-policy=abort-job 2>&1 |
    grep -v "deprecated" || true
lpstat -h "$server" -p inkband >/dev/null

# Prints a document and waits for the job to end; the stream lands in
# $work/out/NAME.prn.
print_job() {
    local name=$1 doc=$2
    shift 2
    local id
    id=$(lp -h "$server" -d inkband -t "$name" "$@" "$doc" | sed -n 's/^request id is inkband-\([0-9]*\).*/\1/p')
    [ -n "$id" ] || { echo "cups: $name: lp did not queue the job"; return 1; }
    local state=""
    for _ in $(seq 600); do
        state=$(grep -oE "\[Job $id\] Job (completed|stopped|aborted|canceled)" "$work/logs/error_log" | tail -1 || true)
        [ -n "$state" ] && break
        sleep 0.2
    done
    if [ "$state" != "[Job $id] Job completed" ]; then
        echo "cups: $name: job $id did not complete (${state:-no end within 120 s}):"
        grep "\[Job $id\]" "$work/logs/error_log" | grep -E "ERROR|stopped|aborted" | tail -10
        return 1
    fi
    cp "$device" "$work/out/$name.prn"
}

# Checks a stream: the reader finds no fault, the page count, and, with a
# page width in pixels, that the ink's horizontal centre is the sheet's.
check_stream() {
    local name=$1 bits=$2 pages=$3 sheet=${4:-}
    local stream="$work/out/$name.prn"
    "$tool" dump --check --summary "$stream" >"$work/out/$name.dump" ||
        { echo "cups: $name: the stream is faulty:"; grep -iE "error|fault" "$work/out/$name.dump" | head -5; return 1; }
    local extents
    extents=$("$extent" "$bits" "$stream")
    local got
    got=$(grep -c '^page' <<<"$extents" || true)
    [ "$got" -eq "$pages" ] || { echo "cups: $name: $got page(s), not $pages"; return 1; }
    grep -q ": ink" <<<"$extents" || { echo "cups: $name: no page has ink"; return 1; }
    if [ -n "$sheet" ]; then
        local first last
        read -r first last < <(sed -n 's/^page 1: ink \([0-9]*\)\.\.\([0-9]*\)$/\1 \2/p' <<<"$extents")
        local centre=$(( (first + last) / 2 )) want=$(( sheet / 2 ))
        local off=$(( centre > want ? centre - want : want - centre ))
        if [ "$off" -gt 4 ]; then
            echo "cups: $name: the ink spans pixels $first..$last, centred at $centre; the sheet's centre is $want"
            return 1
        fi
        echo "cups: $name: ink centred at pixel $centre of a $sheet-pixel sheet"
    fi
    echo "cups: $name: $pages page(s), stream checked"
}

status=0
run() { "$@" || status=1; }

# name, document, options; then the bits of the mode's planes, the pages, and
# the sheet's width in pixels where the placement is checked.
job() {
    local name=$1 doc=$2 opts=$3 bits=$4 pages=$5 sheet=${6:-}
    # shellcheck disable=SC2086
    if print_job "$name" "$doc" $opts; then
        run check_stream "$name" "$bits" "$pages" "$sheet"
    else
        status=1
    fi
}
job pdf-auto "$pdf" "-o page-ranges=1-3 -o Resolution=150dpi" 4 3
job pdf-gray "$pdf" "-o page-ranges=2-3 -o Resolution=150dpi -o ColorModel=Gray" 4 2
job pdf-cmyk-k2 "$pdf" "-o page-ranges=1-2 -o Resolution=150dpi -o InkbandMode=CMYK-k2" 2 2
job pdf-six-numbers "$pdf" "-o page-ranges=1 -o Resolution=150dpi -o InkbandMode=0,0,0,1,0,10" 2 1
job pdf-rasteriser "$pdf" "-o page-ranges=1 -o Resolution=150dpi -o InkbandMode=CMYK1 -o InkbandHalftone=Rasteriser" 1 1
job pdf-rasteriser-k2 "$pdf" "-o page-ranges=1 -o Resolution=150dpi -o InkbandMode=K2 -o InkbandHalftone=Rasteriser" 2 1
job pdf-rasteriser-cmyk2 "$pdf" "-o page-ranges=1 -o Resolution=150dpi -o InkbandMode=CMYK2 -o InkbandHalftone=Rasteriser" 2 1
# The description's own default, named: the same as naming nothing.
job pdf-auto-named "$pdf" "-o page-ranges=1 -o Resolution=150dpi -o InkbandMode=Auto" 4 1
job jpeg-cmy-k4 "$jpeg" "-o InkbandMode=CMY-k4 -o Resolution=150dpi" 4 1 $(( 612 * 150 / 72 ))
job jpeg-k1 "$jpeg" "-o InkbandMode=K1 -o Resolution=300dpi -o media=A4" 1 1 $(( 595 * 300 / 72 ))
job ps-photo8 "$ps" "-o InkbandMode=Photo8 -o Resolution=150dpi" 4 2

trap - EXIT
stop_cupsd
keep_logs
rm -rf "$work"
if [ "$status" -ne 0 ]; then
    echo "cups: FAILED; logs in build/cups/logs"
    exit 1
fi
echo "cups: every job printed and checked"
