#!/usr/bin/env bash
# Checks a Windows executable by reading its PE headers with objdump.
#
# usage: check_windows_binary.sh binary OBJDUMP EXECUTABLE FORMAT PERSONALITY
#   a self-contained console program of FORMAT (pei-i386 for PE32,
#   pei-x86-64 for PE32+) that imports only DLLs that Windows ships, whose
#   exceptions are handled by the C++ personality routine PERSONALITY
#   (__gxx_personality_v0 for DWARF-2 tables, __gxx_personality_seh0 for
#   Windows structured exception handling)
# usage: check_windows_binary.sh hardening OBJDUMP EXECUTABLE [stack-protector]
#   ASLR (DYNAMIC_BASE, a .reloc section for it to work with, and 64-bit
#   HIGH_ENTROPY_VA on PE32+), DEP (NX_COMPAT), and the stack protector if named
set -euo pipefail

mode=$1 objdump=$2 program=$3
shift 3
headers=$("$objdump" -p "$program")
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
flag() { sed -n '/^DllCharacteristics/,/^[^[:space:]]/p' <<<"$headers" | grep -qw "$1"; }

case $mode in
binary)
    format=$1 personality=$2
    check "$format image" grep -q "file format $format\$" <<<"$headers"
    check "exceptions unwound by $personality" grep -Eq " _*$personality\$" <<<"$("$objdump" -t "$program")"
    check "console program" grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
    echo "imports:" $imports
    check "imports found" test -n "$imports"
    for dll in $imports; do
        # advapi32.dll gives the stack protector its random canary.
        check "$dll is a DLL that Windows ships" grep -qx "kernel32.dll\|msvcrt.dll\|advapi32.dll" <<<"$dll"
    done
    ;;
hardening)
    check "ASLR (DYNAMIC_BASE)" flag DYNAMIC_BASE
    check "relocations for ASLR to apply (.reloc)" grep -q ' \.reloc ' <<<"$("$objdump" -h "$program")"
    check "DEP (NX_COMPAT)" flag NX_COMPAT
    if grep -q 'file format pei-x86-64' <<<"$headers"; then
        check "64-bit ASLR (HIGH_ENTROPY_VA)" flag HIGH_ENTROPY_VA
    fi
    if [[ ${1:-} == stack-protector ]]; then
        check "stack protector in use" grep -q '__stack_chk_fail' <<<"$("$objdump" -t "$program")"
    fi
    ;;
*)
    echo "check_windows_binary.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
exit "$failed"
