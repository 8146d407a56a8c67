#!/usr/bin/env bash
# The threads under ThreadSanitizer: many handles on several threads (the
# reliability tests' thread test) and the job layer's line queue, whose
# writer thread does the work after reading, and the tool's fitting of
# pictures on several threads; only these, to keep CI short.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

# GCC's ThreadSanitizer runtime (libtsan2) comes with g++ (build-essential).
ensure_packages "${BASE_PACKAGES[@]}" >/dev/null
cmake --preset tsan -DINKBAND_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$(jobs_count)"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/reliability/inkband_reliability_tests --gtest_filter='ParallelHandles.*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/job/inkband_job_tests --gtest_filter='LineQueue.*:Failures.*'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    build/tsan/tests/tools/inkband_input_tests --gtest_filter='InputFit.*'
