#!/usr/bin/env bash
# The steps layer keeps two objects of its own, the run's state and what is
# kept between operations, and every other object of it is constant; neither
# the steps nor the frames read the settings in force or the device context:
# they read the run's.
#   check_run_state.sh CORE_BUILD_DIR BUILD_NAME
set -euo pipefail
dir=$1
name=$2
steps="$dir/lib${name}_steps.a"
frames="$dir/lib${name}_frames.a"
for a in "$steps" "$frames"; do
  [ -f "$a" ] || { echo "missing archive: $a"; exit 1; }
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

for a in "$steps" "$frames"; do
  reads=$(nm -C "$a" | awk '$1 == "U"' | grep -E ' kiv::(LiveSettings|Device)\(\)$' || true)
  if [ -n "$reads" ]; then
    echo "$(basename "$a") reads what a run must take from the run context:"
    echo "$reads"
    status=1
  fi
done
exit $status
