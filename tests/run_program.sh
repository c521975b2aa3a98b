#!/usr/bin/env bash
# Runs the demo (or a what-if contrast) in one of several ways and checks what
# it did: the exact bytes on standard output, the exact text on standard error
# (for a run that aborts, the words it must contain), and the exit status.
#
# usage: run_program.sh [--pty-run PTY_RUN] [--fwrite-probe PROBE] [--what MESSAGE] RUN GOLDEN LINE_ENDS NAME COMMAND...
#   PTY_RUN    tests/pty_run.cpp, built: needed by the terminal-* runs
#   PROBE      tests/fwrite_probe.cpp, built: needed by terminal-third-write-fails
#   MESSAGE    the what() of the exception that std::terminate reports: needed
#              by the aborted runs
#   RUN        one of the cases below
#   GOLDEN     the hand-written transcript, with LF line ends
#   LINE_ENDS  lf, or crlf where the console's text mode writes CR LF
#   NAME       the name the program gives itself in its error line
#   COMMAND    the program, after its launcher if it needs one
set -euo pipefail

pty_run='' fwrite_probe='' what=''
while [[ $1 == --* ]]; do
    case $1 in
    --pty-run) pty_run=$2 ;;
    --fwrite-probe) fwrite_probe=$2 ;;
    --what) what=$2 ;;
    *)
        echo "run_program.sh: unknown option '$1'" >&2
        exit 2
        ;;
    esac
    shift 2
done
run=$1 golden=$2 line_ends=$3 name=$4
shift 4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A terminal's line discipline turns each LF into CR LF on the way.
if [[ $run == terminal* ]]; then
    line_ends=crlf
fi
# The golden transcript; less its row N; or, after --until, only the rows
# before row N. A row is a line of text and the empty lines after it, as the
# README's table counts them.
expected_transcript() {
    if [[ $# -eq 0 ]]; then
        cat "$golden"
    elif [[ $1 == --until ]]; then
        awk -v row="$2" '$0 != "" { rows++ } rows < row' "$golden"
    else
        awk -v row="$1" '$0 != "" { rows++ } rows != row' "$golden"
    fi | if [[ $line_ends == crlf ]]; then sed 's/$/\r/'; else cat; fi >"$work/expected"
}
expected_transcript

# The C library writes a line-buffered stream at each newline; a write that
# fails there leaves no reason behind for the final check to report.
lost_earlier="$name: write error"

source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
needs_strace() { skip_unless_installed strace strace; }

expected_status=0
expected_stderr=""
expected_stderr_words=()
status=0
case $run in
plain)
    "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
odd-arguments)
    # shellcheck disable=SC2016 # a dollar sign the program is given as it is
    "$@" --help -v '' ' ' 'two words' '*' '$HOME' '%s%n%s' $'new\nline' 'Zefra' 'ünïcödé' -- - \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
empty-environment)
    env -i "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
unusual-locale)
    LC_ALL=tr_TR.UTF-8 LANG=ar_EG.UTF-8 "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
stdin-closed)
    "$@" <&- >"$work/stdout" 2>"$work/stderr" || status=$?
    ;;
stdout-full)
    "$@" >/dev/full 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr="$name: write error: No space left on device"
    ;;
stdout-closed)
    "$@" >&- 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr="$name: write error: Bad file descriptor"
    ;;
stdout-broken-pipe)
    # A pipe whose reading end is already closed; with SIGPIPE ignored, as a
    # shell script or a service may leave it, each write fails with EPIPE.
    mkfifo "$work/pipe"
    # shellcheck disable=SC2094 # one FIFO, opened both ways on purpose: the reading end, then closed
    exec 3<>"$work/pipe" 4>"$work/pipe" 3<&-
    (trap '' PIPE && exec "$@" >&4 4>&- 2>"$work/stderr") || status=$?
    exec 4>&-
    expected_status=1
    # Windows' C runtime, as Wine runs it, gives EINVAL for a broken pipe.
    expected_stderr="$name: write error: Broken pipe"
    if [[ $line_ends == crlf ]]; then
        expected_stderr="$name: write error: Invalid argument"
    fi
    ;;
line-buffered-full)
    stdbuf -oL "$@" >/dev/full 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr=$lost_earlier
    ;;
terminal)
    "$pty_run" "$work/stdout" "$@" 2>"$work/stderr" || status=$?
    ;;
terminal-hung-up)
    "$pty_run" --hung-up "$work/stdout" "$@" 2>"$work/stderr" || status=$?
    : >"$work/expected" # nothing reaches the terminal
    expected_status=1
    expected_stderr=$lost_earlier
    ;;
terminal-stalled)
    "$pty_run" --stalled "$work/stdout" "$@" 2>"$work/stderr" || status=$?
    : >"$work/expected" # nothing reaches the terminal
    expected_status=1
    expected_stderr=$lost_earlier
    ;;
