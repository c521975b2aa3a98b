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
    "${launcher[@]}" "$program" || status=$?
    if [[ $status -ne 0 ]]; then
        printf '==== %s ended with status %d\n' "$name" "$status"
    fi
done
