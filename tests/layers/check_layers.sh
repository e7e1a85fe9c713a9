#!/usr/bin/env bash
# Each layer of the library builds against an include root that holds only
# itself and the layers below it. For every layer and every folder of core/,
# a file that includes one header of the folder must build exactly when the
# folder is in the layer's root: an upward include fails, a downward one works.
# And every header of a layer builds in its own root, so no header reaches up.
# And, from the archives, no layer calls a function that only a layer above
# it defines (a declaration in a lower header with its body up high), and the
# common archive (libkiv_common.a, which the programs link beside the
# library) calls into no layer at all.
# And the layers are in one order (the list below, lowest first): a layer
# uses only layers below it, so no two use each other (kivdll stands above
# api; api gets what it needs of kivdll through the hooks kivdll installs).
# And no source of a layer names a folder outside its root in an include, not
# even one that a build switch hides from this build (so an include of
# kivdll/ in api fails the KivGui build's check too, where KIV_DLL_BUILD is 0).
# Run once per build (KivGui, KivDll), with that build's KIV_DLL_BUILD value.
# usage: check_layers.sh <c++ compiler> <core folder> <layer roots folder> <archive folder> <build name> <KIV_DLL_BUILD>
# KIV_LAYER_CHECKS=order,sources runs only those two checks (for the check's
# own test); the default runs all.
set -u
cxx=$1 core=$2 roots=$3 archives=$4 build=$5 dll_build=${6:-0}
folders="platform link device files frames steps engine ui api kivdll"
only=${KIV_LAYER_CHECKS:-}
failures=0
checked=0

# The order: $folders lists the layers lowest first; a root holds only its
# own layer and layers listed before it.
for root in "$roots"/*/; do
  layer=$(basename "$root")
  below=yes
  for folder in $folders; do
    if [ "$folder" = "$layer" ]; then below=no; continue; fi
    [ -e "$root/$folder" ] || continue
    checked=$((checked + 1))
    if [ "$below" = no ]; then
      echo "layer $layer uses $folder, which stands above it"
      failures=$((failures + 1))
    fi
  done
done

# The sources: every quoted include "<folder>/..." of a layer's files, build
# switches or not, names a folder of its root.
for root in "$roots"/*/; do
  layer=$(basename "$root")
  [ -d "$core/$layer" ] || continue
  while IFS=: read -r file line folder; do
    [ -n "$folder" ] || continue
    case " $folders " in *" $folder "*) ;; *) continue ;; esac
    checked=$((checked + 1))
    if [ ! -e "$root/$folder" ]; then
      echo "${file#"$core"/}:$line includes $folder/, which layer $layer may not use"
      failures=$((failures + 1))
    fi
  done < <(grep -RnoE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$core/$layer" \
           | sed -E 's/^([^:]*):([0-9]+):.*"([a-z_]+)\/$/\1:\2:\3/')
done

if [ "$only" = "order,sources" ]; then
  echo "$checked layer/folder pairs and includes checked, $failures wrong"
  [ "$failures" -eq 0 ]
  exit
fi

for root in "$roots"/*/; do
  layer=$(basename "$root")
  for folder in $folders; do
    header=$(grep -L '#include <Q' "$core/$folder"/*.h 2>/dev/null | head -n1)
    [ -n "$header" ] || continue
    include="$folder/$(basename "$header")"
    if [ -e "$root/$folder" ]; then want=builds; else want=fails; fi
    if echo "#include \"$include\"" | "$cxx" -std=c++20 -fsyntax-only -I"$core/include" -I"$root" \
        -DKIV_DLL_BUILD="$dll_build" -x c++ - 2>/dev/null; then got=builds; else got=fails; fi
    checked=$((checked + 1))
    if [ "$want" != "$got" ]; then
      echo "layer $layer including $include: expected it $want, it $got"
      failures=$((failures + 1))
    fi
  done
done
qt_flags=$(pkg-config --cflags Qt6Widgets 2>/dev/null)
for root in "$roots"/*/; do
  layer=$(basename "$root")
  # The layer's own headers and those of its subfolders (steps/state/, ...).
  for header in "$core/$layer"/*.h "$core/$layer"/*/*.h; do
    [ -e "$header" ] || continue
    # shellcheck disable=SC2086
    if ! echo "#include \"${header#"$core"/}\"" | "$cxx" -std=c++20 -fsyntax-only -fPIC \
        -I"$core/include" -I"$root" -DKIV_DLL_BUILD="$dll_build" $qt_flags -x c++ - 2>/dev/null; then
      echo "header ${header#"$core"/} does not build in its own layer"
      failures=$((failures + 1))
    fi
    checked=$((checked + 1))
  done
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for root in "$roots"/*/; do
  layer=$(basename "$root")
  lib="$archives/lib${build}_$layer.a"
  [ -e "$lib" ] || { echo "no archive $lib"; failures=$((failures + 1)); continue; }
  nm --defined-only "$lib" | awk 'NF == 3 && $2 ~ /[TDBR]/ {print $3}' | sort -u > "$scratch/defined_$layer"
  nm -u "$lib" | awk '{print $NF}' | sort -u > "$scratch/undefined_$layer"
done
for root in "$roots"/*/; do
  layer=$(basename "$root")
  for other in "$roots"/*/; do
    other=$(basename "$other")
    [ "$other" = "$layer" ] || [ -e "$root/$other" ] && continue
    calls=$(comm -12 "$scratch/undefined_$layer" "$scratch/defined_$other")
    checked=$((checked + 1))
    if [ -n "$calls" ]; then
      echo "layer $layer calls up into $other: $(echo "$calls" | c++filt | head -n3 | tr '\n' ' ')"
      failures=$((failures + 1))
    fi
  done
done
common="$archives/libkiv_common.a"
if [ -e "$common" ]; then
  nm -u "$common" | awk '{print $NF}' | sort -u > "$scratch/undefined_common"
  for root in "$roots"/*/; do
    layer=$(basename "$root")
    [ -e "$scratch/defined_$layer" ] || continue
    calls=$(comm -12 "$scratch/undefined_common" "$scratch/defined_$layer")
    checked=$((checked + 1))
    if [ -n "$calls" ]; then
      echo "the common archive calls into $layer: $(echo "$calls" | c++filt | head -n3 | tr '\n' ' ')"
      failures=$((failures + 1))
    fi
  done
else
  echo "no archive $common"
  failures=$((failures + 1))
fi
if [ "$checked" -eq 0 ]; then echo "no layer roots under $roots"; exit 1; fi
echo "$checked layer/folder pairs and includes checked, $failures wrong"
[ "$failures" -eq 0 ]
