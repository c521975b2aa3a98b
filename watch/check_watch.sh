#!/usr/bin/env bash
# Runs the narration of the demo's exception under gdb (watch/run.sh) and
# checks one thing about it:
#   events      the events, in order, each stack with its frames: Zefra
#               constructed in demonstrateUnwinding's frame, Dovanik on the free
#               store; the exception object's storage taken by
#               demonstrateUnwinding; the throw from there, of an object on the
#               free store; the personality routine asked about that frame, to
#               search and then to clean up; the entry of the frame's exception
#               table that holds the throw's call (its source line, a landing
#               pad in demonstrateUnwinding, a cleanup and a handler for
#               std::exception); the landing pad that entry gives, reached with
#               no frame of the unwinder left; each destructor called from
#               there, with no frame of the unwinder on its stack, Dovanik's
#               first; then the handler; the exception object destroyed inside
#               __cxa_end_catch; no _Unwind_Resume; exit status 0; and what
#               the narration says at its stops is what its events show
#               (check_words.py: the throw's line, the landing pad's source, the exception
#               object's storage and end, the destructors before the handler)
#   tables      the exception tables the narration read from the running
#               program are those READER (exception_tables.py) reads from the
#               program's file
#   transcript  the program's lines in the narration are the golden transcript
#   page        the page that render.py draws from the run's events, checked
#               by check_page.py against those events and against EXPECTED,
#               what each picture must show
#   browser     the page in headless Chromium, loaded once, at the first landing
#               pad's stop (at the last stop, where the program reaches no
#               landing pad): there that stop alone is shown, and so is stop N
#               alone at #N, for every stop; and no text of a picture leaves
#               its box
#   readme      the narration is the one README shows, under "Watching the
#               unwinder"
#   readme-stop the README's block under HEADING is one stop of the narration
#               of the contrast NAME, whole and as the run tells it: from its
#               heading to its last line, with the empty line or the end of
#               the narration after it; and the README's commands there are
#               those that configure the watch-unwinding build and write that
#               contrast's narration and its page
#   readme-picture  the landing pad's picture that render.py draws from the
#               run is SVG, the README's picture
#   readme-windows64  the lines README shows under "Windows walks the stack:
#               the 64-bit program" are lines of the narration, one after
#               another
#   readme-windows  the narration begins with the lines README shows under
#               "Watching it on Windows", and goes on as the narration README
#               shows under "Watching the unwinder", but for where it says the
#               exception table is (MinGW's linker puts it in .text)
#   loopback    under Wine, in the run the narrate check kept, watched for it
#               (narrate DIR loopback): the debug server listened on the
#               loopback alone, as the kernel listed its port's sockets when it
#               started (what ss shows), and so did every TCP socket that a
#               process of the run's Wine session was seen listening on while
#               it ran (the debug server stops listening once gdb is connected)
#   stalled     under Wine: with the debug server stopped (SIGSTOP) as soon as
#               it starts, the run fails when its timeout, 2 s from the debug
#               server's start, is over, saying so (and a run that goes on 30 s
#               after that is ended, and fails the check)
#   intruder    under Wine, in the run the narrate check kept, watched for it
#               (narrate DIR intruder): with gdb held (SIGSTOP) until the
#               debug server listens, another user (nobody) connected first and
#               was sent nothing: where a network namespace can be made, the
#               debug server is in one of its own and the connection was
#               refused; elsewhere, the narration said on standard error that
#               it refused the other user; then gdb connected and the
#               narration succeeded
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
#   fails       the narration of a program that fails goes to its end, which
#               is the exit status given
#   resumed     the narration of watch/resumed_unwinding.cpp, which takes the
#               other paths: the search passes the thrower's frame by and finds
#               the handler in main; the cleanup lands in the thrower's frame,
#               whose employee is destroyed, then the unwinding is resumed
#               (_Unwind_Resume) and lands in main's handler; the program's
#               last line, without its newline, is shown; exit status 1, and
#               the end says so, without "_Unwind_Resume was never called";
#               and what the narration says at its stops is what its events
#               show (check_words.py), the landing pad in main not the table's
#   contrast    the narration of a contrast (examples/NAME.cpp), its events
#               summarised by summarise_events.py (contrast) against EXPECTED,
#               written by hand from the C++ rules and the ABI: its lines
#               without tags, and those tagged "[TAG...] " whose tags are all
#               among the TAGs given (the compiler, g++ or clang++, the
#               standard library, libstdc++ or libc++, and the unwinder,
#               libgcc or libunwind, and so on: watch/CMakeLists.txt lists
#               them), and with no-memory-map among them, an employee on the
#               free store is expected not on the stack; the narration succeeds
#               (a program that std::terminate ends too), and what it says at
#               its stops is what its events show (check_words.py)
#   narrate     the narration succeeds; the run (what it printed, its events
#               and its status) is kept in DIR for the checks given --narrated
#               DIR, which read it in place of a run of their own; watched
#               while it runs, under Wine, for the loopback check and for the
#               intruder check, as the words after DIR ask
# And after every run, nothing of it is left: no process of its Wine session,
# no file in its temporary directory.
#
# usage: check_watch.sh narrate DIR [loopback] [intruder] -- RUN_SH ARGUMENTS...
#        check_watch.sh [--narrated DIR] CHECK ... (events, tables, transcript, page, browser, readme,
#                       readme-picture, readme-windows, fails, resumed, as below)
#        check_watch.sh [--narrated DIR] --page PAGE page|browser ... (PAGE checked in place of the
#                       page drawn from the run)
#        check_watch.sh --narrated DIR loopback|intruder -- RUN_SH ARGUMENTS...
#        check_watch.sh events EXPECTED GOLDEN [debug-info] [no-memory-map] [cleanup-cut-short] -- RUN_SH ARGUMENTS...
#        check_watch.sh stalled|unloaded -- RUN_SH ARGUMENTS...
#        check_watch.sh killed SIGNAL WHOM -- RUN_SH ARGUMENTS...
#        check_watch.sh tables READER -- RUN_SH ARGUMENTS...
#        check_watch.sh fails STATUS -- RUN_SH ARGUMENTS...
#        check_watch.sh resumed EXPECTED [no-memory-map] [seh] -- RUN_SH ARGUMENTS...
#        check_watch.sh contrast EXPECTED TAG... -- RUN_SH ARGUMENTS...
#        check_watch.sh transcript GOLDEN -- RUN_SH ARGUMENTS...
#        check_watch.sh readme|readme-windows|readme-windows64 README -- RUN_SH ARGUMENTS...
#        check_watch.sh page EXPECTED [no-memory-map] [cleanup-cut-short|cut-stops-unknown] -- RUN_SH ARGUMENTS...
#        check_watch.sh browser -- RUN_SH ARGUMENTS...
#        check_watch.sh readme-picture SVG -- RUN_SH ARGUMENTS...
#        check_watch.sh readme-stop README HEADING NAME -- RUN_SH ARGUMENTS...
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
#   seh         the program is a 64-bit Windows one, whose stack Windows walks:
#               EXPECTED's lines tagged "[seh] " are expected, those tagged
#               "[no-seh] " are not (without it, the other way round)
#   no-memory-map  the program runs under qemu-user or Wine, where the kernel's
#               map of its memory is not the program's: nothing is known to be
#               on the free store
#   RUN_SH      watch/run.sh
#   ARGUMENTS   its arguments, without --events: [Wine's options] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
set -euo pipefail

