#!/usr/bin/env bash
# A short run of every fuzz target (libFuzzer, ASan, UBSan), from its seed
# corpus, the targets side by side for FUZZ_SECONDS in all. Long runs:
# scripts/fuzz-long. The seeds and the saved crashers are also replayed by
# CTest in every build (fuzz_replay_*).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

seconds=${FUZZ_SECONDS:-30}
targets=(api coder reader)

ensure_packages clang >/dev/null 2>&1 || skip_stage "fuzz: clang cannot be installed"
runtime=$(clang_runtime_package) || skip_stage "fuzz: no Debian package with clang's libFuzzer runtime"
ensure_packages "$runtime" >/dev/null 2>&1 || skip_stage "fuzz: $runtime cannot be installed"
command -v clang++ >/dev/null 2>&1 || skip_stage "fuzz: clang++ is missing after installation"
clang_runtimes_present asan asan_static ubsan_standalone fuzzer ||
    skip_stage "fuzz: $runtime is installed but clang's sanitizer or libFuzzer runtime is missing"

# The targets of the programs' document paths link what those programs link
# (PAPPL for the printer application's).
ensure_packages "${BASE_PACKAGES[@]}" libcups2-dev libpappl-dev liblcms2-dev >/dev/null 2>&1 ||
    skip_stage "fuzz: the libraries of the programs' targets cannot be installed"
pkg-config --exists pappl || skip_stage "fuzz: PAPPL is missing after installation"

cmake --preset fuzz -DINKBAND_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$(jobs_count)"

targets+=(netpbm render filter pictures printer_document)
declare -A running
for target in "${targets[@]}"; do
    work="build/fuzz/ci/$target"
    findings="build/fuzz/ci-findings/$target"
    rm -rf "$work" "$findings"
    mkdir -p "$work" "$findings"
    # The tool's readers are held to a budget per input: a few seconds (the
    # targets share the cores) and no allocation over 64 MB (the rest of the
    # RSS is the sanitizer's quarantine).
    limits=(-timeout=10 -rss_limit_mb=2048)
    case "$target" in
        netpbm|render) limits=(-timeout=3 -malloc_limit_mb=64 -rss_limit_mb=1024) ;;
        pictures|printer_document) limits=(-timeout=5 -malloc_limit_mb=512 -rss_limit_mb=1024) ;;
    esac
    "build/fuzz/fuzz/inkband_fuzz_$target" -max_total_time="$seconds" "${limits[@]}" \
        -max_len=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
        "$work" "fuzz/corpus/$target" >"build/fuzz/ci-$target.log" 2>&1 &
    running[$target]=$!
done
echo "fuzz: ${targets[*]} side by side for ${seconds}s"

status=0
for target in "${targets[@]}"; do
    if ! wait "${running[$target]}"; then
        echo "fuzz: $target FAILED; the input is in build/fuzz/ci-findings/$target, the log in build/fuzz/ci-$target.log"
        grep -E "ERROR|invariant|runtime error|SUMMARY|differs|fault at" "build/fuzz/ci-$target.log" | head -20 || true
        status=1
    else
        grep -E "stat::number_of_executed_units" "build/fuzz/ci-$target.log" | sed "s/^/fuzz: $target /" || true
    fi
done
exit $status
