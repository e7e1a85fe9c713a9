#!/usr/bin/env bash
# Installs the build into a folder of its own, builds a C host program with
# the installed pkg-config file, and runs it without LD_LIBRARY_PATH against
# the installed emulator: a blank check of a fresh part must give 0.
# usage: check_install.sh <build folder> <folder with kiv_host.c>
set -euo pipefail
build=$1 sources=$2
work=$(mktemp -d)
emu_pid=
cleanup() { [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name kiv.pc | head -n1)
[ -n "$pc" ] || { echo "no kiv.pc installed"; exit 1; }
for lib in libKivGui.so libKivDll.so; do
  soname=$(objdump -p "$(dirname "$(dirname "$pc")")/$lib" | awk '/SONAME/ {print $2}')
  [[ "$soname" == $lib.* ]] || { echo "$lib has no versioned SONAME ($soname)"; exit 1; }
done
# Firmware Upgrade's file dialog opens beside the plug-in.
plugin=$(find "$prefix" -name libKivWinPlugin.so | head -n1)
[ -d "$(dirname "$plugin")/KIV2 Firmware Files" ] || { echo "no firmware folder beside $plugin"; exit 1; }
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -o "$work/kiv_host" "$sources/kiv_host.c" $(pkg-config --cflags --libs kiv)
unset LD_LIBRARY_PATH
"$prefix/bin/kivemu" --com 1 >"$work/kivemu.log" 2>&1 &
emu_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^KIV_COM1=//p' "$work/kivemu.log" | head -n1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$work/kivemu.log"; echo "kivemu did not start"; exit 1; }
# The README's configuration: a PIC16F877A at 5 V with 13 V on MCLR/VPP.
printf 'Device = 392\nCom = 0\nVddMin = 5.0\nVddMax = 5.0\nVpp = 13.0\n' >"$work/host.cfg"
cd "$work"
KIV_COM1="$port" QT_QPA_PLATFORM=offscreen "$work/kiv_host" "$work/host.cfg"
echo "installed library, header, pkg-config file and programs work together"
