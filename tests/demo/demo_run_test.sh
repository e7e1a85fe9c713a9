#!/usr/bin/env bash
# Runs the main job (scripts/demo --no-build) on one part, on the programs in
# build/, with its files in a test folder, and holds it to what a user reads:
# every command ends with 0 and the run ends with the match line. Further
# arguments are lines the output must hold as well.
#
#   demo_run_test.sh SOURCE_DIR DEVICE TEST_FOLDER [LINE...]
set -euo pipefail
top=$1 device=$2 folder=$3
shift 3

rm -rf "$folder"
mkdir -p "$folder"
kivemu="$top/build/emulator/kivemu"
# An encoder is programmed with a key the programmer makes from the
# manufacturer's key it holds; an emulator that cannot start holding one
# cannot program it.
case "$device" in
  HCS*)
    if ! "$kivemu" --help 2>&1 | grep -q -- '--manufacturer-key'; then
      echo "kivemu cannot start holding a manufacturer's key: $device is not run"
      rm -rf "$folder"
      exit 77
    fi
    ;;
esac

rc=0
TMPDIR="$folder" "$top/scripts/demo" --no-build --device "$device" >"$folder/demo.out" 2>&1 || rc=$?
cat "$folder/demo.out"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

[ "$rc" -eq 0 ] || fail "scripts/demo ended with $rc"
last=$(grep -v '^Files of this run: ' "$folder/demo.out" | tail -n 1)
[ "$last" = "The read-back HEX file matches the source HEX file (sample.hex, read.hex)." ] ||
  fail "the last line is \"$last\""
runs=$(grep -c '^exit code: ' "$folder/demo.out" || true)
[ "$runs" -ge 5 ] || fail "only $runs commands ran"
if grep -q '^exit code: [^0]' "$folder/demo.out"; then fail "a command did not end with 0"; fi
for line in "$@"; do
  grep -qxF -- "$line" "$folder/demo.out" || fail "no line \"$line\""
done

[ "$failed" -eq 0 ] || exit 1
rm -rf "$folder"
