#!/usr/bin/env bash
# Runs inside a test run's Wine session (tests/wine_session.sh), as another
# test run of the same build tree would: its start must wait, then fail
# naming the run that holds the session, and its stop must leave the
# session's server running.
#
# usage: wine_session_held.sh WINESERVER PREFIX LAUNCHER PROGRAM
set -euo pipefail
server=$1 prefix=$2 launcher=$3 program=$4
session=$(dirname "${BASH_SOURCE[0]}")/wine_session.sh

# The session's Wine server: the persistent one (-p) that wine_session.sh
# started for this prefix, not a wineserver -k or -w that a client runs
# meanwhile, nor a server of another prefix (a narration's, whose prefix is a
# copy of this one's, with the same WINEPREFIX in its environment or not).
# A Wine server works in a directory named after its prefix's device and
# inode, server-DEV-INODE (in hex), and that is how it is known here.
server_of_session() {
    local comm pid device inode directory
    read -r device inode < <(stat -L -c '%d %i' "$prefix")
    directory=$(printf 'server-%x-%x' "$device" "$inode")
    for comm in /proc/[0-9]*/comm; do
        [[ $(<"$comm") == wineserver* ]] 2>/dev/null || continue
        pid=${comm#/proc/}
        pid=${pid%/comm}
        if [[ $(readlink "/proc/$pid/cwd") == */"$directory" &&
            $(tr '\0' ' ' <"/proc/$pid/cmdline") == *" -p"* ]] 2>/dev/null; then
            echo "$pid"
        fi
    done
}
read -r holder _ <"$prefix.run" || {
    echo "no test run holds the Wine session of $prefix ($prefix.run)" >&2
    exit 1
}
before=$(server_of_session)
if [[ -z $before ]]; then
    echo "the Wine session of $prefix has no server running" >&2
    exit 1
fi

status=0
UNWINDING_WINE_SESSION_WAIT=2 bash "$session" start "$server" "$prefix" "$launcher" "$program" \
    >/dev/null 2>"$prefix.held-errors" || status=$?
said=$(<"$prefix.held-errors")
rm -f "$prefix.held-errors"
if [[ $status -eq 0 || $said != *"waiting for it"* ||
    $said != *"another test run of this build tree (process $holder) has held it for 2 s"* ]]; then
    echo "a second test run's start of the Wine session did not wait, then fail naming the run that holds" \
        "it, process $holder (status $status):" >&2
    echo "$said" >&2
    exit 1
fi
bash "$session" stop "$server" "$prefix" 2>/dev/null
after=$(server_of_session)
# (Each server the session had before must still be there: what this check
# holds the stop to. A server that a client of the prefix starts meanwhile,
# as one did once in a walk on Debian 13, is not the stop's doing.)
while read -r pid; do
    if ! grep -qx "$pid" <<<"$after"; then
        echo "a second test run's stop ended the Wine server of the run that holds the session (process" \
            "${before//$'\n'/, }, now ${after:-none})" >&2
        exit 1
    fi
done <<<"$before"
