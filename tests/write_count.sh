#!/usr/bin/env bash
# Checks that the whole transcript leaves in a single write(2), both when
# standard output is a file and when it is a pipe, and that standard output is
# then closed, successfully, with nothing written after it. And that when the
# transcript cannot be written, the error line leaves in a single write(2)
# too.
#
# usage: write_count.sh GOLDEN LINE_ENDS COMMAND...
#   LINE_ENDS  lf, or crlf where the console's text mode writes CR LF
#   COMMAND    the program, after its launcher if it needs one: strace follows
#              an emulator's writes on the program's behalf too. Under Wine the
#              program's standard output is another descriptor of the Wine
#              process, so the descriptor counted is the one that the
#              transcript's first bytes went to. (Wine closes its own copies
#              of that descriptor after each use, so the close is checked
#              only where the descriptor is standard output itself.)
set -euo pipefail

golden=$1 line_ends=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/skip.sh"
skip_unless_installed strace strace

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ $line_ends == crlf ]]; then
    sed 's/$/\r/' "$golden" >"$work/expected"
else
    cp "$golden" "$work/expected"
fi

# The write that carries the transcript is the one that starts with the
# golden's first words (strace shows a write's bytes as a quoted string).
start=$(head -n 1 "$golden" | cut -c 1-16)
failed=0
expect_one_write() { # what, strace log, transcript received
    local first process descriptor writes
    first=$(awk -v start="\"$start" '$2 ~ /^write\([0-9]+,$/ && index($0, ", " start) { print; exit }' "$2")
    if [[ -z $first ]]; then
        echo "$1: no write(2) carried the transcript" >&2
        failed=1
        return
    fi
    read -r process descriptor < <(sed -E 's/^([0-9]+) +write\(([0-9]+),.*/\1 \2/' <<<"$first")
    writes=$(grep -Ec "^$process +write\($descriptor," "$2" || true)
    if [[ $writes -ne 1 ]]; then
        echo "$1: expected 1 write(2) to standard output, saw $writes" >&2
        grep -E "^$process +write\($descriptor," "$2" >&2
        failed=1
    fi
    if [[ $descriptor -eq 1 ]]; then
        # What the process does with descriptor 1 after the transcript: one
        # successful close, and nothing else.
        awk -v process="$process" '$1 == process && $2 ~ /^(write|close)\(1[,)]/' "$2" | sed 1d >"$work/after"
        if ! grep -Eq '^[0-9]+ +close\(1\) += 0$' "$work/after" || [[ $(wc -l <"$work/after") -ne 1 ]]; then
            echo "$1: expected one successful close(1) after the transcript, saw:" >&2
            cat "$work/after" >&2
            failed=1
        fi
    fi
    if ! cmp -s "$work/expected" "$3"; then
        echo "$1: transcript differs from $golden" >&2
        failed=1
    fi
}

# --seccomp-bpf stops the program only at the calls traced: Wine makes tens of
# thousands of other calls, and stopping at each made a run take a minute.
strace -f --seccomp-bpf -e trace=write,close -o "$work/file.trace" "$@" >"$work/file.out"
expect_one_write "file" "$work/file.trace" "$work/file.out"

strace -f --seccomp-bpf -e trace=write,close -o "$work/pipe.trace" "$@" | cat >"$work/pipe.out"
expect_one_write "pipe" "$work/pipe.trace" "$work/pipe.out"

# A run that cannot write its transcript. strace -y names each descriptor's
# file, which finds standard error under Wine too, where it is another
# descriptor of the Wine process.
status=0
strace -f --seccomp-bpf -y -e trace=write -o "$work/failing.trace" "$@" >/dev/full 2>"$work/failing.err" || status=$?
writes=$(grep -cF "<$work/failing.err>, " "$work/failing.trace" || true)
if [[ $status -ne 1 || $writes -ne 1 ]]; then
    echo "failing run: expected exit status 1 and 1 write(2) to standard error, saw status $status and $writes" >&2
    grep -F "<$work/failing.err>, " "$work/failing.trace" >&2 || true
    failed=1
fi

exit "$failed"
