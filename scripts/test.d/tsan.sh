#!/usr/bin/env bash
# The threads under ThreadSanitizer: many handles on several threads (the
# reliability tests' thread test), the job layer's line queue, whose writer
# thread does the work after reading, the tool's fitting of pictures on
# several threads, a PDF through several Ghostscripts (the count on a
# thread of its own), and a smaller load on the printer application's server
# (its job threads); only these, to keep CI short.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

# GCC's ThreadSanitizer runtime (libtsan2) comes with g++ (build-essential);
# the server's load needs what the printer-app stage installs.
ensure_packages "${BASE_PACKAGES[@]}" libpappl-dev cups-ipp-utils ghostscript iproute2 >/dev/null
pkg-config --exists pappl || skip_stage "tsan: PAPPL is missing after installation"
command -v ipptool >/dev/null || skip_stage "tsan: ipptool is missing after installation"
cmake --preset tsan -DINKBAND_WERROR=ON >/dev/null
# One build of the thread tests and the server.
cmake --build --preset tsan -j "$(jobs_count)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/reliability/inkband_reliability_tests --gtest_filter='ParallelHandles.*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/job/inkband_job_tests --gtest_filter='LineQueue.*:Failures.*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/tools/inkband_input_tests --gtest_filter='InputFit.*:InputDocuments.SeveralRenderers*:InputErrors.ADamagedPdf*'

# The server's load: its clients are the Release stage's tool (or the tsan
# build's own, when there is no Release build). Four clients at once, one
# job each, in two runs: every document format and printer, four job threads
# side by side, and threads started after others ended (about 9 processor
# seconds a job under ThreadSanitizer).
tool="$PWD/build/release/tools/inkband/inkband"
if [ ! -x "$tool" ]; then
    cmake --build build/tsan --target inkband_tool -j "$(jobs_count)"
    tool="$PWD/build/tsan/tools/inkband/inkband"
fi
APP="$PWD/build/tsan/printer-app/inkband-printer-app" INKBAND="$tool" \
    tests/printer-app/tsan.sh "$PWD/build/tsan/work" 4 1 2
