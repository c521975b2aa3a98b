#!/usr/bin/env bash
# Measures what the README's test command (or another workflow preset) costs
# a developer, on a given set of cores, in new clones of the revisions given (so no build tree of yours is
# touched), in these states:
#   first:    once for each revision, before the rounds: a fresh clone on a
#             machine that has built none, without a compiler cache, and
#             without what the build keeps once per machine (the Wine
#             prefix's template, in its own XDG_CACHE_HOME);
#   cold:     a fresh clone, no build tree, an empty compiler cache; what the
#             build keeps once per machine is there, from the runs before;
#   new tree: a new build tree in the same clone, the compiler cache now
#             filled (what a second clone, or CI, costs once the cache has
#             seen the same files; without ccache, much as cold);
#   warm:     the same tree again after a comment line appended to
#             src/unwinding.cpp, the change a reader makes most.
# Each round measures the other states of every revision once, beside the
# yardstick (bench/yardstick.cpp compiled ten times, one after another, at
# -O2, on the same cores), so that the load of a machine doing other work
# falls alike on all of them; the times are then given as multiples of the
# yardstick's median too; and each run's CPU time, the time that the cores
# given were busy (from /proc/stat), which the load of other work changes
# less than it changes the wall time. The figures are a measurement to
# report, never a test to pass or fail.
#
# usage: bench/test-command.sh [--rounds N] [--keep DIR] [--preset NAME] [CORES [REVISION...]]
#   CORES     taskset's list; default 0,1: two cores
#   REVISION  a commit of this repository; default HEAD. With more than one,
#             each round measures them one after another, to compare them.
#   --rounds  how many rounds (default 3)
#   --preset  the workflow preset measured (default test, the README's test
#             command; dev, say, for the native tests alone)
#   --keep    keeps in DIR, for each run (COMMIT.STATE.ROUND), what shows
#             where its time went: the test command's output (each test's
#             time), the Windows suite's (each of its tests'), and both build
#             trees' .ninja_log (each compile's start and end, in ms)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rounds=3
keep=""
preset='test'
while [[ ${1-} == --rounds || ${1-} == --keep || ${1-} == --preset ]]; do
    case $1 in
        --rounds) rounds=$2 ;;
        --keep) keep=$(realpath "$2") && mkdir -p "$keep" ;;
        --preset) preset=$2 ;;
    esac
    shift 2
