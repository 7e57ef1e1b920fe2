#!/usr/bin/env bash
# Concurrent const queries of one SpatialIndex from two threads, under ThreadSanitizer.
#
#   tests/reliability/run_tsan.sh
#
# Compiles the two libraries and tests/reliability/index_threads.cpp with
# clang++ -fsanitize=thread into build/tsan/index_threads and runs it: fails (exit status 1) on
# a data race report or a wrong answer. About a minute on 2 cores.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
out=build/tsan
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=thread -ffp-contract=off -Iinclude -Isrc \
  src/orvek_kernel/*.cpp src/orvek_ecs/*.cpp tests/reliability/index_threads.cpp -o "$out/index_threads" -pthread -lxxhash
log=$out/index_threads.log
status=0
TSAN_OPTIONS=halt_on_error=1 "$out/index_threads" >"$log" 2>&1 || status=$?
cat "$log"
if [[ $status -ne 0 ]] || grep -q 'WARNING: ThreadSanitizer' "$log"; then
  echo "FAIL: index_threads under ThreadSanitizer (exit status $status); see $log" >&2
  exit 1
fi
echo "index_threads passed under ThreadSanitizer"
