#!/usr/bin/env bash
# load.sh WORK [CLIENTS JOBS RUNS]: many clients at once on a server of its
# own. CLIENTS clients each print JOBS jobs, one after the other (JPEG, PNG,
# PDF and PWG raster in turn, in the printers' modes in turn) over three
# printers, RUNS runs in a row. Every job completes, every stream reads
# without a violation and has its document's pages, the server is the same
# process and answers throughout, and its resident memory after the last
# run is within 2 MB of where it was after the second, the first being a warm-up ($RSS_LIMIT_KB, 2048;
# "none" under a sanitizer, whose own memory grows).
source "$(dirname "$0")/lib.sh"
# The server's resident memory once its job threads have ended: the least of
# a few readings over two seconds, since a reading taken as the last job
# ends may still hold that job's thread and buffers.
settled_rss() {
    local best="" r
    for _ in 1 2 3 4 5; do
        r=$(server_rss "$1")
        if [ -z "$best" ] || [ "$r" -lt "$best" ]; then best=$r; fi
        sleep 0.4
    done
    echo "$best"
}
work=$(server_dir "$1")  # the servers keep their files in it
clients=${2:-16}
jobs=${3:-5}
runs=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
server=$work/server
rm -rf "$work"
mkdir -p "$work/docs"

start_server "$server"
printers=(cmyk black cmyk-k)
add_printer "$server" cmyk inkband-cmyk
add_printer "$server" black inkband-black
add_printer "$server" cmyk-k inkband-cmyk-k
sleep 1
declare -A modes=([cmyk]="CMYK1 CMYK2 CMYK4" [black]="K1 K2 K4" [cmyk-k]="CMYK-k2 CMYK-k4")

test_page "$work/docs/page.pwg"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$work/docs/page.pdf" "$here/page.ps"
# FILE|FORMAT|PAGES|ATTR
documents=(
    "/usr/share/cups/doc-root/images/smiley.jpg|image/jpeg|1|keyword media iso_a5_148x210mm"
    "/usr/share/cups/doc-root/images/raster-organization.png|image/png|1|keyword media iso_a5_148x210mm"
    "$work/docs/page.pdf|application/pdf|2|resolution printer-resolution 300x300dpi"
    "$work/docs/page.pwg|image/pwg-raster|2|keyword media iso_a5_148x210mm"
)

# A client: its jobs one after the other, each line "NAME PRINTER PAGES STATE...".
client() {
    local run=$1 c=$2 j
    for j in $(seq 1 "$jobs"); do
        local printer=${printers[$(( (c + j + run) % 3 ))]}
        read -r -a m <<<"${modes[$printer]}"
        local mode=${m[$(( (c + 2 * j) % ${#m[@]} ))]}
        IFS='|' read -r file format pages attr <<<"${documents[$(( (c + j) % 4 ))]}"
        local name="r$run-c$c-j$j"
        echo "$name $printer $pages $(print_job "$server" "$printer" "$file" "$format" "$name" \
            "keyword inkband-mode $mode" "$attr")"
    done
}

pid=$(cat "$server/pid")
poll_test=/usr/share/cups/ipptool/get-printer-attributes.test
[ -r "$poll_test" ] || fail "$poll_test is missing (Debian package cups-ipp-utils)"
for run in $(seq 1 "$runs"); do
    # The server answers throughout: a status query every half second.
    touch "$work/running"
    (
        while [ -e "$work/running" ]; do
            ipptool -q -T 20 "$(uri "$server" cmyk)" "$poll_test" || echo "run $run: no answer" >>"$work/unanswered"
            sleep 0.5
        done
    ) &
    poller=$!
    client_pids=()
    for c in $(seq 1 "$clients"); do
        client "$run" "$c" >"$work/run$run-client$c" 2>&1 &
        client_pids+=($!)
    done
    for p in "${client_pids[@]}"; do wait "$p" || { rm -f "$work/running"; cat "$work"/run"$run"-client* >&2; fail "run $run: a client failed"; }; done
    rm -f "$work/running"
    wait "$poller"
    [ ! -s "$work/unanswered" ] || fail "$(cat "$work/unanswered")"
    [ "$(cat "$server/pid")" = "$pid" ] && server_alive "$server" || fail "run $run: the server died"
    count=0
    while read -r name printer pages state rest; do
        [ "$state" = completed ] || fail "$name on $printer: $state $rest"
        check_stream "$(job_output "$server" "$printer" "$name")" "$pages"
        count=$((count + 1))
    done < <(cat "$work"/run"$run"-client*)
    [ "$count" -eq $((clients * jobs)) ] || fail "run $run: $count of $((clients * jobs)) jobs reported"
    rss[$run]=$(settled_rss "$server")
    echo "run $run: $count jobs completed and checked; the server's resident memory ${rss[$run]} kB"
done
# The first run is a warm-up: its job threads leave the arenas that later
# runs reuse (a reading after it moved 14 to 23 MB between runs); a leak
# shows as growth from the second run's reading to the last.
base=$(( runs > 2 ? 2 : 1 ))
growth=$(( rss[runs] - rss[base] ))
limit=${RSS_LIMIT_KB:-2048}
[ "$limit" = none ] || [ "$growth" -le "$limit" ] \
    || fail "the server's resident memory grew by $growth kB from run $base to the last"
stop_server "$server"
echo "$runs runs of $clients clients x $jobs jobs: every job printed whole, the server stayed up"
