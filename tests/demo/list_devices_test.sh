#!/usr/bin/env bash
# The demo offers only parts it can run: every name scripts/demo
# --list-devices gives is one the emulator models and the command line's
# database (the KivDll build's) numbers; the parts the emulator has and that
# database lacks are not offered; the parts the demo is run on here are; and
# the help sends the user to that list, not to the emulator's.
#
#   list_devices_test.sh SOURCE_DIR
set -euo pipefail
top=$1
kivemu="$top/build/emulator/kivemu"
table="$top/core/kivdll/builtin/builtin_tables.cpp"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

listed=$("$top/scripts/demo" --list-devices)
emulated=$("$kivemu" --list-devices)
[ -n "$listed" ] || fail "the list is empty"
while read -r name; do
  grep -qxF -- "$name" <<<"$emulated" || fail "$name is not the emulator's"
  grep -qiE "^ *\{[0-9]+, \"$name\", " "$table" || fail "$name has no number in $table"
done <<<"$listed"

for name in PIC24EP128MC202 PIC32MZ2048ECH144; do
  grep -qixF -- "$name" <<<"$emulated" || fail "the emulator no longer models $name: pick another part it has"
  if grep -qixF -- "$name" <<<"$listed"; then fail "$name is offered but the command line's database lacks it"; fi
done
for name in PIC12F509 PIC16F877A PIC16F1827 PIC18F452 PIC18F46J50 dsPIC30F2010 dsPIC33FJ128GP802 \
            PIC24FJ64GA002 dsPIC33EP64MC502 PIC32MX250F128B 24LC256 INT_AT45DB081 HCS301; do
  grep -qixF -- "$name" <<<"$listed" || fail "$name is run by the demo tests but not offered"
done

help=$("$top/scripts/demo" --help)
grep -qF -- "--list-devices" <<<"$help" || fail "the help does not name --list-devices"
if grep -qF "kivemu --list-devices" <<<"$help"; then fail "the help still offers the emulator's table"; fi

# A part the demo does not offer is refused with the way to the list.
out=$("$top/scripts/demo" --no-build --device PIC24EP128MC202 2>&1) && fail "PIC24EP128MC202 was run"
grep -qF "scripts/demo --list-devices" <<<"$out" || fail "the refusal does not name the list: $out"

[ "$failed" -eq 0 ] || exit 1
echo "$(wc -l <<<"$listed") parts offered"
