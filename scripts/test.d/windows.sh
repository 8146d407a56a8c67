#!/usr/bin/env bash
# The Windows DLL: cross-builds inkband.dll with mingw-w64, checks its export
# and import tables, and runs whole jobs through it under wine, comparing
# the streams with the same jobs run against libinkband.so.
# Skips when the cross compiler or wine cannot be installed (fails under CI=true).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

started=$SECONDS
if ! ensure_packages build-essential cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64; then
    skip_stage "windows: g++-mingw-w64-x86-64-posix and wine could not be installed"
fi
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
    if ! command -v "$tool" >/dev/null; then
        skip_stage "windows: $tool is missing after installation"
    fi
done
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    skip_stage "windows: wine is missing after installation"
fi

preset_workflow mingw
echo "windows: DLL built and checked in $((SECONDS - started)) s"
