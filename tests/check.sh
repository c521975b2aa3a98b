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
