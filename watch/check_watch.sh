#!/usr/bin/env bash
# Runs one check of the narration, as a test of watch/CMakeLists.txt does:
# the checks that watch a live run under Wine, and the narrate check, which
# keeps a run for the others, are watch_run.sh's (its header says what each
# checks); those that read a kept run are check_run.py's, run under run.sh's
# gdb, whose Python is the one the narration needs (its header says what
# each checks). Given no --narrated DIR, such a check reads a run of its own,
# narrated first (watch_run.sh narrate) into a temporary directory.
#
# usage: check_watch.sh narrate DIR [loopback] [intruder] -- RUN_SH ARGUMENTS...
#        check_watch.sh stalled|unloaded -- RUN_SH ARGUMENTS...
#        check_watch.sh killed SIGNAL WHOM -- RUN_SH ARGUMENTS...
#        check_watch.sh [--narrated DIR] [--page PAGE] CHECK CHECK_ARGUMENTS... -- RUN_SH ARGUMENTS...
#   CHECK CHECK_ARGUMENTS   one of
#               events EXPECTED GOLDEN [debug-info] [no-memory-map] [cleanup-cut-short]
#               tables READER                 transcript GOLDEN
#               fails STATUS                  resumed EXPECTED [no-memory-map] [seh]
#               contrast EXPECTED TAG...      readme|readme-windows|readme-windows64 README
#               page EXPECTED [no-memory-map] [cleanup-cut-short|cut-stops-unknown] [debug-info] [TAG...]
#               browser                       readme-picture SVG
#               readme-stop README HEADING NAME
#               loopback|intruder (--narrated DIR only: a run watched for them)
#   EXPECTED    the summary of the events (summarise_events.py's), written by
#               hand: expected-events.txt, where a constructor's or destructor's
#               line is named by its row in GOLDEN, or for resumed,
#               expected-resumed.txt; for page, what each picture shows,
#               expected-page.txt, or for resumed_unwinding's run,
#               expected-resumed-page.txt
#   debug-info  the program has debug information, so the table entry's call
#               is named by its source line
#   cleanup-cut-short  gdb cannot follow the cleanup phase's stack to main (on
#               ARM): EXPECTED's stack there ends, cut short, at the function
#               asked about
#   no-memory-map  the program runs under qemu-user or Wine, where the kernel's
#               map of its memory is not the program's: nothing is known to be
#               on the free store
#   PAGE        checked by page and browser in place of the page drawn from
#               the run (the checkers' own tests give them pages they must refuse)
#   RUN_SH      watch/run.sh
#   ARGUMENTS   its arguments, without --events: [Wine's options] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $1 =~ ^(narrate|stalled|killed|unloaded)$ ]]; then
    exec bash "$here/watch_run.sh" "$@"
fi
narrated=
if [[ $1 == --narrated ]]; then
    narrated=$2
    shift 2
fi
checked=("$@")
if [[ ${checked[0]} == --page ]]; then
    checked=("${checked[@]:2}")
fi
if [[ ${checked[0]} =~ ^(narrate|stalled|killed|unloaded)$ ]]; then
    echo "check_watch.sh: the ${checked[0]} check needs a run of its own" >&2
    exit 2
fi
# run.sh's arguments, after the check's --, and its gdb, after its options.
while [[ ${checked[0]} != -- ]]; do
    checked=("${checked[@]:1}")
done
runner=("${checked[@]:1}")
arguments=("${runner[@]:1}")
while [[ ${arguments[0]} == --* ]]; do
    arguments=("${arguments[@]:2}")
done
gdb=${arguments[0]}
if [[ -z $narrated ]]; then
    if [[ ${checked[0]} =~ ^(loopback|intruder)$ ]]; then
        echo "check_watch.sh: the ${checked[0]} check reads the run that the narrate check kept (--narrated DIR)" >&2
        exit 2
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # Killed (SIGKILL), this script runs no trap: a watcher removes the work
    # directory once the one end of its pipe, which this script alone holds, closes.
    exec {alive}> >(trap '' HUP INT TERM && cat >/dev/null && rm -rf "$work")
    narrated=$work/run
    bash "$here/watch_run.sh" narrate "$narrated" -- "${runner[@]}" {alive}>&-
fi
# A run that was skipped (a tool missing, gdb perhaps) is skipped here too.
if [[ -e $narrated/status && $(<"$narrated/status") == 77 ]]; then
    cat "$narrated/narration"
    exit 77
fi
# shellcheck source=watch/gdb_python.sh
source "$here/gdb_python.sh"
gdb_python "$here/check_run.py" --narrated "$narrated" "$@"
