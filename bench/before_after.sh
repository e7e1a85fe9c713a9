#!/usr/bin/env bash
# Builds an earlier revision with today's hex_select_bench in a scratch folder,
# takes its figures, and prints today's build next to them:
#   bench/before_after.sh [REV]
# REV defaults to the commit before the table-driven HEX reader and the hashed
# database tables. Uses the release build in build/ (scripts/build release).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-74ad1f4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
git -C "$top" archive "$rev" | tar -x -C "$work/src"
mkdir -p "$work/src/bench"
cp "$top/bench/hex_select_bench.cpp" "$top/bench/CMakeLists.txt" "$work/src/bench/"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/build" --target hex_select_bench >/dev/null
"$work/build/bench/hex_select_bench" --figures >"$work/before.txt"
cmake --build "$top/build" --target hex_select_bench >/dev/null
"$top/build/bench/hex_select_bench" --before "$work/before.txt"
