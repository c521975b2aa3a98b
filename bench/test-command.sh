#!/usr/bin/env bash
# Measures what the README's test command costs a developer, on a given set of
# cores: in a new clone of this repository's HEAD (so no build tree of yours is
# touched), the command's wall time
#   1. cold: no build tree, and an empty compiler cache of the clone's own;
#   2. a new build tree, with that cache now filled (what a fresh clone or CI
#      costs once the cache has seen the same files; without ccache, as cold);
#   3. warm: the same tree again after a one-line change to src/employee.cpp.
# The figures are wall times on a machine that may be doing other work: a
# measurement to report, never a test to pass or fail.
#
# usage: bench/test-command.sh [CORES]   (taskset's list; default 0,1: two cores)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cores=${1:-0,1}
command -v taskset >/dev/null || {
    echo "bench/test-command.sh: taskset is needed (Debian package util-linux)" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-local . "$work/clone"
export CCACHE_DIR=$work/ccache
cache=without
command -v ccache >/dev/null && cache=with

measure() { # label
    local started=$SECONDS
    if ! (cd "$work/clone" && taskset -c "$cores" cmake --workflow --preset test) >"$work/log" 2>&1; then
        tail -30 "$work/log"
        echo "bench/test-command.sh: the test command failed ($1)" >&2
        exit 1
    fi
    printf '| %s | %d s |\n' "$1" $((SECONDS - started))
}

printf 'The test command on cores %s (%d of them), %s ccache, at %s:\n\n' \
    "$cores" "$(taskset -c "$cores" nproc)" "$cache" "$(git rev-parse --short HEAD)"
printf '| run | wall time |\n|---|---:|\n'
measure "cold: no build tree, empty compiler cache"
rm -rf "$work/clone/build"
measure "new build tree, compiler cache filled"
echo '// one changed line' >>"$work/clone/src/employee.cpp"
measure "warm: one line of src/employee.cpp changed"
