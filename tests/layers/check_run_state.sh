#!/usr/bin/env bash
# The steps layer keeps two objects of its own, the run's state and what is
# kept between operations, and every other object of it is constant; neither
# the steps nor the frames reach the state of the layers around the run (the
# engine, the exports, the selected device, the files, the platform, the
# programmer information): they read the run's. The few places that still do
# are named, each with its reason, in run_state_allowed.txt beside this file.
#   check_run_state.sh CORE_BUILD_DIR BUILD_NAME CORE_SOURCE_DIR
set -euo pipefail
dir=$1
name=$2
src=$3
here=$(cd "$(dirname "$0")" && pwd)
allowed_file="$here/run_state_allowed.txt"
steps="$dir/lib${name}_steps.a"
frames="$dir/lib${name}_frames.a"
for a in "$steps" "$frames" "$dir/lib${name}_engine.a" "$dir/lib${name}_api.a" "$allowed_file"; do
  [ -f "$a" ] || { echo "missing: $a"; exit 1; }
done
status=0

# Objects of the project's own code in writable sections (the read-only data
# after relocation, .data.rel.ro, is constant).
writable=$(objdump -t "$steps" | awk '$0 ~ / O / && $4 !~ /rel\.ro/ && $4 ~ /^\.(data|bss)/' |
           c++filt | grep -E 'kiv::|\(anonymous namespace\)' |
           sed -E 's/.*[[:space:]]([^[:space:]]*(kiv::|\(anonymous namespace\)).*)$/\1/' |
           grep -v 'guard variable' | sort -u || true)
expected=$(printf '%s\n' 'kiv::(anonymous namespace)::RunSlot()::run' 'kiv::StepsKept()::kept' | sort)
if [ "$writable" != "$expected" ]; then
  echo "The steps layer's writable objects differ from its two (steps/steps_state.h):"
  diff <(echo "$expected") <(echo "$writable") || true
  status=1
fi

# The state accessors: every function without parameters that hands out a
# reference or a pointer, declared by the device, files and platform layers
# and by the programmer information; and whatever the engine and the exports
# define, which lie above the run.
accessors=$(cat "$src"/device/*.h "$src"/files/*.h "$src"/platform/*.h "$src"/link/programmer_info.h |
            grep -oE '^[A-Za-z_][A-Za-z_0-9:<>, ]*[&*] *[A-Z][A-Za-z0-9_]*\(\)( noexcept)?;' |
            sed -E 's/.*[&*] *([A-Za-z0-9_]+)\(\).*/kiv::\1()/' | sort -u)
above=$(nm -C --defined-only "$dir/lib${name}_engine.a" "$dir/lib${name}_api.a" 2>/dev/null |
        awk '$2 ~ /^[A-Za-z]$/ && $2 !~ /^[aNnUw]$/ { $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u)
forbidden=$(printf '%s\n%s\n' "$accessors" "$above" | grep -v '^$' | sort -u)

# What the steps and frames reach of them: "member<TAB>symbol", the member
# being the source file (without .o).
reached=$(for a in "$steps" "$frames"; do
            nm -A -C "$a" | awk '$2 == "U"' |
              sed -E 's/^[^:]*\.a:([^:]*)\.o:[[:space:]]+U /\1\t/'
          done | awk -F'\t' 'NR == FNR { f[$0] = 1; next } ($2 in f)' <(echo "$forbidden") - | sort -u)

# The allow-list: "source file | symbol | reason", one exception a line.
allowed=$(grep -vE '^[[:space:]]*(#|$)' "$allowed_file" |
          awk -F'[[:space:]]*\\|[[:space:]]*' '{ print $1 "\t" $2 "\t" $3 }' | sort -u)
bad=$(echo "$allowed" | awk -F'\t' '$1 == "" || $2 == "" || $3 == ""' || true)
if [ -n "$bad" ]; then
  echo "run_state_allowed.txt: a line without its file, symbol or reason:"
  echo "$bad"
  status=1
fi
allowed_pairs=$(echo "$allowed" | cut -f1,2 | sort -u)

new=$(comm -23 <(echo "$reached") <(echo "$allowed_pairs") | grep -v '^$' || true)
if [ -n "$new" ]; then
  echo "The steps or frames reach state that a run must take from the run context"
  echo "(file, symbol; not in tests/layers/run_state_allowed.txt):"
  echo "$new"
  status=1
fi
# A reach through an inline function shows only where it is not inlined (the
# unoptimised sanitizer build): such a line says so and may be absent.
optional_pairs=$(echo "$allowed" | awk -F'\t' '$3 ~ /^where not inlined/' | cut -f1,2 | sort -u)
stale=$(comm -13 <(echo "$reached") <(echo "$allowed_pairs") | grep -v '^$' |
        comm -23 - <(echo "$optional_pairs") || true)
if [ -n "$stale" ]; then
  echo "run_state_allowed.txt names exceptions that no longer exist (take them off):"
  echo "$stale"
  status=1
fi
exit $status
