#!/usr/bin/env bash
# Checks that what the README shows of the what-if target's output (the first
# `text` block of its section "What if…") is, byte for byte, how that output
# ends on a terminal: the contrasts run by the target's own script, with
# standard output and standard error on one pseudo-terminal, as a reader's
# terminal window has them.
#
# usage: check_readme_what_if.sh README PTY_RUN RUN_CONTRASTS -- PROGRAM...
#   PTY_RUN        tests/pty_run.cpp, built
#   RUN_CONTRASTS  examples/run-contrasts.sh
#   PROGRAM        the contrasts, in the order the what-if target runs them
set -euo pipefail

readme=$1 pty_run=$2 run_contrasts=$3
shift 4 # and --

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/readme_block.sh"
readme_block "$readme" "## What if…" text >"$work/shown"

status=0
"$pty_run" "$work/terminal" bash -c 'exec 2>&1 && exec bash "$@"' bash "$run_contrasts" -- "$@" || status=$?
if [[ $status -ne 0 ]]; then
    echo "run-contrasts.sh ended with status $status:" >&2
    cat "$work/terminal" >&2
    exit 1
fi
# The terminal's line discipline wrote each LF as CR LF.
tr -d '\r' <"$work/terminal" >"$work/output"

tail -n "$(wc -l <"$work/shown")" "$work/output" >"$work/end"
if ! cmp -s "$work/shown" "$work/end"; then
    echo "the README's block differs from the end of what the contrasts print (shown, then printed):" >&2
    diff "$work/shown" "$work/end" >&2 || true
    exit 1
fi
