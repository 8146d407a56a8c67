#!/usr/bin/env bash
# Runs the Windows test programs under wine: headless, quiet, in a
# throw-away prefix of their own.
#
#   wine.sh setup                       start the wine server, make the prefix
#   wine.sh run <seconds> <program> [args...]
#   wine.sh stop                        end this prefix's wine server
#
# WINEPREFIX (an absolute path) must be set; INKBAND_WINE and
# INKBAND_WINESERVER name the programs (default wine, wineserver).
# The program's exit code (8 bits) is passed on; its output loses the CRs.
set -uo pipefail

: "${WINEPREFIX:?WINEPREFIX must be set}"
case "$WINEPREFIX" in /*) ;; *) echo "WINEPREFIX must be absolute" >&2; exit 2 ;; esac
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=${INKBAND_WINE:-wine}
wineserver=${INKBAND_WINESERVER:-wineserver}

case "${1:-}" in
setup)
    mkdir -p "$WINEPREFIX"
    # Stays up for 30 s after the last program ends, so the tests share it.
    timeout 20 "$wineserver" -p30 >/dev/null 2>&1
    if [ ! -e "$WINEPREFIX/.inkband-ready" ]; then
        if ! timeout 120 "$wine" wineboot -i </dev/null >/dev/null 2>&1; then
            echo "wineboot failed in $WINEPREFIX" >&2
            exit 1
        fi
        touch "$WINEPREFIX/.inkband-ready"
    fi
    echo "wine prefix ready: $WINEPREFIX"
    ;;
run)
    seconds=$2
    shift 2
    # Output goes through a file: wine's helper processes inherit the
    # program's descriptors and outlive it, so a pipe would stay open.
    out=$(mktemp)
    timeout -k 5 "$seconds" "$wine" "$@" </dev/null >"$out" 2>&1
    rc=$?
    tr -d '\r' <"$out"
    rm -f "$out"
    [ "$rc" -eq 124 ] && echo "timed out after $seconds s: $*" >&2
    exit "$rc"
    ;;
stop)
    timeout 20 "$wineserver" -k >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: $0 setup | run <seconds> <program> [args...] | stop" >&2
    exit 2
    ;;
esac
