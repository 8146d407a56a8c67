#!/usr/bin/env bash
# The printer application: builds it with its server tests and runs them
# (the server on 127.0.0.1, ipptool, curl, Ghostscript, valgrind); the tsan
# stage puts a smaller load on the server built with ThreadSanitizer. The
# full load (16 clients x 5 jobs x 3 runs) is run by hand:
#   APP=build/release/printer-app/inkband-printer-app INKBAND=build/release/tools/inkband/inkband \
#       tests/printer-app/load.sh build/load
# The tests mostly wait on their servers and clients, so scripts/test runs
# this stage beside the compiling stages after it:
# beside: the stages after it
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

ensure_packages "${BASE_PACKAGES[@]}" libpappl-dev cups-ipp-utils ghostscript valgrind libjpeg-dev cups cups-client \
    chromium curl iproute2 \
    cups-server-common libtasn1-doc

missing=()
pkg-config --exists pappl || missing+=(PAPPL)
command -v ipptool >/dev/null || missing+=(ipptool)
command -v gs >/dev/null || missing+=(Ghostscript)
command -v curl >/dev/null || missing+=(curl)
if [ ${#missing[@]} -gt 0 ]; then
    echo "printer application: ${missing[*]} cannot be had" >&2
    [ "${CI:-}" = true ] && exit 1
    echo "skipped" >&2
    exit 0
fi

# The shipped configuration that the release stage built, with the server
# tests added; a build of its own when there is none.
build=build/release
if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DINKBAND_PRINTER_APP_TESTS=ON >/dev/null
else
    build=build/printer-app
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINKBAND_PRINTER_APP_TESTS=ON \
        -DINKBAND_BUILD_FILTER=OFF >/dev/null
fi
# The server, the tool its tests print with, and every target of the tests'
# own directory (printer-app/tests/all), so that a test executable added
# there is built too.
cmake --build "$build" --target inkband-printer-app inkband_tool printer-app/tests/all
[ -x "$build/printer-app/inkband-printer-app" ] || { echo "the printer application was not built" >&2; exit 1; }
# The hostile documents first, alone: a document must use up Ghostscript's
# processor time before its waiting time (a few seconds more) runs out, which
# needs a core. The others wait on their servers and clients much of the
# time: several side by side per core (INKBAND_SERVER_TEST_JOBS).
ctest --test-dir "$build" -R '^printer_app_documents$' --output-on-failure
ctest --test-dir "$build" -R '^printer_app_' -E '^printer_app_documents$' --output-on-failure \
    -j "${INKBAND_SERVER_TEST_JOBS:-$(( 4 * $(jobs_count) ))}"

