#!/usr/bin/env bash
# The layer check itself: it must fail when api reaches kivdll again, either
# by an include (even one behind the build switch, which the KivGui build
# never compiles) or by a root that lets api use kivdll. Each case is made in
# a scratch copy of core/ and of the layer roots, made of links to the real
# ones; only the order and source checks run.
# usage: check_layers_refuses.sh <c++ compiler> <core folder> <layer roots folder> <archive folder> <build name> <KIV_DLL_BUILD>
set -u
cxx=$1 core=$2 roots=$3 archives=$4 build=$5 dll_build=${6:-0}
check="$(dirname "$0")/check_layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

run_check() {  # core roots -> output; status of the check
  KIV_LAYER_CHECKS=order,sources "$check" "$cxx" "$1" "$2" "$archives" "$build" "$dll_build"
}

expect() {  # name, wanted line, core, roots
  local out
  if out=$(run_check "$3" "$4"); then
    echo "$1: the check passed; it must fail"
    failures=$((failures + 1))
  elif ! grep -qF -- "$2" <<<"$out"; then
    echo "$1: the check failed without saying \"$2\":"
    echo "$out"
    failures=$((failures + 1))
  fi
}

# The real tree passes.
if ! out=$(run_check "$core" "$roots"); then
  echo "the real tree fails the check:"
  echo "$out"
  failures=$((failures + 1))
fi

# An include of kivdll/ in api, behind the build switch.
real=$(cd "$core" && pwd)
mkdir -p "$scratch/core/api"
for entry in "$real"/*; do
  [ "$(basename "$entry")" = api ] || ln -s "$entry" "$scratch/core/"
done
ln -s "$real"/api/* "$scratch/core/api/"
printf '#if KIV_DLL_BUILD\n#include "kivdll/kivdll_build.h"\n#endif\n' > "$scratch/core/api/reach_up.cpp"
expect "an include of kivdll/ in api" "api/reach_up.cpp:2 includes kivdll/, which layer api may not use" \
  "$scratch/core" "$roots"

# A root that lets api use kivdll.
cp -a "$roots" "$scratch/roots"
ln -s "$real/kivdll" "$scratch/roots/api/kivdll"
expect "api's root holding kivdll" "layer api uses kivdll, which stands above it" "$core" "$scratch/roots"

[ "$failures" -eq 0 ] && echo "the check refuses api reaching kivdll"
[ "$failures" -eq 0 ]
