#!/usr/bin/env bash
# Checks that an ELF executable carries the hardening that its build chose for
# this target, reading the binary itself. Only the properties named are checked.
#
# usage: check_hardening.sh READELF EXECUTABLE PROPERTY...
#   PROPERTY   pie, relro, now, noexecstack or stack-protector
set -euo pipefail

readelf=$1 program=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

header=$("$readelf" -hW "$program")
segments=$("$readelf" -lW "$program")
dynamic=$("$readelf" -dW "$program")
symbols=$("$readelf" --dyn-syms -W "$program")

for property in "$@"; do
    case $property in
    pie)
        check "position independent executable" grep -q 'Type: *DYN' <<<"$header"
        check "PIE flag in the dynamic section" grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic"
        ;;
    relro) check "RELRO segment" grep -q 'GNU_RELRO' <<<"$segments" ;;
    now) check "immediate binding (full RELRO)" grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" ;;
    noexecstack) check "non-executable stack" grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +' <<<"$segments" ;;
    stack-protector) check "stack protector in use" grep -q '__stack_chk_fail' <<<"$symbols" ;;
    *)
        echo "check_hardening.sh: unknown property '$property'" >&2
        exit 2
        ;;
    esac
done
exit "$failed"
