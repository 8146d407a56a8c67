#!/usr/bin/env bash
# The shipped configuration (Release, -O3) built with warnings as errors and
# its whole suite run, corpus pages included.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

preset_workflow release
