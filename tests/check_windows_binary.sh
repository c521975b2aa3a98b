#!/usr/bin/env bash
# Checks a Windows executable by reading its PE headers with objdump.
#
# usage: check_windows_binary.sh binary OBJDUMP EXECUTABLE WORD_SIZE BYTE_ORDER MACHINE UNWINDING [FLAGS]
#   a self-contained console program of WORD_SIZE (32 for PE32, 64 for
#   PE32+), for MACHINE as objdump names the architecture (i386,
#   i386:x86-64), that imports only DLLs that Windows ships, whose exceptions
#   are unwound by UNWINDING: dwarf (DWARF-2 tables, the C++ personality
#   routine __gxx_personality_v0) or seh (Windows structured exception
#   handling, __gxx_personality_seh0). PE is always little endian; FLAGS is
#   not used.
# usage: check_windows_binary.sh hardening OBJDUMP EXECUTABLE PROPERTY...
#   exactly the properties named, each one not named absent: dynamic-base
#   (ASLR: DYNAMIC_BASE, with a .reloc section for it to work with),
#   high-entropy-va (64-bit ASLR), nx-compat (DEP), stack-protector
set -euo pipefail

mode=$1 objdump=$2 program=$3
shift 3
headers=$("$objdump" -p "$program")
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check
flag() { grep -qw "$1" <<<"$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/p' <<<"$headers")"; }

case $mode in
binary)
    word_size=$1 machine=$3 unwinding=$4
    case $word_size in
    32) magic=PE32 ;;
    64) magic=PE32+ ;;
    *)
        echo "check_windows_binary.sh: unknown word size '$word_size'" >&2
        exit 2
        ;;
    esac
    case $unwinding in
    dwarf) personality=__gxx_personality_v0 ;;
    seh) personality=__gxx_personality_seh0 ;;
    *)
        echo "check_windows_binary.sh: unknown unwinding '$unwinding'" >&2
        exit 2
        ;;
    esac
    check "$magic image" grep -Eq "^Magic[[:space:]]+[0-9a-f]+[[:space:]]+\(${magic//+/\\+}\)\$" <<<"$headers"
    check "for $machine" grep -q "^architecture: $machine," <<<"$("$objdump" -f "$program")"
    check "exceptions unwound by $personality" grep -Eq " _*$personality\$" <<<"$("$objdump" -t "$program")"
    check "console program" grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers"
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
    echo "imports: ${imports//$'\n'/ }"
    check "imports found" test -n "$imports"
    for dll in $imports; do
        # advapi32.dll gives the stack protector its random canary.
        check "$dll is a DLL that Windows ships" grep -qx "kernel32.dll\|msvcrt.dll\|advapi32.dll" <<<"$dll"
    done
    ;;
hardening)
    # shellcheck disable=SC2317 # run by name, by tests/check.sh's check_exactly
    has() {
        case $1 in
        dynamic-base) flag DYNAMIC_BASE && grep -q ' \.reloc ' <<<"$("$objdump" -h "$program")" ;;
        high-entropy-va) flag HIGH_ENTROPY_VA ;;
        nx-compat) flag NX_COMPAT ;;
        stack-protector) grep -q '__stack_chk_fail' <<<"$("$objdump" -t "$program")" ;;
        esac
    }
    describe() { echo "$1"; }
    check_exactly check_windows_binary.sh "dynamic-base high-entropy-va nx-compat stack-protector" "$@"
    ;;
*)
    echo "check_windows_binary.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
checks_done
