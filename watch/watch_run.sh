#!/usr/bin/env bash
# Runs the narration under gdb (watch/run.sh), watching its Wine session
# while it runs, where the check asks for it (watcher.py, one process for the
# run's lifetime, says how), and checks one thing about it:
#   narrate     the narration succeeds; the run (what it printed, its events
#               and its status) is kept in DIR for the checks that read it
#               (watch/check_run.py, given --narrated DIR); watched while it
#               runs, under Wine, for the loopback check and for the intruder
#               check, as the words after DIR ask: its Wine session's
#               listeners, looked at all along (the debug server stops
#               listening once gdb is connected), and, with gdb held (SIGSTOP)
#               until the debug server listens, another user (nobody)
#               connecting first, what they were sent and whose network the
#               debug server was in
#   stalled     under Wine: with the debug server stopped (SIGSTOP) as soon as
#               it starts, the run fails when its timeout, 2 s from the debug
#               server's start, is over, saying so (and a run that goes on 30 s
#               after that is ended, and fails the check)
#   killed      under Wine: with gdb held until the debug server listens,
#               SIGNAL sent to WHOM (gdb, run.sh, or check: run.sh, with the
#               run's temporary directory then removed at once, as this
#               script's own clean-up does when a signal ends it) ends the run
#               with a status other than 0 (128 + SIGNAL from run.sh's own),
#               saying it was interrupted, unless run.sh itself got SIGKILL;
#               within 5 s no process of the Wine session is left, nor a file,
#               nor the directory of /tmp where its Wine server kept its socket
#   unloaded    under Wine: given a loopback library that the Wine server
#               cannot load, the run fails before gdbserver.exe starts, saying why
# And after every run, nothing of it is left: no process of its Wine session,
# no file in its temporary directory.
#
# usage: watch_run.sh narrate DIR [loopback] [intruder] -- RUN_SH ARGUMENTS...
#        watch_run.sh stalled|unloaded -- RUN_SH ARGUMENTS...
#        watch_run.sh killed SIGNAL WHOM -- RUN_SH ARGUMENTS...
#   RUN_SH      watch/run.sh
#   ARGUMENTS   its arguments, without --events: [Wine's options] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
set -euo pipefail

check=$1
shift
if [[ ! $check =~ ^(narrate|stalled|killed|unloaded)$ ]]; then
    echo "watch_run.sh: unknown check '$check' (the checks that read a kept run are check_run.py's)" >&2
    exit 2
fi
# The check's own arguments, up to --.
given=()
while [[ $1 != -- ]]; do
    given+=("$1")
    shift
done
shift # --
file=${given[0]:-}
runner=$1
shift

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
mkdir "$work/tmp"
trap 'rm -rf "$work"' EXIT
# Killed (SIGKILL), this script runs no trap: a watcher removes the work
# directory once the one end of its pipe, which this script alone holds, closes.
exec {alive}> >(trap '' HUP INT TERM && cat >/dev/null && rm -rf "$work")

