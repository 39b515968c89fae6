#!/usr/bin/env bash
# Builds the release and the sanitizer configurations and runs every test in both.
# Extra arguments go to ctest (./test.sh -R octree).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
bash tools/check_layers.sh
./setup.sh release
./setup.sh asan
ctest --test-dir build -j"$jobs" --output-on-failure "$@"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure "$@"
