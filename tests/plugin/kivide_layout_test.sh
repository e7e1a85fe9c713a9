#!/usr/bin/env bash
# kivide loads the plug-in and the plug-in binds libKivGui.so with no library
# path set: from the build tree, and from an installation into a folder of
# this test's own; a registration made with `kivide register` is what a
# later `tool` line finds.
#   kivide_layout_test.sh KIVIDE PLUGIN BUILD_DIR CMAKE
set -u
kivide=$1 plugin=$2 build=$3 cmake=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/kivide_layout.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
# The plug-in unloads libKivGui.so when its tool detaches; the library's
# process-lifetime objects (the port layer, the device index) then have no
# owner left for the leak checker to see. This test is about where the
# libraries are found; the library's own leak checks run in-process.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failures=0 passed=0

# Runs kivide with ARGS under a registry of the test's; fails unless its
# output holds every EXPECTED line.
check() {
    local name=$1 registry=$2; shift 2
    local args=() expected=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
    shift
    expected=("$@")
    local out
    out=$(KIV_REGISTRY=$registry "${args[@]}" 2>&1)
    local rc=$? ok=1
    [ $rc -eq 0 ] || ok=0
    for line in "${expected[@]}"; do grep -qxF -- "$line" <<<"$out" || ok=0; done
    if [ $ok = 1 ]; then
        passed=$((passed + 1)); echo "ok: $name"
    else
        failures=$((failures + 1)); echo "FAILED: $name (exit $rc)"; echo "$out" | sed 's/^/    /'
    fi
}

cat >"$work/by-path.txt" <<SCRIPT
plugin $plugin
tool KIVMFC.KIV2Programmer
new
detach
SCRIPT
printf 'tool KIVMFC.KIV2Programmer\nnew\ndetach\n' >"$work/registered.txt"
bound="output: Currently selected device is: PIC16F877A"

check "the build tree's kivide loads the build tree's plug-in" "$work/reg-build" \
    "$kivide" "$work/by-path.txt" -- "output: New in workspace" "$bound" "0 failure(s)"
check "kivide register finds the plug-in beside it in the build tree" "$work/reg-build2" \
    "$kivide" register -- "registered $(readlink -f "$plugin") in $work/reg-build2"
check "a tool line uses the registered plug-in" "$work/reg-build2" \
    "$kivide" "$work/registered.txt" -- "$bound" "0 failure(s)"

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || {
    echo "FAILED: cmake --install"; cat "$work/install.log"; exit 1; }
installed=$work/prefix/bin/kivide
libdir=$(dirname "$(find "$work/prefix" -name libKivWinPlugin.so | head -1)")
for file in libKivWinPlugin.so libKivCom.so libKivGui.so; do
    [ -e "$libdir/$file" ] || { echo "FAILED: $file is not installed beside the plug-in"; failures=$((failures + 1)); }
done
check "the installed kivide registers the installed plug-in" "$work/reg-installed" \
    "$installed" register -- "registered $libdir/libKivWinPlugin.so in $work/reg-installed"
check "the installed plug-in binds the installed library" "$work/reg-installed" \
    "$installed" "$work/registered.txt" -- "$bound" "0 failure(s)"
sed "s|^plugin .*|plugin $libdir/libKivWinPlugin.so|" "$work/by-path.txt" >"$work/installed-path.txt"
check "the installed kivide loads the installed plug-in by path" "$work/reg-installed2" \
    "$installed" "$work/installed-path.txt" -- "output: New in workspace" "$bound" "0 failure(s)"

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
