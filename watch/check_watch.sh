#!/usr/bin/env bash
# Runs the narration of the demo's exception under gdb (watch/run.sh) and
# checks one thing about it:
#   events      the events, in order: the exception object's storage taken by
#               demonstrateUnwinding; the throw from there; the personality
#               routine asked about that frame, to search and then to clean up;
#               the entry of the frame's exception table that holds the throw's
#               call (its source line, a landing pad in demonstrateUnwinding,
#               a cleanup and a handler for std::exception); the landing pad
#               that entry gives; each destructor called from there, with no
#               frame of the unwinder on its stack, Dovanik's first; then the
#               handler; the exception object destroyed inside __cxa_end_catch;
#               no _Unwind_Resume; exit status 0
#   tables      the exception tables the narration read from the running
#               program are those READER (exception_tables.py) reads from the
#               program's file
#   transcript  the program's lines in the narration are the golden transcript
#   readme      the narration is the one README shows, under "Watching the
#               unwinder"
#   readme-windows  the narration begins with the lines README shows under
#               "Watching it on Windows"
#   loopback    under Wine: the debug server listened on the loopback alone,
#               as the kernel listed its port's sockets when it started (what
#               ss shows), and so did every TCP socket that a process of the
#               run's Wine session was seen listening on while it ran (the
#               debug server stops listening once gdb is connected)
#   stalled     under Wine: with the debug server stopped (SIGSTOP) as soon as
#               it starts, the run fails when its timeout is over, saying so
#   fails       the narration of a program that fails goes to its end, which
#               is the exit status given
#   resumed     the narration of watch/resumed_unwinding.cpp, which takes the
#               other paths: the search passes the thrower's frame by and finds
#               the handler in main; the cleanup lands in the thrower's frame,
#               whose employee is destroyed, then the unwinding is resumed
#               (_Unwind_Resume) and lands in main's handler; the program's
#               last line, without its newline, is shown; exit status 1, and
#               the end says so, without "_Unwind_Resume was never called"
# And after every run, nothing of it is left: no process of its Wine session,
# no file in its temporary directory.
# The checks of one program's narration can share one run of it: "record DIR"
# runs it, checks that nothing is left, and keeps what it wrote (and, under
# Wine, the listeners seen) in DIR; a check given --recorded DIR reads them
# from there instead of running the narration again (a CTest fixture orders
# them).
#
# usage: check_watch.sh events EXPECTED GOLDEN [debug-info] -- RUN_SH ARGUMENTS...
#        check_watch.sh loopback|stalled -- RUN_SH ARGUMENTS...
#        check_watch.sh tables READER -- RUN_SH ARGUMENTS...
#        check_watch.sh fails STATUS -- RUN_SH ARGUMENTS...
#        check_watch.sh resumed -- RUN_SH ARGUMENTS...
#        check_watch.sh transcript GOLDEN -- RUN_SH ARGUMENTS...
#        check_watch.sh readme|readme-windows README -- RUN_SH ARGUMENTS...
#        check_watch.sh record DIR -- RUN_SH ARGUMENTS...
#        check_watch.sh --recorded DIR CHECK ... -- RUN_SH ARGUMENTS...
#   EXPECTED    the summary of the events, written by hand (expected-events.txt),
#               where a destructor's line is named by its row in GOLDEN
#   debug-info  the program has debug information, so the table entry's call
#               is named by its source line
#   RUN_SH      watch/run.sh
#   ARGUMENTS   its arguments, without --events: [--wine WORDS] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
set -euo pipefail

recorded=""
if [[ $1 == --recorded ]]; then
    recorded=$2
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

work=$(mktemp -d)
mkdir "$work/tmp"
trap 'rm -rf "$work"' EXIT

