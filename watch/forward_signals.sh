# shellcheck shell=bash
# Sourced by the scripts that wait for a narration (run.sh for gdb,
# watch_run.sh for run.sh): a signal that ends the script (SIGHUP, SIGINT,
# SIGTERM) is passed on to the process it waits for, which it then waits
# for, and the script fails as a signal's end does, with status 128 + the
# signal and a line that says so.
#
# usage: forward_signals MESSAGE VARIABLE
#   MESSAGE   the line's beginning; " by SIGNAME" follows
#   VARIABLE  the name of the variable that holds the process's id, once it
#             has one
forward_signals() {
    local signal
    for signal in HUP INT TERM; do
        # shellcheck disable=SC2064 # the words and the signal's name, now
        trap "forwarded_signal $signal $(printf %q "$1") $2" "$signal"
    done
}
forwarded_signal() { # SIGNAL MESSAGE VARIABLE
    trap '' HUP INT TERM
    local pid=${!3:-}
    if [[ -n $pid ]]; then
        kill -"$1" "$pid" 2>/dev/null || true
        wait "$pid" || true
    fi
    echo "$2 by SIG$1" >&2
    exit $((128 + $(kill -l "$1")))
}
