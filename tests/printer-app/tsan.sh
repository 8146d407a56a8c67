#!/usr/bin/env bash
# tsan.sh WORK [CLIENTS JOBS RUNS]: the load of load.sh, smaller, on the
# server built with ThreadSanitizer ($APP); no report, past the ones of
# PAPPL and libcups listed in tsan.supp.
source "$(dirname "$0")/lib.sh"
work=$(server_dir "$1")  # the servers keep their files in it
here=$(cd "$(dirname "$0")" && pwd)
# The server's user reads the suppressions beside the server's directory
# (it may not enter the source tree).
supp="$(dirname "$work")/tsan.supp"
mkdir -p "$(dirname "$work")"
cp "$here/tsan.supp" "$supp"
export TSAN_OPTIONS="suppressions=$supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Logging at info: PAPPL rotates a full log file without a lock its
# writers take, a race of its own that the debug log reaches in this load.
LOG_LEVEL=info RSS_LIMIT_KB=none "$here/load.sh" "$work" "${2:-4}" "${3:-2}" "${4:-2}"
if grep -q "WARNING: ThreadSanitizer" "$work/server/server.out"; then
    grep -A40 "WARNING: ThreadSanitizer" "$work/server/server.out" | head -80 >&2
    fail "ThreadSanitizer reported $(grep -c 'WARNING: ThreadSanitizer' "$work/server/server.out") problem(s)"
fi
echo "ThreadSanitizer: no report"
