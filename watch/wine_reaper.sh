#!/usr/bin/env bash
# Ends a narrated Windows run's Wine session once the gdb that runs it has
# ended, however it ended (SIGKILL included). narrate.py starts it in a
# session of its own, with standard input the read end of a pipe whose write
# end gdb alone holds: the input ends when gdb closes it after its own
# clean-up, or when gdb dies. Then the run's Wine server is stopped, every
# process whose environment has WINEPREFIX=PREFIX is killed until none is
# left, and the run's temporary DIRECTORY is removed, with the directory of
# /tmp where Wine keeps the server's socket. The narration writes that
# directory's name on the pipe once the server has started, since whoever
# removes the run's files after a signal (the test that ran it, say) may
# have removed the prefix, which names it too, by the time the input ends.
#
# usage: wine_reaper.sh SERVER PREFIX DIRECTORY
set -u
# A signal meant for the narration (a terminal's hang-up, a kill of its
# process group) must not end the one who cleans up after it.
trap '' HUP INT TERM QUIT PIPE

server=$1 prefix=$2 directory=$3
name=
while IFS= read -r line; do
    name=$line
done

wine_processes() {
    grep -lzsxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ | cut -d/ -f3
}
if [[ -n $(wine_processes) ]]; then
    WINEPREFIX=$prefix timeout 10 "$server" -k >/dev/null 2>&1
fi
for _ in {1..100}; do
    left=$(wine_processes)
    if [[ -z $left ]]; then
        break
    fi
    # shellcheck disable=SC2086 # one process id a word
    kill -KILL $left 2>/dev/null
    sleep 0.1
done
if [[ -z $name ]]; then
    name=$(cat "$prefix/wineserver" 2>/dev/null) || true
fi
if [[ $name =~ ^wine-[[:alnum:]_]+$ ]]; then
    rm -rf "/tmp/$name"
fi
rm -rf "$directory"
