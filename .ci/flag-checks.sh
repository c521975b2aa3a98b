#!/usr/bin/env bash
# The flag checks on targets that lack a feature: the target presets whose
# promised hardening (UNWINDING_EXPECTED_HARDENING) leaves out the stack
# protector, hppa and alpha, for which GCC takes -fstack-protector-strong with
# only a warning. The check must see that warning, or every compile fails
# under warnings as errors: configuring must show the check failing. Their ld
# ignores -z pack-relative-relocs, with a warning too, which only the linker's
# own --fatal-warnings turns into the check's failure; kept, the flag would
# put that warning into every link, which warnings as errors do not stop: so
# that check must fail too. Then
# the preset's workflow builds with warnings as errors and runs the whole
# suite under qemu-user, whose hardening check fails if the program seems to
# have a stack protector after all.
#
# usage: .ci/flag-checks.sh [--list]
#   --list  only prints the presets it would run
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t presets < <(cmake -P cmake/preset-facts.cmake | awk -F '\t' '
    $2 == "cache" && $3 == "UNWINDING_EXPECTED_HARDENING" && (";" $4 ";") !~ /;stack-protector;/ { print $1 }')
if ((${#presets[@]} == 0)); then
    echo "flag-checks.sh: no target preset goes without the stack protector" >&2
    exit 1
fi
if [[ ${1:-} == --list ]]; then
    printf '%s\n' "${presets[@]}"
    exit 0
fi

for preset in "${presets[@]}"; do
    echo "== $preset"
    log=build/$preset.configure.log
    mkdir -p build
    cmake --preset "$preset" --fresh >"$log" 2>&1 || { cat "$log"; exit 1; }
    for check in UNWINDING_HAVE_STACK_PROTECTOR UNWINDING_HAVE_PACK_RELATIVE_RELOCS; do
        if ! grep -q "$check - Failed" "$log"; then
            grep "$check" "$log" >&2
            echo "$preset: the check $check did not fail" >&2
            exit 1
        fi
    done
    cmake --workflow --preset "$preset"
done