# The processes of the run's Wine session, whose prefix narrate.py makes in
# the run's TMPDIR.
wine_processes() {
    local environ environs
    mapfile -t environs < <(grep -lzs "^WINEPREFIX=$work/tmp/" /proc/[0-9]*/environ)
    for environ in "${environs[@]}"; do
        environ=${environ#/proc/}
        echo "${environ%/environ}"
    done
}

timeout=()
# How long the stalled check's run may take from its debug server's start.
stall=2
if [[ $check == stalled ]]; then
    timeout=(--timeout "$stall")
fi
if [[ $check == unloaded ]]; then
    # The library's path, --loopback-only's, made one that does not exist.
    arguments=("$@")
    for ((i = 0; i < ${#arguments[@]} - 1; i++)); do
        [[ ${arguments[i]} == --loopback-only ]] && arguments[i + 1]=$work/no-such-library.so
    done
    set -- "${arguments[@]}"
fi
# What the narrate check's run is watched for, for the checks that read it:
# its Wine session's listeners, looked at all along (loopback), and another
# user connecting first (intruder).
watched=()
if [[ $check == narrate ]]; then
    for word in "${given[@]:1}"; do
        if [[ $word != loopback && $word != intruder ]]; then
            echo "watch_run.sh: the narrate check watches a run for loopback or intruder, not '$word'" >&2
            exit 2
        fi
        watched+=("$word")
    done
fi
watching() { [[ " ${watched[*]} " == *" $1 "* ]]; }
# (Its run is kept all the same: the other checks read it.)
if watching intruder && ! setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
    echo "skipped: the intruder check acts as the user nobody, which only root can (setpriv)" >"$work/intruder-skipped"
fi
# gdb is held until the debug server listens, to act then, for hold_for
# seconds at most.
hold=no
hold_for=30
if [[ $check == killed ]] || { watching intruder && [[ ! -e $work/intruder-skipped ]]; }; then
    hold=yes
fi
status=0
server_directory=
touch "$work/listeners"
stopped=no
server_seen=no
hung=no
port=
if [[ $check == narrate ]]; then
    rm -rf "$file"
fi
# The run ends with this script: at once when a signal ends it (and then this
# script fails as run.sh does), or by a parent-death signal if it is killed.
runner_pid=
# shellcheck source=watch/forward_signals.sh
source "$here/forward_signals.sh"
forward_signals "watch_run.sh: interrupted" runner_pid
TMPDIR=$work/tmp setpriv --pdeathsig TERM bash "$runner" --events "$work/events" "${timeout[@]}" "$@" \
    >"$work/narration" 2>"$work/stderr" {alive}>&- &
runner_pid=$!
# The checks of the run's Wine session look at it while it runs, through
# one watcher (watcher.py, under run.sh's gdb, whose Python the narration
# needs); the others wait for its end.
watcher_pid=
if [[ $check =~ ^(stalled|killed|unloaded)$ || ${#watched[@]} -gt 0 ]]; then
    arguments=("$@")
    while [[ ${arguments[0]} == --* ]]; do
        arguments=("${arguments[@]:2}")
    done
    watching_for=(--stall "$stall" --hold-for "$hold_for")
    if [[ $hold == yes ]]; then
        watching_for+=(--hold)
    fi
    if [[ $check == killed ]]; then
        watching_for+=(--signal "$file" --whom "${given[1]}")
    fi
    for word in "${watched[@]}"; do
        watching_for+=(--watch "$word")
    done
    printf -v words '%q ' "$work" "$runner_pid" "$check" "${watching_for[@]}"
    PYTHON_ARGUMENTS=$words setpriv --pdeathsig KILL "${arguments[0]}" -batch -nx \
        -ex 'python import os, shlex, sys; sys.argv = ["watcher.py"] + shlex.split(os.environ["PYTHON_ARGUMENTS"])' \
        -x "$here/watcher.py" >"$work/watcher-output" 2>&1 {alive}>&- &
    watcher_pid=$!
fi
wait "$runner_pid" || status=$?
if [[ -n $watcher_pid ]]; then
    if ! wait "$watcher_pid" || [[ -s $work/watcher-output || ! -e $work/watched-state ]]; then
        echo "watch_run.sh: the run's watcher failed:" >&2
        cat "$work/watcher-output" >&2
        exit 1
    fi
    # shellcheck source=/dev/null # what the watcher saw: stopped, server_seen, hung, port, server_directory
    source "$work/watched-state"
fi
# The run, kept for the checks that read it, whatever its end.
if [[ $check == narrate ]]; then
    mkdir -p "$file"
    cp "$work/narration" "$work/stderr" "$file"
    for kept in events listeners intruder intruder-errors intruder-port intruder-networks intruder-skipped; do
        if [[ -e $work/$kept ]]; then
            cp "$work/$kept" "$file"
        fi
    done
    printf '%s\n' "${watched[@]}" >"$file/watched"
    echo "$status" >"$file/status"
fi
if [[ $status -eq 77 ]]; then
    cat "$work/narration"
    exit 77
fi
if [[ $hung == yes ]]; then
    echo "with its debug server stopped, the narration had not ended $((stall + 30)) s after, its timeout" \
        "being $stall s; it was ended here:" >&2
    cat "$work/narration" "$work/stderr" >&2
    exit 1
fi

left=$(wine_processes)
if [[ -n $left ]]; then
    echo "the run left processes of its Wine session behind:" >&2
    ps -o pid,stat,args -p "$(paste -s -d, <<<"$left")" >&2 || true
    exit 1
fi
if [[ -n $(ls -A "$work/tmp") ]]; then
    echo "the run left files behind in its temporary directory:" >&2
    ls -lAR "$work/tmp" >&2
    exit 1
fi

case $check in
killed)
    if [[ $stopped != 'done' ]]; then
        echo "the debug server's port was not found within $hold_for s of its start, to send SIG$file to" \
            "${given[1]} then (status $status)" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    expected="a status other than 0"
    ok=$((status != 0))
    if [[ ${given[1]} != gdb ]]; then
        expected="status $((128 + $(kill -l "$file")))"
        ok=$((status == 128 + $(kill -l "$file")))
    fi
    if [[ $file != KILL || ${given[1]} == gdb ]] && ! grep -q 'interrupted' "$work/stderr"; then
        ok=0
    fi
    if [[ -z $server_directory ]]; then
        echo "the run's Wine server was not seen to name the directory of /tmp where it keeps its socket" >&2
        exit 1
    elif [[ -e /tmp/$server_directory ]]; then
        echo "with SIG$file sent to ${given[1]}, the run left /tmp/$server_directory behind, where its Wine" \
            "server kept its socket" >&2
        exit 1
    fi
    if awk -v port="$(printf '%04X' "$port")" 'FNR > 1 && $4 == "0A" && $2 ~ ":" port "$"' \
        /proc/net/tcp /proc/net/tcp6 | grep -q .; then
        echo "the debug server's port $port still has a listener" >&2
        ok=0
    fi
    if [[ $ok -eq 0 ]]; then
        echo "with SIG$file sent to ${given[1]}, the narration did not fail saying it was interrupted," \
            "with $expected (status $status):" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    exit 0
    ;;
unloaded)
    if [[ $status -eq 0 || $server_seen == yes ]] || ! grep -q 'runs without .*so the debug server is not started' "$work/stderr"; then
        echo "with a loopback library the Wine server cannot load, the run did not stop before gdbserver.exe" \
            "started (status $status; gdbserver.exe seen: $server_seen):" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    exit 0
    ;;
stalled)
    if [[ $stopped == no ]]; then
        echo "the debug server was not found to stop it (status $status):" >&2
        cat "$work/narration" "$work/stderr" >&2
        exit 1
    fi
    if [[ $status -eq 0 ]] || ! grep -q "did not end within $stall s" "$work/stderr"; then
        echo "with its debug server stopped, the narration did not fail as it should (status $status):" >&2
        cat "$work/narration" "$work/stderr" >&2
        exit 1
    fi
    exit 0
    ;;
esac
if [[ $status -ne 0 ]]; then
    echo "the narration failed with status $status:" >&2
    cat "$work/narration" "$work/stderr" >&2
    exit 1
fi
