#!/usr/bin/env bash
# Runs each contrast in turn, under a heading, straight on the terminal it is
# given (a terminal shows lines that a file would lose); a contrast that ends
# abnormally is reported and the next one runs.
#
# usage: run-contrasts.sh [--launcher EMULATOR...] -- PROGRAM...
launcher=()
if [[ ${1:-} == --launcher ]]; then
    shift
    while [[ $# -gt 0 && $1 != -- ]]; do
        launcher+=("$1")
        shift
    done
fi
[[ ${1:-} == -- ]] && shift

for program in "$@"; do
    name=$(basename "$program" .exe)
    printf '\n==== %s\n\n' "$name"
    status=0
    # The program's standard error goes where this script's goes (descriptor
    # 3 keeps it), but bash's own report of a program killed by a signal
    # ("run-contrasts.sh: line N: PID Aborted ...") does not: the line below
    # says it without the script's line and the process's number.
    { "${launcher[@]}" "$program" 2>&3 3>&-; } 3>&2 2>/dev/null || status=$?
    if [[ $status -gt 128 ]] && signal=$(kill -l "$status" 2>/dev/null); then
        # A shell reports a program killed by signal N as status 128 + N.
        printf '==== %s ended with status %d: killed by SIG%s (128 + %d)\n' "$name" "$status" "$signal" \
            $((status - 128))
    elif [[ $status -ne 0 ]]; then
        printf '==== %s ended with status %d\n' "$name" "$status"
    fi
done
