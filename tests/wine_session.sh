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
set -euo pipefail

action=$1 server=$2
# shellcheck source=cmake/wine-environment.sh
source "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-environment.sh"
export WINEPREFIX=$3

stop_server() {
    "$server" -k 2>/dev/null || true
    "$server" -w
}
# A server left from an earlier run of this tree goes first: it may be about
# to stop, and its lifetime is not this run's.
stop_server
if [[ $action == stop ]]; then
    exit 0
fi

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