stdout-close-fails)
    # Some file systems (NFS, FUSE) report a lost write only when the file is
    # closed. The transcript arrives, but closing standard output fails.
    needs_strace
    # Where close(1) comes among the process's close calls depends on the C
    # library, the loader and any emulator, so a first run finds its place.
    strace -f --seccomp-bpf -o "$work/closes" -e trace=close "$@" >"$work/stdout" 2>/dev/null || true
    ordinal=$(awk '$2 ~ /^close\(/ { count[$1]++ } $2 ~ /^close\(1\)?$/ { print count[$1]; exit }' "$work/closes")
    if [[ -z $ordinal ]]; then
        echo "the program never closed its standard output:" >&2
        cat "$work/closes" >&2
        exit 1
    fi
    strace -f --seccomp-bpf -o /dev/null -e trace=close -e inject=close:error=EIO:when="$ordinal" "$@" \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    expected_status=1
    expected_stderr="$name: write error: Input/output error"
    ;;
terminal-third-write-fails)
    needs_strace
    # Row 3, the third line-buffered write, is lost. What follows depends on
    # what the C library's fwrite returns for that row, which a probe asks it
    # in the same way, with the same failure.
    fail_third_write=(strace -o /dev/null -e trace=write -e inject=write:error=EIO:when=3)
    "$pty_run" "$work/probe-stdout" "${fail_third_write[@]}" "$fwrite_probe" 2>"$work/probe" || true
    answer=$(<"$work/probe")
    if [[ ! $answer =~ ^fwrite\ returned\ ([0-9]+)\ of\ ([0-9]+)$ ]] ||
        ! cmp -s <(printf 'The first row\r\n\r\nThe second row\r\n\r\n') "$work/probe-stdout"; then
        echo "the probe did not lose its third row, as the demo must: it said '$answer' and wrote" >&2
        od -An -c "$work/probe-stdout" >&2
        exit 1
    fi
    returned=${BASH_REMATCH[1]} requested=${BASH_REMATCH[2]}
    "$pty_run" "$work/stdout" "${fail_third_write[@]}" "$@" 2>"$work/stderr" || status=$?
    if [[ $returned == "$requested" ]]; then
        # The whole count, as if the row had been written: std::cout stays
        # good, and the rest of the transcript arrives.
        expected_transcript 3
    elif [[ $returned == 0 ]]; then
        # Nothing written: std::cout sets badbit and drops every later row.
        expected_transcript --until 3
    else
        echo "the probe's answer is neither the whole count nor 0: $(cat "$work/probe")" >&2
        exit 1
    fi
    expected_status=1
    expected_stderr=$lost_earlier
    ;;
aborted | terminal-aborted)
    # A program that ends in std::terminate: killed by SIGABRT on Linux (a
    # shell reports 128 + 6), exit status 3 from Windows' C runtime. What
    # reached standard output is checked against GOLDEN; standard error must
    # carry the runtime's terminate message with the exception's what().
    if [[ -z $what ]]; then
        echo "run_program.sh: the $run run needs --what MESSAGE" >&2
        exit 2
    fi
    if [[ $run == terminal-aborted ]]; then
        "$pty_run" "$work/stdout" "$@" 2>"$work/stderr" || status=$?
    else
        "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
    fi
    expected_status=134
    if [[ $line_ends == crlf && $run != terminal* ]]; then
        expected_status=3
    fi
    expected_stderr_words=("terminat" "$what")
    ;;
*)
    echo "run_program.sh: unknown run '$run'" >&2
    exit 2
    ;;
esac

failed=0
if [[ $status -ne $expected_status ]]; then
    echo "exit status: expected $expected_status, got $status" >&2
    failed=1
fi
if ((${#expected_stderr_words[@]})); then
    for word in "${expected_stderr_words[@]}"; do
        if ! grep -qF -- "$word" "$work/stderr"; then
            echo "standard error lacks '$word':" >&2
            cat "$work/stderr" >&2
            failed=1
        fi
    done
else
    if [[ -n $expected_stderr && $line_ends == crlf && $run != terminal* ]]; then
        printf '%s\r\n' "$expected_stderr" >"$work/expected-stderr" # standard error is in text mode too
    elif [[ -n $expected_stderr ]]; then
        printf '%s\n' "$expected_stderr" >"$work/expected-stderr"
    else
        : >"$work/expected-stderr"
    fi
    if ! cmp -s "$work/expected-stderr" "$work/stderr"; then
        echo "standard error differs: expected, then got:" >&2
        cat "$work/expected-stderr" "$work/stderr" >&2
        failed=1
    fi
fi
if [[ -e $work/stdout ]] && ! cmp -s "$work/expected" "$work/stdout"; then
    echo "standard output differs from $golden (expected, then got, as bytes):" >&2
    diff <(od -An -c "$work/expected") <(od -An -c "$work/stdout") >&2 || true
    failed=1
fi
exit "$failed"
