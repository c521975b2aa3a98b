#!/usr/bin/env bash
# Checks that an ELF executable shows exactly the hardening its target
# promises, reading the binary itself: each property named must be there, and
# each one not named must be absent (a target that lacks a feature must not
# seem to have it).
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

# property: what it is, then the command that succeeds when the binary has it
declare -A description
description=(
    [pie]="position independent executable (DYN, with the PIE flag)"
    [relro]="RELRO segment"
    [now]="immediate binding (full RELRO)"
    [noexecstack]="non-executable stack"
    [stack-protector]="stack protector in use"
)
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check_exactly
has() {
    case $1 in
    pie) grep -q 'Type: *DYN' <<<"$header" && grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" ;;
    relro) grep -q 'GNU_RELRO' <<<"$segments" ;;
    now) grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" ;;
    noexecstack) grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +' <<<"$segments" ;;
    stack-protector) grep -q '__stack_chk_fail' <<<"$symbols" ;;
    esac
}
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check_exactly
describe() { echo "${description[$1]}"; }

check_exactly check_hardening.sh "pie relro now noexecstack stack-protector" "$@"
checks_done
