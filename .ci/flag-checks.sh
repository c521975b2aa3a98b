#!/usr/bin/env bash
# The flag checks on targets that lack a feature: the target presets whose
# promised hardening (UNWINDING_EXPECTED_HARDENING) leaves out the stack
# protector, hppa and alpha, for which GCC takes -fstack-protector-strong with
# only a warning. The check must see that warning, or every compile fails
# under warnings as errors: configuring must show the check failing. Then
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
    if ! grep -q 'UNWINDING_HAVE_STACK_PROTECTOR - Failed' "$log"; then
        grep 'UNWINDING_HAVE_STACK_PROTECTOR' "$log" >&2
        echo "$preset: the stack protector's check did not fail" >&2
        exit 1
    fi
    cmake --workflow --preset "$preset"
done