# With --narrated, the check reads the run that the narrate check kept in
# DIR, in place of a run of its own.
narrated=
if [[ $1 == --narrated ]]; then
    narrated=$2
    shift 2
fi
# With --page, the page and browser checks read PAGE in place of the page
# drawn from the run (the checkers' own tests give them pages they must refuse).
given_page=
if [[ $1 == --page ]]; then
    given_page=$2
    shift 2
fi
check=$1
shift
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
# shellcheck source=tests/readme_block.sh
source "$here/../tests/readme_block.sh"
# shellcheck source=tests/skip.sh
source "$here/../tests/skip.sh"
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

# What the check does at each look while the run goes on, with
# the processes of the run's Wine session looked up once a look: into
# session, and the debug server, gdbserver.exe, among them into server_pid.
look_at_session() {
    local process command_line
    mapfile -t session < <(wine_processes)
    server_pid=
    # The directory of /tmp where the session's Wine server keeps its socket,
    # as its prefix names it.
    if [[ -z $server_directory ]]; then
        local named
        for named in "$work"/tmp/*/prefix/wineserver; do
            { read -r server_directory <"$named"; } 2>/dev/null || true
        done
    fi
    for process in "${session[@]}"; do
        # (Read by the shell itself: a process at each look would cost more than the look.)
        { mapfile -d '' -t command_line <"/proc/$process/cmdline"; } 2>/dev/null || continue
        if [[ " ${command_line[*]} " == *gdbserver.exe* ]]; then
            server_pid=$process
            return
        fi
    done
}
# The local addresses of the TCP sockets the session's processes listen on,
# as the kernel writes them (127.0.0.1 is 0100007F): the sockets among their
# descriptors, all read by one readlink, and the kernel's tables of the
# session's network namespace (its own, where run.sh made one) read once.
session_listeners() {
    local process descriptors=()
    for process in "${session[@]}"; do
        descriptors+=(/proc/"$process"/fd/*)
    done
    ((${#descriptors[@]})) || return 0
    { readlink -- "${descriptors[@]}" 2>/dev/null || true; } |
        awk 'FILENAME == "-" { if (sub(/^socket:\[/, "") && sub(/\]$/, "")) inodes[$0]; next }
             FNR > 1 && $4 == "0A" && $10 in inodes { print $2 }' - "/proc/${session[0]}/net/tcp" \
            "/proc/${session[0]}/net/tcp6" 2>/dev/null || true
}
# gdb, which run.sh starts.
gdb_of_run() {
    local status statuses
    mapfile -t statuses < <(grep -lxs "PPid:[[:space:]]*$runner_pid" /proc/[0-9]*/status)
    for status in "${statuses[@]}"; do
        if { tr '\0' ' ' <"${status%/status}/cmdline"; } 2>/dev/null | grep -q ' -batch -nx '; then
            basename "${status%/status}"
            return 0
        fi
    done
    return 1
}
# The debug server's port, once its socket listens.
debug_port() {
    local address
    address=$(session_listeners | head -n 1)
    [[ -n $address ]] && echo $((16#${address##*:}))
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
            echo "check_watch.sh: the narrate check watches a run for loopback or intruder, not '$word'" >&2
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
held_at=0
if [[ $check == killed ]] || { watching intruder && [[ ! -e $work/intruder-skipped ]]; }; then
    hold=yes
fi
status=0
server_directory=
touch "$work/listeners"
stopped=no
server_seen=no
hung=no
if [[ -n $narrated ]]; then
    if [[ $check =~ ^(stalled|killed|unloaded|narrate)$ ]]; then
        echo "check_watch.sh: the $check check needs a run of its own" >&2
        exit 2
    fi
    if [[ ! -e $narrated/status ]]; then
        echo "no run is kept in $narrated: the narrate check keeps one" >&2
        exit 1
    fi
    cp "$narrated"/* "$work"
    status=$(<"$work/status")
    if [[ $check == loopback || $check == intruder ]] && ! grep -qx "$check" "$work/watched" 2>/dev/null; then
        echo "the run kept in $narrated was not watched for the $check check (narrate DIR $check)" >&2
        exit 1
    fi
elif [[ $check == loopback || $check == intruder ]]; then
    echo "check_watch.sh: the $check check reads the run that the narrate check kept (--narrated DIR)" >&2
    exit 2
else
    if [[ $check == narrate ]]; then
        rm -rf "$file"
    fi
    # The run ends with this script: at once when a signal ends it (and then this
    # script fails as run.sh does), or by a parent-death signal if it is killed.
    runner_pid=
    # shellcheck source=watch/forward_signals.sh
    source "$here/forward_signals.sh"
    forward_signals "check_watch.sh: interrupted" runner_pid
    TMPDIR=$work/tmp setpriv --pdeathsig TERM bash "$runner" --events "$work/events" "${timeout[@]}" "$@" \
        >"$work/narration" 2>"$work/stderr" {alive}>&- &
    runner_pid=$!
    # The checks of the run's Wine session look at it while it runs; the others
    # wait for its end.
    while [[ $check =~ ^(stalled|killed|unloaded)$ || ${#watched[@]} -gt 0 ]] && kill -0 "$runner_pid" 2>/dev/null; do
        look_at_session
        if [[ -n $server_pid ]]; then
            server_seen=yes
        fi
        if watching loopback; then
            session_listeners >>"$work/listeners"
        fi
        if [[ $check == stalled && $stopped == no && -n $server_pid ]] && kill -STOP "$server_pid" 2>/dev/null; then
            stopped=yes
            stopped_at=$SECONDS
        elif [[ $check == stalled && $stopped == yes ]] && ((SECONDS - stopped_at > stall + 30)); then
            # Long past its timeout: a run that would never end, ended here, by
            # its gdb's end (which a Python read holds through SIGTERM), after which
            # run.sh ends and Wine's reaper ends the session.
            hung=yes
            stopped=ended
            gdb_pid=$(gdb_of_run) && kill -KILL "$gdb_pid" 2>/dev/null || kill -KILL "$runner_pid" 2>/dev/null || true
        elif [[ $hold == yes && $stopped == no && $server_seen == yes ]]; then
            gdb_pid=$(gdb_of_run) && kill -STOP "$gdb_pid" && stopped=yes && held_at=$SECONDS
        elif [[ $hold == yes && $stopped == yes ]] && ((SECONDS - held_at > hold_for)); then
            # No port to act on: gdb goes on, and the check fails once the run is over.
            stopped=no-port
            kill -CONT "$gdb_pid" 2>/dev/null || true
        elif [[ $hold == yes && $stopped == yes ]] && port=$(debug_port); then
            stopped='done'
            if [[ $check == narrate ]]; then
                # What the debug server says to another user's connection, in bytes.
                # shellcheck disable=SC2016 # the inner shell's own script and argument
                setpriv --reuid=nobody --regid=nogroup --clear-groups \
                    bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "\$qSupported#37" >&3 && timeout 5 cat <&3' \
                    - "$port" >"$work/intruder" 2>"$work/intruder-errors" || true
                echo "$port" >"$work/intruder-port"
                # Whose network the debug server is in: this machine's, or its own.
                readlink "/proc/$server_pid/ns/net" /proc/self/ns/net >"$work/intruder-networks" || true
            elif [[ ${given[1]} == gdb ]]; then
                kill -"$file" "$gdb_pid"
            else
                kill -"$file" "$runner_pid"
            fi
            kill -CONT "$gdb_pid" 2>/dev/null || true
        fi
        # Quick looks while the check waits for its moment (the debug server's
        # start, to stop it or gdb, then its port, to act before gdb connects),
        # fewer after: a look costs about as much as a 20 ms wait.
        if [[ $check == stalled && $stopped == no ]] || [[ $hold == yes && $stopped =~ ^(no|yes)$ ]]; then
            sleep 0.02
        else
            sleep 0.1
        fi
    done
    wait "$runner_pid" || status=$?
    if [[ $check == killed ]]; then
        if [[ ${given[1]} == check ]]; then
            # (As the trap does, whatever the session still writes there.)
            rm -rf "${work:?}"/tmp/* 2>/dev/null || true
        fi
        # The reaper's few seconds.
        for _ in {1..50}; do
            if [[ -z $(wine_processes) && -z $(ls -A "$work/tmp") ]] &&
                [[ -z $server_directory || ! -e /tmp/$server_directory ]]; then
                break
            fi
            sleep 0.1
        done
    fi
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
if [[ $check == intruder ]]; then
    if [[ -e $work/intruder-skipped ]]; then
        cat "$work/intruder-skipped"
        exit 77
    fi
    if [[ ! -e $work/intruder-port ]]; then
        echo "the debug server's port was not found within $hold_for s of its start, for another user to connect" \
            "to" >&2
        exit 1
    fi
    if [[ -s $work/intruder ]]; then
        echo "another user, connecting first, was answered by the debug server; what they got:" >&2
        od -c "$work/intruder" | head -n 5 >&2
        exit 1
    fi
    # Where a network namespace can be made, as here by root, run.sh runs
    # the debug server in one of its own, which nobody cannot even reach;
    # elsewhere, the loopback-only library must have refused them.
    mapfile -t networks <"$work/intruder-networks"
    if unshare --net true 2>/dev/null; then
        if [[ ${#networks[@]} -ne 2 || ${networks[0]} == "${networks[1]}" ]] ||
            ! grep -q 'Connection refused' "$work/intruder-errors"; then
            echo "the debug server was not in a network namespace of its own, out of another user's reach" \
                "(its network, then this machine's: ${networks[*]}); what the other user was told:" >&2
            cat "$work/intruder-errors" "$work/stderr" >&2
            exit 1
        fi
    elif ! grep -q 'refused 127\.0\.0\.1 port [0-9]*: it belongs to uid '"$(id -u nobody)" "$work/stderr"; then
        echo "with no network namespace, the narration did not say it refused another user:" >&2
        cat "$work/intruder-errors" "$work/stderr" >&2
        exit 1
    fi
    exit 0
fi

# Runs a Python script under run.sh's gdb (after its options), whose Python
# is the one the narration needs: python3 need not be installed.
arguments=("$@")
while [[ ${arguments[0]} == --* ]]; do
    arguments=("${arguments[@]:2}")
done
gdb=${arguments[0]} program=${!#}
# shellcheck source=watch/gdb_python.sh
source "$here/gdb_python.sh"
# The page that render.py draws from the run's events, written to PAGE.
render() { # PAGE [SVG]
    if ! gdb_python "$here/render.py" "$work/events" "$@" >"$work/render-output" 2>&1 ||
        [[ $(cat "$work/render-output") != "$1" ]]; then
        echo "render.py failed:" >&2
        cat "$work/render-output" >&2
        exit 1
    fi
}

differs() { # what was expected, what was found
    if ! cmp -s "$1" "$2"; then
        echo "expected, then found:" >&2
        diff "$1" "$2" >&2 || true
        return 0
    fi
    return 1
}
# The run's events summarised by summarise_events.py (its arguments), into
# the file found.
summarise() { # events GOLDEN EVENTS | resumed EVENTS
    if ! gdb_python "$here/summarise_events.py" "$@" >"$work/found" 2>"$work/summarise-errors" ||
        [[ -s $work/summarise-errors ]]; then
        echo "summarise_events.py failed:" >&2
        cat "$work/summarise-errors" >&2
        exit 1
    fi
}

# What the narration says at its stops, against the events of the same run
# (check_words.py says what), with its flags.
words_agree() { # [no-memory-map]
    if ! gdb_python "$here/check_words.py" "$work/narration" "$work/events" "$@" 2>"$work/words-errors" ||
        [[ -s $work/words-errors ]]; then
        echo "what the narration says differs from its events:" >&2
        cat "$work/words-errors" >&2
        return 1
    fi
}

case $check in
narrate)
    # (Kept above.)
    ;;
events)
    # The events file, reduced to what must hold (summarise_events.py says what).
    summarise events "${given[1]}" "$work/events"
    # Without debug information the call has no source line to name; where
    # the kernel's map of the program's memory is not its own, nothing is
    # known to be on the free store.
    cp "$file" "$work/expected"
    if [[ " ${given[*]:2} " != *" debug-info "* ]]; then
        sed -i 's/ at src\/[^,]*:[0-9]*,/ at an unknown line,/' "$work/expected"
    fi
    if [[ " ${given[*]:2} " == *" no-memory-map "* ]]; then
        sed -i 's/, on the free store/, not on the stack/' "$work/expected"
    fi
    # On ARM gdb loses its way in the cleanup phase below the function asked
    # about, where it finds no __cxa_throw.
    if [[ " ${given[*]:2} " == *" cleanup-cut-short "* ]]; then
        sed -i '/^personality routine asked about [^:]*: cleanup;/s/, __cxa_throw \[unwinder\], \([^,]*\), main, down to main$/, \1, cut short/' \
            "$work/expected"
    fi
    failed=0
    if differs "$work/expected" "$work/found"; then
        failed=1
    fi
    memory_map=()
    if [[ " ${given[*]:2} " == *" no-memory-map "* ]]; then
        memory_map=(no-memory-map)
    fi
    words_agree "${memory_map[@]}" || failed=1
    # And every frame that the narration names is a function of the program
    # or of a library it loads, as their symbol tables and debug information
    # say (gdb names a frame after the symbol before its address, a data
    # symbol's too): gdb, without the narration, reads them from the files.
    libraries=()
    if [[ " $* " == *" --wine-loader "* ]]; then
        # The Windows program links its runtime and its unwinder in; on
        # 64-bit Windows the stack also holds Windows' own functions, from the
        # DLLs of the Wine prefix that the run borrows.
        given_options=("$@")
        for ((i = 0; i < ${#given_options[@]} - 1; i++)); do
            if [[ ${given_options[i]} == --wine-prefix ]]; then
                for library in ntdll kernelbase; do
                    library=${given_options[i + 1]}/drive_c/windows/system32/$library.dll
                    [[ ! -e $library ]] || libraries+=("$library")
                done
            fi
        done
    elif ((${#arguments[@]} > 3)); then
        # Under qemu-user, the libraries it needs in the target's root (-L).
        root=""
        for ((i = 0; i < ${#arguments[@]} - 1; i++)); do
            [[ ${arguments[i]} == -L ]] && root=${arguments[i + 1]}
        done
        for needed in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
            for library in "$root"/lib/"$needed" "$root"/usr/lib/"$needed" "$root"/lib/*/"$needed" \
                "$root"/usr/lib/*/"$needed"; do
                if [[ -e $library ]]; then
                    libraries+=("$library")
                    break
                fi
            done
        done
    else
        mapfile -t libraries < <(ldd "$program" | awk '$3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
    fi
    awk -F '\t' '$1 == "frame" && $2 == "real" { print $3 }' "$work/events" | sort -u >"$work/frame-names"
    cat >"$work/functions.py" <<'PYTHON'
# Prints each name of NAMES (one a line) that is no function of FILES: none
# in their debug information, and no symbol of their code (gdb's minimal
# symbols, the linker's name demangled, without its parameters or clone; in
# a Windows program, the symbol of a function's own section, .text$NAME,
# which names a static function that has no symbol of its own).
import re, sys
import gdb
names, files = open(sys.argv[1]).read().split("\n")[:-1], sys.argv[3:]
sys.path.insert(0, sys.argv[2])
import exception_tables
def plain(name):
    name = re.sub(r" \[clone [^]]*\]", "", name)
    name = re.sub(r"( const| volatile)+$", "", name)
    depth = 0
    for index in range(len(name) - 1, -1, -1) if name.endswith(")") else ():
        depth += {")": 1, "(": -1}.get(name[index], 0)
        if depth == 0:
            return name[:index]
    return name
functions = set()
gdb.execute("set confirm off")
for path in files:
    gdb.execute("file " + path, to_string=True)
    with open(path, "rb") as file:
        windows = file.read(2) == b"MZ"
    try:
        sections = exception_tables.Pe(path).code_sections if windows else []
    except SystemExit:  # (a DLL without a COFF symbol table)
        sections = []
    for mangled in sections:
        try:
            functions.add(plain(gdb.execute("demangle -l c++ -- " + mangled, to_string=True).strip()))
        except gdb.error:  # (a name of C, or one gdb's demangler does not read)
            pass
    for line in gdb.execute("maint print msymbols", to_string=True).splitlines():
        # (S: code that gdb takes for a stub into another library, as it takes
        # some of a Windows DLL's own exports, RaiseException among them.)
        symbol = re.match(r"\[ *\d+\] [TtWwiS] 0x[0-9a-f]+ (\S+) section (\.text\S*|\.init|\.fini)(.*)", line)
        if symbol:
            functions.add(symbol.group(1))
            parts = [part for part in symbol.group(3).split("  ") if part.strip()]
            if symbol.group(1).startswith("_Z") and parts:
                functions.add(plain(parts[0].strip()))
    for name in names:
        try:
            found = gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name) or gdb.lookup_symbol(name)[0]
        except gdb.error:
            found = None
        if found is not None and found.is_function:
            functions.add(name)
for name in names:
    if name not in functions:
        print(name)
PYTHON
    if ! gdb_python "$work/functions.py" "$work/frame-names" "$here" "$program" "${libraries[@]}" >"$work/not-functions" \
        2>"$work/functions-errors" || [[ -s $work/not-functions ]]; then
        echo "frames named after no function of $program or of its libraries (${libraries[*]}):" >&2
        cat "$work/not-functions" "$work/functions-errors" >&2
        failed=1
    fi
    exit $failed
    ;;
tables)
    # The narration's tables, and the same parts' tables read from the file by
    # READER, under gdb's own Python (its only need), with the linker's names
    # demangled as gdb shows them. The gdb is run.sh's, after its options.
    awk -F '\t' '$1 == "table" || $1 == "lsda" || $1 == "call-site"' "$work/events" >"$work/read"
    if [[ ! -s $work/read ]]; then
        echo "the narration read no exception table" >&2
        exit 1
    fi
    if ! gdb_python "$file" "$program" _Z20demonstrateUnwindingv >"$work/file" 2>"$work/reader-errors" ||
        [[ -s $work/reader-errors ]]; then
        echo "reading the tables from $program failed:" >&2
        cat "$work/reader-errors" >&2
        exit 1
    fi
    c++filt <"$work/file" | awk -F '\t' 'NR == FNR { if ($1 == "table") wanted[$2] = 1; next }
                                          $1 == "table" { keep = $2 in wanted } keep' "$work/read" - >"$work/expected"
    if differs "$work/expected" "$work/read"; then
        echo "(above what the program's file holds, below what the narration read)" >&2
        exit 1
    fi
    ;;
transcript)
    # The lines after the bar, the bar and one space taken off.
    sed -n -e 's/^  |$//p' -e 's/^  | //p' "$work/narration" >"$work/shown"
    if ! cmp -s "$file" "$work/shown"; then
        echo "the program's lines in the narration differ from $file (expected, then shown, as bytes):" >&2
        diff <(od -An -c "$file") <(od -An -c "$work/shown") >&2 || true
        exit 1
    fi
    ;;
fails)
    if ! grep -q -x "exit	$file" "$work/events"; then
        echo "the narration did not end with the program's exit status $file:" >&2
        cat "$work/narration" >&2
        exit 1
    fi
    ;;
resumed)
    summarise resumed "$work/events"
    # The lines of 64-bit Windows' own passes ("[seh] "), or of an unwinder
    # inside the program ("[no-seh] ").
    flags=()
    keep=no-seh drop=seh
    for flag in "${given[@]:1}"; do
        if [[ $flag == seh ]]; then
            keep=seh drop=no-seh
        else
            flags+=("$flag")
        fi
    done
    sed -e "/^\[$drop\] /d" -e "s/^\[$keep\] //" "$file" >"$work/expected"
    failed=0
    if differs "$work/expected" "$work/found"; then
        failed=1
    fi
    words_agree "${flags[@]}" || failed=1
    ((failed == 0)) || exit 1
    if ! grep -qx '    The program exits with status 1\.' "$work/narration" ||
        grep -q 'never called' "$work/narration"; then
        echo "the narration's end does not say what happened:" >&2
        sed -n '/^The end$/,$p' "$work/narration" >&2
        exit 1
    fi
    ;;
contrast)
    summarise contrast "$work/events"
    awk -v tags=" ${given[*]:1} " '{
        line = $0
        if (match(line, /^\[[^]]*\] /)) {
            count = split(substr(line, 2, RLENGTH - 3), wanted, " ")
            for (i = 1; i <= count; i++)
                if (index(tags, " " wanted[i] " ") == 0)
                    next
            line = substr(line, RLENGTH + 1)
        }
        print line
    }' "$file" >"$work/expected"
    # Where the kernel's map of the program's memory is not its own, nothing
    # is known to be on the free store.
    memory_map=()
    if [[ " ${given[*]:1} " == *" no-memory-map "* ]]; then
        sed -i 's/, on the free store$/, not on the stack/' "$work/expected"
        memory_map=(no-memory-map)
    fi
    failed=0
    if differs "$work/expected" "$work/found"; then
        failed=1
    fi
    words_agree "${memory_map[@]}" || failed=1
    exit $failed
    ;;
loopback)
    awk -F '\t' '$1 == "debug-server" { for (i = 2; i <= NF; i++) print $i }' "$work/events" | tr ' ' '\n' |
        sed '/^$/d' >"$work/addresses"
    if [[ ! -s $work/addresses ]]; then
        echo "the narration named no address that its debug server listened on" >&2
        exit 1
    fi
    # 127.0.0.0/8 or ::1; as the kernel writes them, on a little-endian machine.
    sort -u "$work/listeners" >>"$work/addresses"
    if grep -v -E '^127\.[0-9.]+$|^::1$|^[0-9A-F]{6}7F:|^0{24}01000000:' "$work/addresses" >&2; then
        echo "(above: the debug server listened on addresses other than the loopback)" >&2
        exit 1
    fi
    ;;
readme)
    readme_block "$file" "## Watching the unwinder" text >"$work/readme"
    if differs "$work/readme" "$work/narration"; then
        echo "(the README's narration is above, what the program's narration says below)" >&2
        exit 1
    fi
    ;;
readme-stop)
    heading=${given[1]} name=${given[2]}
    readme_block "$file" "$heading" text >"$work/readme"
    # Where the block's lines are in the narration: each place where its
    # first line, a stop's heading, is; there, the whole block, and after
    # it an empty line or the end.
    if ! awk 'FILENAME == ARGV[1] { block[++lines] = $0; next }
              { narration[++count] = $0 }
              END {
                  if (block[1] !~ /^[^ ]/) exit 1
                  for (start = 1; start + lines - 1 <= count; start++) {
                      for (i = 1; i <= lines && narration[start + i - 1] == block[i]; i++)
                          ;
                      if (i > lines && (start + lines > count || narration[start + lines] == "")) exit 0
                  }
                  exit 1
              }' "$work/readme" "$work/narration"; then
        echo "the README's block under \"$heading\" is not a whole stop of $name's narration, as the run tells it:" >&2
        cat "$work/readme" >&2
        echo "(above: the README's block; below: the narration)" >&2
        cat "$work/narration" >&2
        exit 1
    fi
    readme_block "$file" "$heading" sh >"$work/commands"
    printf '%s\n' "cmake --preset watch-unwinding" "cmake --build build/watch-unwinding --target watch-page-$name" \
        >"$work/wanted"
    if differs "$work/wanted" "$work/commands"; then
        echo "(the README's commands under \"$heading\" are not those that configure the watch-unwinding" \
            "build and write $name's narration and page)" >&2
        exit 1
    fi
    ;;
readme-windows64)
    # The README's block of the 64-bit program's narration is lines of the
    # narration, all of them, one after another.
    readme_block "$file" "#### Windows walks the stack: the 64-bit program" text >"$work/readme"
    if ! awk 'NR == FNR { want[++count] = $0; next }
              { line[++lines] = $0 }
              END {
                  for (start = 1; start + count - 1 <= lines; start++) {
                      for (i = 1; i <= count && line[start + i - 1] == want[i]; i++) {}
                      if (i > count) exit 0
                  }
                  exit 1
              }' "$work/readme" "$work/narration"; then
        cat "$work/readme" >&2
        echo "(the README's lines above, under \"Windows walks the stack: the 64-bit program\", are not lines of" \
             "the narration, one after another; it printed:)" >&2
        cat "$work/narration" >&2
        exit 1
    fi
    ;;
readme-windows)
    readme_block "$file" "### Watching it on Windows" text >"$work/readme"
    head -n "$(wc -l <"$work/readme")" "$work/narration" >"$work/beginning"
    if differs "$work/readme" "$work/beginning"; then
        echo "(the README's lines are above, how the narration begins below)" >&2
        exit 1
    fi
    # From there, the README's narration on x86-64 (after its own beginning,
    # up to its first empty line), but for where it says the table is, which
    # changes the wrapping of that paragraph: its words are compared.
    readme_block "$file" "## Watching the unwinder" text >"$work/x86-64-block"
    sed -n '/^$/,$p' "$work/x86-64-block" >"$work/x86-64"
    if [[ ! -s $work/x86-64 ]]; then
        echo "the narration in $file under \"Watching the unwinder\" has no empty line" >&2
        exit 1
    fi
    # Each paragraph of the narration's prose (four blanks in) on one line,
    # whose wrapping changes with its words.
    paragraphs() {
        awk '/^    [^ ]/ { joined = joined == "" ? $0 : joined " " substr($0, 5); next }
             joined != "" { print joined; joined = "" }
             { print }
             END { if (joined != "") print joined }' "$@"
    }
    # Where the program's compiler keeps the landing pad in the function
    # itself (Debian 13's MinGW-w64), the narration names the function in
    # place of its .cold part, and says nothing of such a part.
    cold=(cat)
    if ! grep -q '\[clone \.cold\]' "$work/narration"; then
        cold=(sed -e 's/^    demonstrateUnwinding() \[clone \.cold\] is a part of demonstrateUnwinding that the compiler moved out of line, with code it expects to run rarely\. /    /'
              -e 's/demonstrateUnwinding() \[clone \.cold\]/demonstrateUnwinding/g')
    fi
    { cat "$work/readme"; paragraphs "$work/x86-64"; } |
        sed "s/ in the program's \.gcc_except_table section, / in the compiler's .gcc_except_table, which MinGW's linker puts at the end of the program's .text section, /" |
        "${cold[@]}" >"$work/expected"
    paragraphs "$work/narration" >"$work/found"
    if differs "$work/expected" "$work/found"; then
        echo "(above: the README's Windows beginning, then its x86-64 narration with the table in MinGW's place;" \
             "below: the narration, each paragraph joined in one line in both)" >&2
        exit 1
    fi
    ;;
page)
    render "$work/page.html"
    if ! gdb_python "$here/check_page.py" "$work/events" "${given_page:-$work/page.html}" "${given[@]}"; then
        echo "(the page drawn from the run, checked against its events and $file)" >&2
        exit 1
    fi
    ;;
browser)
    skip_unless_installed chromium chromium
    render "$work/page.html"
    # A browser of its own, which asks nothing of the network, and keeps its
    # shared memory in its temporary directory (a chroot's /dev/shm may be
    # root's alone). Chromium's sandbox is a user namespace, which root may
    # not use, nor a process in a chroot (as on a fresh machine's root)
    # create: there, and only there, it runs without it, on this page of the
    # run's own.
    browser=(chromium --headless --disable-gpu --no-first-run --disable-background-networking
             --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir="$work/browser")
    if [[ $EUID -eq 0 ]] || ! unshare --user true 2>/dev/null; then
        browser+=(--no-sandbox)
    fi
    page=${given_page:-$work/page.html}
    stops=$(grep -c '<section class="stop"' "$page")
    # (Opened at its first landing pad, or where the program reaches none,
    # at its last stop.)
    landing_pad=$(sed -n -E 's/^<section class="stop"[^>]* data-stop="([0-9]+)" data-event="at-landing-pad".*/\1/p' \
                  "$page" | sed -n 1p)
    if [[ -z $landing_pad ]]; then
        landing_pad=$stops
    fi
    if ((stops == 0)); then
        echo "the page has no stop" >&2
        exit 1
    fi
    # The page measures itself when asked (?measure): the stops the layout
    # shows as it is opened and at each #N, and every text of a picture
    # outside its box.
    if ! timeout 60 "${browser[@]}" --dump-dom "file://$page?measure#$landing_pad" >"$work/dom" \
        2>"$work/browser-errors"; then
        echo "chromium failed:" >&2
        cat "$work/browser-errors" >&2
        exit 1
    fi
    sed -n '/<pre id="measured">/,/<\/pre>/p' "$work/dom" | sed -e 's/<[^>]*>//g' -e '/^$/d' >"$work/measured"
    {
        printf 'visible: %s\n' "$landing_pad"
        for ((stop = 1; stop <= stops; stop++)); do
            printf 'visible at #%s: %s\n' "$stop" "$stop"
        done
    } >"$work/expected"
    if differs "$work/expected" "$work/measured"; then
        echo "(opened at #$landing_pad, then at each #N: the stops the browser shows, and the texts outside their" \
             "boxes, expected, then found; a text not laid out means that Chromium found no font)" >&2
        exit 1
    fi
    ;;
readme-picture)
    render "$work/page.html" "$work/landing-pad.svg"
    if differs "$file" "$work/landing-pad.svg"; then
        echo "(above $file, below the landing pad's picture drawn from the run)" >&2
        exit 1
    fi
    ;;
*)
    echo "check_watch.sh: unknown check '$check'" >&2
    exit 2
    ;;
esac