done
cores=${1:-0,1}
shift || true
revisions=("$@")
if [[ ${#revisions[@]} -eq 0 ]]; then
    revisions=(HEAD)
fi
command -v taskset >/dev/null || {
    echo "bench/test-command.sh: taskset is needed (Debian package util-linux)" >&2
    exit 1
}
commits=()
for revision in "${revisions[@]}"; do
    commits+=("$(git rev-parse --verify --short "$revision^{commit}")")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run by root, the suite also runs checks as another user (nobody), who must
# read the clones: mktemp makes the directory its owner's alone.
chmod a+rx "$work"
cache=without
command -v ccache >/dev/null && cache=with
results=$work/results # lines: commit state round wall configure build test suite cpu status
: >"$results"
yardsticks=()

now() { echo "$EPOCHREALTIME"; }
elapsed() { # FROM TO
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'
}
# The time the cores given (taskset's list) have been busy, in clock ticks:
# their user, nice, system, irq and softirq time in /proc/stat.
busy() {
    awk -v list="$cores" '
        BEGIN {
            for (i = split(list, parts, ","); i > 0; i--) {
                last = split(parts[i], range, "-") > 1 ? range[2] : range[1]
                for (core = range[1]; core <= last; core++) wanted["cpu" core]
            }
        }
        $1 in wanted { total += $2 + $3 + $4 + $7 + $8 }
        END { print total }' /proc/stat
}

yardstick() {
    local started
    started=$(now)
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        taskset -c "$cores" c++ -O2 -c -o "$work/yardstick.o" bench/yardstick.cpp
    done
    yardsticks+=("$(elapsed "$started" "$(now)")")
    echo "bench/test-command.sh: yardstick ${yardsticks[-1]} s" >&2
}

# Runs the test command in CLONE, its caches in CACHES, and records its
# times: the whole, and each step of the workflow (read from the moment its
# first line appears), and the nested Windows suite's test time.
measure() { # COMMIT STATE ROUND CLONE CACHES
    local commit=$1 state=$2 round=$3 clone=$4 caches=$5
    local log=$work/log started configure="" build="" status=passed line suite ticks
    started=$(now)
    ticks=$(busy)
    while IFS= read -r line; do
        case $line in
            "Executing workflow step 2 of 3:"*) configure=$(now) ;;
            "Executing workflow step 3 of 3:"*) build=$(now) ;;
        esac
        printf '%s\n' "$line"
    done < <(cd "$clone" && CCACHE_DIR=$caches/ccache XDG_CACHE_HOME=$caches/machine \
        taskset -c "$cores" cmake --workflow --preset "$preset" 2>&1 || echo "bench: the test command failed") >"$log"
    local ended
    ended=$(now)
    ticks=$(($(busy) - ticks))
    if [[ -n $keep ]]; then
        local name=$keep/$commit.$state.$round
        cp "$log" "$name.log"
        cp "$clone/build/windows-i686.suite.log" "$name.suite.log" 2>/dev/null || true
        cp "$clone/build/$preset/.ninja_log" "$name.$preset.ninja_log" 2>/dev/null || true
        cp "$clone/build/windows-i686/.ninja_log" "$name.windows-i686.ninja_log" 2>/dev/null || true
    fi
    if grep -q '^bench: the test command failed' "$log"; then
        status=FAILED
        kept=$(mktemp "${TMPDIR:-/tmp}/test-command.$commit.$state.$round.XXXXXX.log")
        cp "$log" "$kept"
        echo "bench/test-command.sh: the test command failed ($commit, $state, round $round); its output: $kept" >&2
    fi
    # (A failed step ends the workflow: the steps after it have no time.)
    suite=$(sed -n 's/.*Test *#[0-9]*: windows\.i686-suite \.* *[A-Za-z*]* *\([0-9.]*\) sec$/\1/p' "$log")
    [[ -n $configure ]] || configure=$ended
    [[ -n $build ]] || build=$ended
    printf '%s %s %s %s %s %s %s %s %s %s\n' "$commit" "$state" "$round" "$(elapsed "$started" "$ended")" \
        "$(elapsed "$started" "$configure")" "$(elapsed "$configure" "$build")" "$(elapsed "$build" "$ended")" \
        "${suite:--}" "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')" \
        "$status" >>"$results"
    echo "bench/test-command.sh: $(tail -1 "$results")" >&2 # progress
}

fresh_clone() { # COMMIT: a new clone of it, and an empty compiler cache
    local dir=$work/$1
    rm -rf "$dir/clone" "$dir/caches/ccache"
    mkdir -p "$dir/caches/machine"
    git clone --quiet --no-local . "$dir/clone"
    git -C "$dir/clone" checkout --quiet --detach "$1"
}
yardstick
for commit in "${commits[@]}"; do
    fresh_clone "$commit"
    measure "$commit" first 0 "$work/$commit/clone" "$work/$commit/caches"
done
for ((round = 1; round <= rounds; round++)); do
    yardstick
    for commit in "${commits[@]}"; do
        dir=$work/$commit
        fresh_clone "$commit"
        measure "$commit" cold "$round" "$dir/clone" "$dir/caches"
        rm -rf "$dir/clone/build"
        measure "$commit" new-tree "$round" "$dir/clone" "$dir/caches"
        echo '// one changed line' >>"$dir/clone/src/unwinding.cpp"
        measure "$commit" warm "$round" "$dir/clone" "$dir/caches"
    done
done
yardstick

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
yard=$(printf '%s\n' "${yardsticks[@]}" | median)
printf 'The workflow preset %s on cores %s (%d of them), %s ccache, %d rounds, at %s.\n' \
    "$preset" "$cores" "$(taskset -c "$cores" nproc)" "$cache" "$rounds" "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'Yardstick (bench/yardstick.cpp, 10 compiles at -O2): %s s (median %s s).\n\n' "${yardsticks[*]}" "$yard"

printf '| revision | state | runs (s) | median | × yardstick | CPU, median (core-s) |\n|---|---|---|---:|---:|---:|\n'
for commit in "${commits[@]}"; do
    for state in first cold new-tree warm; do
        runs=$(awk -v c="$commit" -v s="$state" '$1 == c && $2 == s { printf "%s%s", sep, $4; sep = ", " }' "$results")
        middle=$(awk -v c="$commit" -v s="$state" '$1 == c && $2 == s { print $4 }' "$results" | median)
        cpu=$(awk -v c="$commit" -v s="$state" '$1 == c && $2 == s { print $9 }' "$results" | median)
        printf '| %s | %s | %s | %s s | %s | %s |\n' "$commit" "${state/-/ }" "$runs" "$middle" \
            "$(awk -v a="$middle" -v b="$yard" 'BEGIN { printf "%.2f", a / b }')" "$cpu"
    done
done

printf '\nEach run, step by step (s; the Windows suite is one test of the test step):\n\n'
printf '| round | revision | state | wall | configure | build | test | of it windows.i686-suite | CPU (core-s) | status |\n'
printf '|---:|---|---|---:|---:|---:|---:|---:|---:|---|\n'
awk '{ sub("-", " ", $2); printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", $3, $1, $2, $4, $5, $6, $7, $8, $9, $10 }' "$results"
if grep -q FAILED "$results"; then
    exit 1
fi