# The processes of the run's Wine session, whose prefix narrate.py makes in
# the run's TMPDIR.
wine_processes() {
    grep -lzs "^WINEPREFIX=$work/tmp/" /proc/[0-9]*/environ | cut -d/ -f3 || true
}
# The local addresses of the TCP sockets those processes listen on, as the
# kernel writes them (127.0.0.1 is 0100007F).
wine_listeners() {
    local process fd link inodes=" "
    for process in $(wine_processes); do
        for fd in /proc/"$process"/fd/*; do
            link=$(readlink "$fd" 2>/dev/null) || continue
            if [[ $link == socket:* ]]; then
                inodes+="${link//[^0-9]/} "
            fi
        done
    done
    awk -v inodes="$inodes" 'FNR > 1 && $4 == "0A" && index(inodes, " " $10 " ") { print $2 }' \
        /proc/net/tcp /proc/net/tcp6
}
# Stops the debug server, gdbserver.exe, once it is there; says whether it did.
stop_debug_server() {
    local process
    for process in $(wine_processes); do
        if grep -q 'gdbserver\.exe' <<<"$(tr '\0' ' ' <"/proc/$process/cmdline" 2>/dev/null)" &&
            kill -STOP "$process" 2>/dev/null; then
            return 0
        fi
    done
    return 1
}

if [[ $check == record ]]; then
    rm -rf "$file"
elif [[ -n $recorded ]]; then
    # The recorded run replayed: a runner that writes what it wrote and ends
    # as it ended.
    cp "$recorded/listeners" "$work/listeners"
    printf 'cat %q; cat %q >&2; cp %q "$2"; exit %d\n' "$recorded/narration" "$recorded/stderr" \
        "$recorded/events" "$(<"$recorded/status")" >"$work/replay"
    runner=$work/replay
fi
timeout=()
if [[ $check == stalled ]]; then
    timeout=(--timeout 10)
fi
status=0
TMPDIR=$work/tmp bash "$runner" --events "$work/events" "${timeout[@]}" "$@" >"$work/narration" 2>"$work/stderr" &
runner_pid=$!
touch "$work/listeners"
stopped=no
while kill -0 "$runner_pid" 2>/dev/null; do
    if [[ $check == loopback || $check == record ]]; then
        wine_listeners >>"$work/listeners"
    elif [[ $check == stalled && $stopped == no ]] && stop_debug_server; then
        stopped=yes
    fi
    sleep 0.05
done
wait "$runner_pid" || status=$?
if [[ $check == record ]]; then
    mkdir -p "$file"
    touch "$work/events" # (none, if the run ended before its first event)
    cp "$work/narration" "$work/stderr" "$work/events" "$work/listeners" "$file/"
    echo "$status" >"$file/status"
fi
if [[ $status -eq 77 ]]; then
    cat "$work/narration"
    exit 77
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
record)
    exit 0
    ;;
stalled)
    if [[ $stopped == no ]]; then
        echo "the debug server was not found to stop it (status $status):" >&2
        cat "$work/narration" "$work/stderr" >&2
        exit 1
    fi
    if [[ $status -eq 0 ]] || ! grep -q 'did not end within 10 s' "$work/stderr"; then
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

differs() { # what was expected, what was found
    if ! cmp -s "$1" "$2"; then
        echo "expected, then found:" >&2
        diff "$1" "$2" >&2 || true
        return 0
    fi
    return 1
}

case $check in
events)
    # The events file, reduced to what must hold: each event, and for the
    # stacks, who called the function stopped in (the first frame below it
    # that is neither inlined nor the standard library's), how many of the
    # unwinder's frames are on the stack and whether gdb reached main.
    golden=${given[1]}
    awk -F '\t' -v events_file="$work/events" '
        function caller(i) {
            for (i = 2; i <= frames; i++)
                if (kind[i] == "real" && name[i] !~ /^std::/)
                    return name[i]
            return "nothing"
        }
        function stack(i, unwinder) {
            unwinder = 0
            for (i = 1; i <= frames; i++)
                if (part[i] == "unwinder")
                    unwinder++
            return name[1] " called by " caller() ", unwinder frames: " unwinder \
                   (name[frames] == "main" && !cut ? ", down to main" : ", cut short")
        }
        # "demonstrateUnwinding() [clone .cold] + 212" -> demonstrateUnwinding
        function function_of(place) {
            sub(/ \+ [0-9]+$/, "", place)
            sub(/ \[clone [^]]*\]/, "", place)
            sub(/\(.*$/, "", place)
            return place
        }
        # The action chain in a fixed order: which comes first differs between
        # the compilers, and the tables check compares the order with the file.
        function sorted(chain, words, count, i, j, word) {
            count = split(chain, words, ", ")
            for (i = 2; i <= count; i++)
                for (j = i; j > 1 && words[j - 1] > words[j]; j--) {
                    word = words[j]; words[j] = words[j - 1]; words[j - 1] = word
                }
            chain = words[1]
            for (i = 2; i <= count; i++)
                chain = chain ", " words[i]
            return chain
        }
        function end_event() {
            if (event == "allocate")
                print "exception object allocated: " stack()
            else if (event == "exception-destroyed")
                print "exception object destroyed, " (in_end_catch ? "inside" : "outside") " __cxa_end_catch" \
                      (name[frames] == "main" && !cut ? ", down to main" : ", cut short")
            else if (event == "destructor")
                destructor = "destructor: " stack()
            else if (event != "")
                # Any other event: its name and fields, and its stack if it has one.
                print event fields (frames ? ": " stack() : "")
            event = ""; fields = ""; frames = 0; cut = 0
        }
        # The golden transcript first: the row of each of its lines of text.
        FILENAME != events_file { if ($0 != "") row[$0] = ++rows; next }
        $1 == "frame" { kind[++frames] = $2; name[frames] = $3; part[frames] = $4; next }
        $1 == "stack-incomplete" { cut = 1; next }
        { end_event() }
        # What the summary leaves out: the tables (the tables check reads
        # them), the lines printed (but those of a destructor), and the marks that only
        # place where the exception object is destroyed.
        $1 ~ /^(table|lsda|call-site|debug-server)$/ { next }
        $1 == "handler-end" { in_end_catch = 1; next }
        $1 == "handler-end-returned" { in_end_catch = 0; next }
        $1 == "printed" {
            if (destructor != "" && $2 != "") {
                print destructor ", printing " ($2 in row ? "row " row[$2] " of the golden transcript" : $2)
                destructor = ""
            }
            next
        }
        $1 == "personality" { print "personality routine asked about " $3 ": " $2; next }
        $1 == "throw-entry" {
            entry = $3
            print "table entry for the call that throws: at " $2 ", landing pad in " function_of($3) \
                  ", actions: " sorted($4)
            next
        }
        $1 == "landing-pad" { print "landing pad in " $2 ", " ($3 == entry ? "as" : "not as") " the table entry gives"; next }
        { event = $1; for (i = 2; i <= NF; i++) fields = fields " " $i }
        END { end_event() }
    ' "$golden" FS='\t' "$work/events" >"$work/found"
    # Without debug information the call has no source line to name.
    if [[ ${given[2]:-} == debug-info ]]; then
        cp "$file" "$work/expected"
    else
        sed 's/ at src\/[^,]*:[0-9]*,/ at an unknown line,/' "$file" >"$work/expected"
    fi
    if differs "$work/expected" "$work/found"; then
        exit 1
    fi
    ;;
tables)
    # The narration's tables, and the same parts' tables read from the file by
    # READER, under gdb's own Python (its only need), with the linker's names
    # demangled as gdb shows them. The gdb is run.sh's, after its options.
    arguments=("$@")
    while [[ ${arguments[0]} == --* ]]; do
        arguments=("${arguments[@]:2}")
    done
    gdb=${arguments[0]} program=${!#}
    awk -F '\t' '$1 == "table" || $1 == "lsda" || $1 == "call-site"' "$work/events" >"$work/read"
    if [[ ! -s $work/read ]]; then
        echo "the narration read no exception table" >&2
        exit 1
    fi
    if ! TABLES_PROGRAM=$program "$gdb" -batch -nx \
        -ex 'python import os, sys; sys.argv = ["", os.environ["TABLES_PROGRAM"], "_Z20demonstrateUnwindingv"]' \
        -x "$file" >"$work/file" 2>"$work/reader-errors" || [[ -s $work/reader-errors ]]; then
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
    awk -F '\t' '
        function end_event() {
            # (Only the function stopped in: on ARM the landing pad calls it
            # through __cxa_end_cleanup, below which gdb loses its way.)
            if (event == "resume")
                print "resume: " name[1]
            event = ""; frames = 0
        }
        $1 == "frame" { name[++frames] = $3; next }
        $1 == "stack-incomplete" { next }
        { end_event() }
        $1 == "resume" { event = $1 }
        $1 == "personality" { print "personality routine asked about " $3 ": " $2 }
        $1 == "answer" { print "answer: " $2 }
        $1 == "landing-pad" { print "landing pad in " $2 }
        $1 == "destructor" || $1 == "handler" { print $1 }
        $1 == "printed" && $2 != "" { print "printed: " $2 }
        $1 == "exit" { print "exit status " $2 }
        END { end_event() }
    ' "$work/events" >"$work/found"
    thrower="(anonymous namespace)::throwPastAnEmployee"
    cat >"$work/expected" <<END
printed: Created an employee named Wren
personality routine asked about $thrower: search
answer: continue-unwind
personality routine asked about main: search
answer: handler-found
personality routine asked about $thrower: cleanup
landing pad in $thrower
answer: install-context
destructor
printed: The destructor for Wren has run....
resume: _Unwind_Resume
personality routine asked about $thrower: cleanup
answer: continue-unwind
personality routine asked about main: cleanup
landing pad in main
answer: install-context
handler
printed: Caught one frame up: An error one frame down!
printed: This last line ends without a newline.
exit status 1
END
    if differs "$work/expected" "$work/found"; then
        exit 1
    fi
    if ! grep -qx '    The program exits with status 1\.' "$work/narration" ||
        grep -q 'never called' "$work/narration"; then
        echo "the narration's end does not say what happened:" >&2
        sed -n '/^The end$/,$p' "$work/narration" >&2
        exit 1
    fi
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
    awk '/^## Watching the unwinder/ { section = 1; next }
         section && !inside && /^```text$/ { inside = 1; next }
         inside && /^```$/ { exit }
         inside { print }' "$file" >"$work/readme"
    if differs "$work/readme" "$work/narration"; then
        echo "(the README's narration is above, what the program's narration says below)" >&2
        exit 1
    fi
    ;;
readme-windows)
    awk '/^### Watching it on Windows$/ { section = 1; next }
         section && !inside && /^```text$/ { inside = 1; next }
         inside && /^```$/ { exit }
         inside { print }' "$file" >"$work/readme"
    if [[ ! -s $work/readme ]]; then
        echo "no narration found in $file under \"Watching it on Windows\"" >&2
        exit 1
    fi
    head -n "$(wc -l <"$work/readme")" "$work/narration" >"$work/beginning"
    if differs "$work/readme" "$work/beginning"; then
        echo "(the README's lines are above, how the narration begins below)" >&2
        exit 1
    fi
    ;;
*)
    echo "check_watch.sh: unknown check '$check'" >&2
    exit 2
    ;;
esac
