#!/usr/bin/env bash
# Checks that a Windows program killed by a Unix signal fails under the
# launcher as it would on its own: the file-size limit lets the transcript's
# first 100 bytes into the file, and the program's next write gets SIGXFSZ.
#
# usage: wine_signal.sh GOLDEN COMMAND...
#   GOLDEN   the hand-written transcript, with LF line ends
#   COMMAND  the launcher, then the program
#
# The Wine server must be running already, started outside the limit (the
# test run's Wine session): started under it, by the program's loader, it
# would be killed itself as soon as it wrote the prefix's files.
set -euo pipefail

golden=$1
shift
limit=100

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed 's/$/\r/' "$golden" | head -c "$limit" >"$work/expected"

status=0
prlimit --fsize="$limit" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
expected_status=$((128 + $(kill -l XFSZ)))

failed=0
if [[ $status -ne $expected_status ]]; then
    echo "exit status: expected $expected_status (killed by SIGXFSZ), got $status" >&2
    failed=1
fi
if ! cmp -s "$work/expected" "$work/stdout"; then
    echo "standard output: expected the transcript's first $limit bytes, got $(wc -c <"$work/stdout"):" >&2
    od -An -c "$work/stdout" >&2
    failed=1
fi
if ((failed)) && [[ -s $work/stderr ]]; then
    echo "standard error:" >&2
    cat "$work/stderr" >&2
fi

# Without the limit the same run succeeds, so the limit is what killed it.
status=0
"$@" >/dev/null 2>"$work/stderr" || status=$?
if [[ $status -ne 0 ]]; then
    echo "the run without a limit failed with status $status:" >&2
    cat "$work/stderr" >&2
    failed=1
fi
exit "$failed"
