# Sourced by the scripts that check a binary's properties.
#
# check DESCRIPTION COMMAND...: runs COMMAND, which succeeds when the property
# holds, and says "ok: DESCRIPTION" or "MISSING: DESCRIPTION"; a missing one
# sets failed=1, which the script then exits with.
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "MISSING: $what" >&2
        failed=1
    fi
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
