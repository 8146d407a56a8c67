#!/usr/bin/env bash
# A short run of every fuzz target (libFuzzer, ASan, UBSan), from its seed
# corpus. Long runs: scripts/fuzz-long. The seeds and the saved crashers are
# also replayed by CTest in every build (fuzz_replay_*).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

seconds=${FUZZ_SECONDS:-20}

if ! ensure_packages clang libclang-rt-14-dev >/dev/null 2>&1 ||
   ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: SKIPPED - clang and libclang-rt-14-dev (libFuzzer) are not available"
    exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(jobs_count)"

status=0
for target in api coder reader netpbm render; do
    work="build/fuzz/ci/$target"
    findings="build/fuzz/ci-findings/$target"
    rm -rf "$work" "$findings"
    mkdir -p "$work" "$findings"
    echo "fuzz: $target for ${seconds}s"
    # The tool's readers are held to a budget per input: a second, and no
    # allocation over 64 MB (the rest of the RSS is the sanitizer's quarantine).
    limits=(-timeout=10 -rss_limit_mb=2048)
    case "$target" in netpbm|render) limits=(-timeout=1 -malloc_limit_mb=64 -rss_limit_mb=1024) ;; esac
    if ! "build/fuzz/fuzz/inkband_fuzz_$target" -max_total_time="$seconds" "${limits[@]}" \
            -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
            "$work" "fuzz/corpus/$target" >"build/fuzz/ci-$target.log" 2>&1; then
        echo "fuzz: $target FAILED; the input is in $findings, the log in build/fuzz/ci-$target.log"
        grep -E "ERROR|invariant|runtime error|SUMMARY|differs|fault at" "build/fuzz/ci-$target.log" | head -20 || true
        status=1
    else
        grep -E "stat::number_of_executed_units" "build/fuzz/ci-$target.log" | sed "s/^/fuzz: $target /" || true
    fi
done
exit $status
