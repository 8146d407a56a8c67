#!/usr/bin/env bash
# kill.sh WORK [ROUNDS]: kill -9 at any moment, on a server of its own. Each
# round submits jobs and changes a setting on every printer (each change is
# a state save), kills the server a random moment later and starts it again:
# every printer is back with its setting (the one before the change or the
# one after), and no job stays pending or processing for ever. Last, a kill
# within a job: the job comes back aborted, with the reason, and its partial
# stream never has the final name.
source "$(dirname "$0")/lib.sh"
work=$(server_dir "$1")  # the servers keep their files in it
rounds=${2:-6}
server=$work/server
rm -rf "$work"
mkdir -p "$work"
start_server "$server"
declare -A modes=([cmyk]="cmyk1 cmyk2" [black]="k1 k2" [cmyk-k]="cmyk-k2 cmyk-k4")
declare -A current=()
for p in cmyk black cmyk-k; do add_printer "$server" "$p" "inkband-$p"; done
sleep 1
test_page "$work/page.pwg"

cli() { as_server_user env TMPDIR="$server/tmp" "$APP" "$@"; }
ops() { # the operation attributes of a request to $uri
    printf '  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n'
    printf '  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n'
}
mode_of() {
    { echo '{'; echo '  OPERATION Get-Printer-Attributes'; ops
      echo '  ATTR keyword requested-attributes inkband-mode-default'; echo '  STATUS successful-ok'
      echo '  DISPLAY inkband-mode-default'; echo '}'; } >"$work/mode.test"
    ipptool -T 30 "$(uri "$server" "$1")" "$work/mode.test" | tail -n 1 | tr -d ' '
}
submit() { # submit PRINTER FILE FORMAT NAME [ATTR]: Print-Job, not waiting for the job
    { echo '{'; echo '  OPERATION Print-Job'; ops; echo '  ATTR name requesting-user-name test'
      echo "  ATTR mimeMediaType document-format $3"; echo "  ATTR name job-name $4"
      echo '  GROUP job-attributes-tag'; [ -z "${5:-}" ] || echo "  ATTR $5"
      echo '  FILE $filename'; echo '  STATUS successful-ok'; echo '  DISPLAY job-id'; echo '}'; } >"$work/$4.test"
    ipptool -T 60 -d "filename=$2" "$(uri "$server" "$1")" "$work/$4.test" | tail -n 1 | tr -d ' '
}
unfinished() { # the printer's jobs that are pending or processing
    jobs_test not-completed job-id >"$work/unfinished.test"
    ipptool -T 30 "$(uri "$server" "$1")" "$work/unfinished.test" | sed '1,2d' | tr -d ' '
}
kill_server() {
    local pid
    pid=$(cat "$server/pid")
    kill -KILL "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    wait "$pid" 2>/dev/null || true
}
check_back() { # every printer, its setting, and its jobs ending
    local p listed got i
    listed=$(cli printers) || fail "round $1: no printer list after the restart"
    for p in cmyk black cmyk-k; do
        grep -qx "$p" <<<"$listed" || fail "round $1: printer $p is gone: $(grep -i 'bad\|error' "$server/log" | head -3)"
        got=$(mode_of "$p")
        [ "$got" = "${current[$p]}" ] || [ "$got" = "${next[$p]:-}" ] \
            || fail "round $1: $p's inkband-mode-default is '$got', neither ${current[$p]} nor ${next[$p]:-}"
        current[$p]=$got
        for i in $(seq 1 600); do
            [ -z "$(unfinished "$p")" ] && break
            sleep 0.1
        done
        [ -z "$(unfinished "$p")" ] || fail "round $1: jobs of $p never end: $(unfinished "$p" | tr '\n' ' ')"
    done
}

for p in cmyk black cmyk-k; do current[$p]=$(mode_of "$p"); done
declare -A next=()
for round in $(seq 1 "$rounds"); do
    for p in cmyk black cmyk-k; do
        read -r -a m <<<"${modes[$p]}"
        next[$p]=${m[$((round % 2))]}
        submit "$p" "$work/page.pwg" image/pwg-raster "round$round-$p" >/dev/null &
        # Through IPP with the password: the command line would start a
        # server of its own when it finds none.
        { ipp_request 0013 "$server" "$p"; printf '\x04'; ipp_attr 44 inkband-mode-default "${next[$p]}"; printf '\x03'; } \
            >"$work/set-$p.ipp"
        ipp_post "$server" "$p" "$work/set-$p.ipp" -u "admin:$ADMIN_PASSWORD" >/dev/null 2>&1 &
    done
    sleep "0.$((RANDOM % 10))"
    kill_server
    wait || true
    restart_server "$server"
    check_back "$round"
    echo "round $round: killed and started again; every printer and setting is back"
done

# A kill within a job.
pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
[ -r "$pdf" ] || fail "$pdf is missing (Debian package libtasn1-doc)"
id=$(submit cmyk "$pdf" application/pdf interrupted "resolution printer-resolution 720x720dpi")
# Killed once the job prints and the saved state has it processing (a
# setting changed makes a save).
for i in $(seq 1 600); do
    grep -q "\[Job $id\] Printing in mode" "$server/log" && break
    sleep 0.1
done
{ ipp_request 0013 "$server" black; printf '\x04'; ipp_attr 44 inkband-mode-default k4; printf '\x03'; } >"$work/save.ipp"
ipp_post "$server" black "$work/save.ipp" -u "admin:$ADMIN_PASSWORD" >/dev/null
for i in $(seq 1 600); do
    grep -q 'name="interrupted".* state="5"' "$server/state" && break
    sleep 0.1
done
kill_server
restart_server "$server"
{ echo '{'; echo '  OPERATION Get-Job-Attributes'; ops; echo "  ATTR integer job-id $id"
  echo '  STATUS successful-ok'; echo '  EXPECT job-state OF-TYPE enum WITH-VALUE 8'
  echo '  EXPECT job-state-reasons WITH-VALUE aborted-by-system'
  echo '  EXPECT job-state-message WITH-VALUE "/server stopped during the job/"'; echo '}'; } >"$work/interrupted.test"
ipptool -T 30 "$(uri "$server" cmyk)" "$work/interrupted.test" >"$work/interrupted.out" 2>&1 \
    || { cat "$work/interrupted.out" >&2; fail "the job killed while printing is not aborted with its reason"; }
[ ! -e "$(job_output "$server" cmyk interrupted)" ] || fail "the interrupted job's partial stream has the final name"
line=$(print_job "$server" cmyk "$work/page.pwg" image/pwg-raster after-kills "keyword inkband-mode CMYK1")
case $line in completed*) ;; *) fail "the job after the kills: $line" ;; esac
check_stream "$(job_output "$server" cmyk after-kills)" 2
stop_server "$server"
echo "$rounds kills during saves and jobs: the state loaded whole each time; an interrupted job came back aborted"
