#!/usr/bin/env bash
# The demo's samples assemble for every processor gpasm knows of their core:
# examples/blink12.asm for the 12-bit cores, blink.asm for the 14-bit ones,
# blink18.asm for the PIC18 (gpasm -s gives each processor's core). A
# baseline part's program starts at 0 and leaves its last program word, where
# a part with an internal oscillator keeps its calibration value, alone.
#
#   samples_test.sh SOURCE_DIR TEST_FOLDER
set -euo pipefail
top=$1 folder=$2
rm -rf "$folder"
mkdir -p "$folder"

gpasm -s >"$folder/processors.txt" 2>/dev/null || true
failed=0
count=0
name="" class="" last=""
check() {
  local sample
  case "$class" in
    PIC12|PIC12E) sample=blink12 ;;
    PIC14|PIC14E) sample=blink ;;
    PIC16E) sample=blink18 ;;
    *) return 0 ;;
  esac
  count=$((count + 1))
  if ! gpasm -p "$name" -o "$folder/sample.hex" "$top/examples/$sample.asm" >"$folder/gpasm.log" 2>&1; then
    echo "FAILED: examples/$sample.asm for $name ($class):"
    sed 's/^/   /' "$folder/gpasm.log"
    failed=1
    return 0
  fi
  case "$class" in
    PIC12|PIC12E)
      # Word addresses are half the file's byte addresses.
      local words
      words=$(srec_cat "$folder/sample.hex" -intel -crop 0 $((2 * last + 2)) -o - -intel |
              srec_info - -intel 2>/dev/null | sed -n 's/^Data: *//p' || true)
      case "$words" in
        "0000 - "*) ;;
        *) echo "FAILED: $name: the program is at \"$words\", not from 0"; failed=1 ;;
      esac
      if srec_cat "$folder/sample.hex" -intel -crop $((2 * last)) $((2 * last + 2)) -o - -intel |
         grep -qE '^:[0-9A-F]{6}00'; then
        echo "FAILED: $name: the sample writes the last program word 0x$(printf '%X' "$last")"
        failed=1
      fi
      ;;
  esac
}
while IFS= read -r line; do
  case "$line" in
    "Names "*) name=$(sed -E 's/^Names *: *([^,]+).*/\1/' <<<"$line") ;;
    "Class "*) class=$(sed -E 's/^Class *: *//' <<<"$line") ;;
    "Max. ROM Addr. "*) last=$(( $(sed -E 's/^Max. ROM Addr. *: *//' <<<"$line") )) ;;
    "") [ -n "$name" ] && check; name="" class="" last="" ;;
  esac
done <"$folder/processors.txt"
[ -z "$name" ] || check

echo "$count processors"
[ "$count" -gt 600 ] || { echo "FAILED: gpasm -s gave only $count processors"; failed=1; }
[ "$failed" -eq 0 ] || exit 1
rm -rf "$folder"
