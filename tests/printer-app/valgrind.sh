#!/usr/bin/env bash
# One small job through a server of its own under valgrind: no invalid
# access and no definite leak in the job's path.
source "$(dirname "$0")/lib.sh"
dir=$(server_dir "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v valgrind >/dev/null || fail "valgrind is missing (Debian package valgrind)"
# Beside the server's directory, which the server's user reaches (lib.sh).
supp="$(dirname "$dir")/valgrind.supp"
mkdir -p "$(dirname "$dir")"
cp "$here/valgrind.supp" "$supp"
start_server "$dir" valgrind --error-exitcode=99 --errors-for-leak-kinds=definite --leak-check=full \
    --suppressions="$supp" \
    --log-file="$dir/valgrind.log"
chmod 0777 "$dir"
add_printer "$dir" cmyk inkband-cmyk
sleep 1
gs -q -dSAFER -dBATCH -dNOPAUSE -sstdout=%stderr -sDEVICE=pwgraster -r300 -dDEVICEWIDTHPOINTS=288 \
    -dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -dcupsColorSpace=19 -dcupsBitsPerColor=8 \
    -sOutputFile="$dir/small.pwg" "$here/page.ps" 2>/dev/null
line=$(print_job "$dir" cmyk "$dir/small.pwg" image/pwg-raster small "keyword inkband-mode CMYK2" \
    "keyword media na_index-4x6_4x6in")
case $line in completed*) ;; *) fail "the job under valgrind: $line" ;; esac
check_stream "$(job_output "$dir" cmyk small)" 2
# A stopping server finishes the preview in hand, which under valgrind on a
# busy machine takes long: its stop is checked once the job's preview is drawn.
for i in $(seq 1 1200); do
    compgen -G "$dir/spool/inkband-previews/*/summary" >/dev/null && break
    sleep 0.1
done
pid=$(cat "$dir/pid")
kill -TERM "$pid"
for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && { kill -KILL "$pid"; fail "the server under valgrind did not stop"; }
wait "$pid" 2>/dev/null || true
grep -q "ERROR SUMMARY: 0 errors" "$dir/valgrind.log" || { tail -40 "$dir/valgrind.log" >&2; fail "valgrind found errors"; }
echo "valgrind: no errors"
