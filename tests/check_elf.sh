#!/usr/bin/env bash
# Checks that an ELF executable is what its target preset promises, reading
# its header (word size, byte order, machine, ABI flags) and the section that
# holds its unwinding tables. A native build promises what this machine runs:
# the header of the shell that runs this check.
#
# usage: check_elf.sh READELF EXECUTABLE WORD_SIZE BYTE_ORDER MACHINE UNWINDING [FLAGS]
#        check_elf.sh READELF EXECUTABLE native
#   WORD_SIZE  32 or 64
#   BYTE_ORDER little or big
#   MACHINE    the machine as readelf names it, such as "IBM S/390"
#   UNWINDING  dwarf (.eh_frame_hdr) or arm-ehabi (.ARM.exidx)
#   FLAGS      words the header's flags must hold, such as "hard-float ABI"
set -euo pipefail

readelf=$1 program=$2
shift 2
field() { sed -n "s/^ *$2: *//p" <<<"$1"; }
if [[ $1 == native ]]; then
    machine_header=$("$readelf" -hW "/proc/$$/exe")
    set -- "$(field "$machine_header" Class | tr -dc 0-9)" "$(field "$machine_header" Data | sed 's/.*, \([a-z]*\) endian/\1/')" \
        "$(field "$machine_header" Machine)" dwarf
    [[ $3 == ARM ]] && set -- "$1" "$2" "$3" arm-ehabi
fi
word_size=$1 byte_order=$2 machine=$3 unwinding=$4 flags=${5:-}
case $unwinding in
dwarf) unwind_section=.eh_frame_hdr ;;
arm-ehabi) unwind_section=.ARM.exidx ;;
*)
    echo "check_elf.sh: unknown unwinding '$unwinding'" >&2
    exit 2
    ;;
esac

header=$("$readelf" -hW "$program")
fields=0 wrong=0
expect() { # what, expected, actual
    fields=$((fields + 1))
    if [[ $3 == "$2" ]]; then
        echo "ok: $1: $3"
    else
        echo "WRONG: $1: expected $2, got $3" >&2
        wrong=$((wrong + 1))
    fi
}
expect "class" "ELF$word_size" "$(field "$header" Class)"
expect "byte order" "2's complement, $byte_order endian" "$(field "$header" Data)"
expect "machine" "$machine" "$(field "$header" Machine)"
# The section table read whole first: grep -q stops reading at the match, and
# readelf, still writing a long table (a sanitizer build's), would die of
# SIGPIPE, which pipefail takes for a failure.
sections=$("$readelf" -SW "$program")
if grep -qF " $unwind_section " <<<"$sections"; then
    expect "unwinding tables" "$unwind_section" "$unwind_section"
else
    expect "unwinding tables" "$unwind_section" "no $unwind_section section"
fi
if [[ -n $flags ]]; then
    actual=$(field "$header" Flags)
    # llvm-readelf shows an ARM header's flags as the number alone: its float
    # ABI is then read from the bits GNU readelf names (EF_ARM_ABI_FLOAT_HARD
    # and EF_ARM_ABI_FLOAT_SOFT).
    if [[ $actual =~ ^0x[0-9a-fA-F]+$ && $(field "$header" Machine) == ARM ]]; then
        number=$actual
        if ((number & 0x400)); then actual+=", hard-float ABI"; fi
        if ((number & 0x200)); then actual+=", soft-float ABI"; fi
    fi
    [[ $actual == *"$flags"* ]] && actual=$flags
    expect "ABI flags" "$flags" "$actual"
fi
# The last line of a refusal, which a crash never reaches.
if ((wrong)); then
    echo "check_elf.sh: $wrong of $fields fields wrong" >&2
    exit 1
fi
