#!/usr/bin/env bash
# Checks that an ELF executable is built for the target its preset names,
# reading its header (word size, byte order, machine, ABI flags) and the
# section that holds its unwinding tables.
#
# usage: check_elf.sh READELF EXECUTABLE CLASS BYTE_ORDER MACHINE UNWIND_SECTION [FLAGS]
#   for example: check_elf.sh readelf demo ELF32 "little endian" ARM .ARM.exidx "Version5 EABI, hard-float ABI"
set -euo pipefail

readelf=$1 program=$2 class=$3 byte_order=$4 machine=$5 unwind_section=$6 flags=${7:-}
header=$("$readelf" -hW "$program")
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }

failed=0
expect() { # what, expected, actual
    if [[ $3 == *"$2"* ]]; then
        echo "ok: $1: $3"
    else
        echo "WRONG: $1: expected $2, got $3" >&2
        failed=1
    fi
}
expect "class" "$class" "$(field Class)"
expect "byte order" "$byte_order" "$(field Data)"
expect "machine" "$machine" "$(field Machine)"
expect "type" "DYN" "$(field Type)"
if "$readelf" -SW "$program" | grep -q " $unwind_section "; then
    expect "unwinding tables" "$unwind_section" "$unwind_section"
else
    expect "unwinding tables" "$unwind_section" "no $unwind_section section"
fi
if [[ -n $flags ]]; then
    expect "ABI flags" "$flags" "$(field Flags)"
fi
exit "$failed"
