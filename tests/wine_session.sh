#!/usr/bin/env bash
# Starts or stops the Wine session that a test run's Windows programs share:
# one Wine server for the prefix, started outside any test, and Wine's own
# background programs (services.exe and the rest), which the first program
# starts. Without it, every program that finds no server starts both again,
# about 2 seconds each time; and a program started under strace, or under a
# resource limit, would start them inside the trace or the limit too.
#
# usage: wine_session.sh start WINESERVER PREFIX LAUNCHER PROGRAM
#        wine_session.sh stop WINESERVER PREFIX
#   WINESERVER  the Wine server that the launcher's loader starts
#   PREFIX      the launcher's Wine prefix
#   LAUNCHER    the build tree's wine-run.sh; PROGRAM, a program to run once
#
# One test run of a build tree at a time holds its session: the run, the
# process that runs this script (CTest), is written in PREFIX.run. Another
# run's start waits for the first to stop its session or to end, saying so,
# and fails after UNWINDING_WINE_SESSION_WAIT seconds (600 unless set),
# naming the run that holds it; a stop by a run that does not hold the
# session leaves it alone.
set -euo pipefail

action=$1 server=$2
# shellcheck source=cmake/wine-environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-environment.sh"
export WINEPREFIX=$3

stop_server() {
    "$server" -k 2>/dev/null || true
    "$server" -w
}

# A run is its process's id and its start time, which a later process of the
# same id does not share.
run_of() { # PID
    local stat fields
    stat=$(<"/proc/$1/stat") || return 1
    stat=${stat##*) } # past the command's name, which may hold anything
    read -r -a fields <<<"$stat"
    echo "$1 ${fields[19]}"
}
this_run=$(run_of "$PPID")
holder=$WINEPREFIX.run
# The run that holds the session, if it is another one, still going.
other_holder() {
    local pid started
    read -r pid started <"$holder" 2>/dev/null || return 1
    [[ "$pid $started" != "$this_run" && $(run_of "$pid" 2>/dev/null) == "$pid $started" ]] || return 1
    echo "$pid"
}
exec {lock}>"$WINEPREFIX.run.lock"
if [[ $action == stop ]]; then
    flock "$lock"
    if other=$(other_holder); then
        echo "the Wine session of $WINEPREFIX is another test run's (process $other): left alone" >&2
        exit 0
    fi
    stop_server
    rm -f "$holder"
    exit 0
fi
wait_for=${UNWINDING_WINE_SESSION_WAIT:-600}
waited=0
while flock "$lock" && other=$(other_holder); do
    flock -u "$lock"
    if ((waited == 0)); then
        echo "another test run of this build tree (process $other) holds its Wine session: waiting for it" >&2
    fi
    if ((waited >= wait_for)); then
        echo "could not start the Wine session: another test run of this build tree (process $other) has" \
            "held it for ${wait_for} s; let it end, or run the tests in another build tree" >&2
        exit 1
    fi
    sleep 1
    waited=$((waited + 1))
done
echo "$this_run" >"$holder"
flock -u "$lock"
# A server left from an earlier run of this tree goes first: it may be about
# to stop, and its lifetime is not this run's.
stop_server

launcher=$4 program=$5
"$launcher" --init # the server needs the prefix
# Kept for 60 s after the last program goes, should the stop never come.
# The server's output, and that of Wine's background programs, which inherit
# it from the first program, goes to a file: left holding this script's
# standard output, they would keep CTest waiting for them.
log=$WINEPREFIX.session.log
for attempt in 1 2 3 4 5; do
    status=0
    "$server" -p60 </dev/null >"$log" 2>&1 || status=$?
    if [[ $status -ne 2 ]]; then
        break
    fi
    stop_server # status 2: another server of the prefix started meanwhile
done
if [[ $status -ne 0 ]]; then
    echo "could not start the Wine server (status $status, attempt $attempt):" >&2
    cat "$log" >&2
    exit 1
fi
"$launcher" "$program" </dev/null >/dev/null 2>>"$log"
