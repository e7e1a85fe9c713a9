#!/usr/bin/env bash
# Builds an earlier revision with today's read_confirm_bench (and the fault
# runs it drives) in a scratch folder, takes its figures, and prints today's
# build next to them, in one run:
#   bench/read_confirm_before_after.sh [REV]
# REV defaults to the commit before the memory reads went in checksum mode 1.
# Uses the release build in build/. BUILD_JOBS (4) limits the compile jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-80190b2}
jobs=${BUILD_JOBS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
git -C "$top" archive "$rev" | tar -x -C "$work/src"
mkdir -p "$work/src/bench" "$work/src/tests/faults"
cp "$top/bench/read_confirm_bench.cpp" "$top/bench/CMakeLists.txt" "$work/src/bench/"
cp "$top/tests/faults/fault_runs.h" "$top/tests/faults/fault_runs.cpp" "$work/src/tests/faults/"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" --target read_confirm_bench -j"$jobs" >/dev/null
"$work/build/bench/read_confirm_bench" --figures >"$work/before.txt"
cmake --build "$top/build" --target read_confirm_bench -j"$jobs" >/dev/null
echo "before: $rev"
"$top/build/bench/read_confirm_bench" --before "$work/before.txt"
