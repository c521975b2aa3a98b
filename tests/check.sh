# shellcheck shell=bash
# Sourced by the scripts that check a binary's properties or what the
# documents say.
#
# check DESCRIPTION COMMAND...: runs COMMAND, which succeeds when the property
# holds, and says "ok: DESCRIPTION" or "MISSING: DESCRIPTION"; a missing one
# sets failed=1.
#
# checks_done: ends the script, with status 0 where every check held, else
# with status 1 after a last line that counts the missing ones, such as
# "check_hardening.sh: 2 of 5 checks missing". That line is the script's
# stated failure: a script that crashes ends before it, and the tests of the
# checkers tell the two apart by it.
failed=0 checks_run=0 checks_missing=0
check() {
    local what=$1
    shift
    checks_run=$((checks_run + 1))
    if "$@"; then
        echo "ok: $what"
    else
        echo "MISSING: $what" >&2
        failed=1 checks_missing=$((checks_missing + 1))
    fi
}
checks_done() {
    if ((failed)); then
        echo "${0##*/}: $checks_missing of $checks_run checks missing" >&2
        exit 1
    fi
    exit 0
}

# check_exactly SCRIPT KNOWN PROMISED...: the binary has exactly the
# properties PROMISED names, out of KNOWN (a space-separated list): each one
# named is checked with the script's own `has PROPERTY`, each one not named
# must be absent (a target that lacks a feature must not seem to have it).
# The script's `describe PROPERTY` names it in the messages. A property that
# KNOWN does not list ends SCRIPT with status 2.
check_exactly() {
    local script=$1 known=$2 property
    shift 2
    for property in "$@"; do
        if [[ " $known " != *" $property "* ]]; then
            echo "$script: unknown property '$property'" >&2
            exit 2
        fi
    done
    for property in $known; do
        if [[ " $* " == *" $property "* ]]; then
            check "$(describe "$property")" has "$property"
        else
            check "no $(describe "$property"): this target lacks it" lacks "$property"
        fi
    done
}
lacks() { ! has "$1"; }
