#!/usr/bin/env bash
# Measures the release program against the floor: a C program, hardened the
# same way, that writes the same transcript with one write(2). Reports the
# instructions of a whole run (callgrind, deterministic: the headline figure),
# wall time (hyperfine), peak resident memory, file size and write(2) calls,
# with ratios, and the instructions of the clang++/libc++ build.
#
# Every build comes from CMake, with the project's own flags, and every
# program runs in one fixed, empty environment from a path of the same
# length, so that the figures depend only on the binaries: glibc reads each
# environment variable at start-up, and the path is part of what it copies.
#
# usage: bench/run.sh [--quick] [--explore]
#   --quick    few timed runs: a smoke run that checks the benchmark works
#   --explore  also build the program with each start-up choice added in
#              turn, and report what each one changes
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

runs=300 warmup=30 explore=0
for argument in "$@"; do
    case $argument in
    --quick) runs=10 warmup=2 ;;
    --explore) explore=1 ;;
    *)
        echo "usage: bench/run.sh [--quick] [--explore]" >&2
        exit 2
        ;;
    esac
done

fail() {
    echo "bench/run.sh: $*" >&2
    exit 1
}
for tool in valgrind hyperfine strace /usr/bin/time cmake ninja clang++; do
    command -v "$tool" >/dev/null || fail "$tool is needed (.ci/run installs it)"
done

out=$PWD/build/bench
mkdir -p "$out/run"
golden=tests/transcript.txt

# Configures and builds the release program with extra cache settings, in
# build/bench/NAME, and prints the program's path.
build() { # name, cmake options...
    local name=$1 dir=$out/$1
    shift
    if ! { cmake --preset release -B "$dir" --fresh -DUNWINDING_BUILD_BENCHMARK=ON "$@" >"$dir.log" 2>&1 &&
        cmake --build "$dir" >>"$dir.log" 2>&1; }; then
        cat "$dir.log" >&2
        fail "building $name failed"
    fi
}

# Copies a program to build/bench/run/SLOT, where every slot's name has two
# characters: every path that is measured then has the same length.
stage() { # slot, binary; prints the staged path
    [[ ${#1} -eq 2 ]] || fail "slot names have two characters: '$1'"
    cp "$2" "$out/run/$1"
    "$out/run/$1" | cmp -s - "$golden" || fail "$2 does not print $golden exactly"
    echo "$out/run/$1"
}

# Runs a command in the fixed, empty environment.
clean() { env -i "$@"; }

number() { # what, value: the value, if it is a number
    [[ $2 =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail "$1: not a number: '$2'"
    echo "$2"
}

instructions() {
    local log
    log=$(clean "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null) ||
        fail "callgrind failed on $1"
    number "instructions of $1" "$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$log")"
}

peak_rss_kib() { # the median of 21 runs
    local samples
    samples=$(for _ in $(seq 21); do
        clean /usr/bin/time -f '%M' "$1" 2>&1 >/dev/null
    done | sort -n) || fail "/usr/bin/time failed on $1"
    number "peak resident memory of $1" "$(sed -n 11p <<<"$samples")"
}

file_size() { number "size of $1" "$(stat -c %s "$1")"; }

stdout_writes() {
    clean "$(command -v strace)" -f -e trace=write -o "$out/writes.trace" "$1" >"$out/writes.out" ||
        fail "strace failed on $1"
    number "writes of $1" "$(grep -Ec '^[0-9]+ +write\(1,' "$out/writes.trace" || true)"
}

ratio() { number "ratio of $1 to $2" "$(awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"; }

echo "building the release program, the C baseline and the clang++/libc++ program..." >&2
build release
build libcxx -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_FLAGS=-stdlib=libc++
program=$(stage p0 "$out/release/src/unwinding-demo")
baseline=$(stage b0 "$out/release/bench/baseline")
libcxx=$(stage c0 "$out/libcxx/src/unwinding-demo")

echo "timing ($runs runs each)..." >&2
clean "$(command -v hyperfine)" -N --warmup "$warmup" --runs "$runs" --export-csv "$out/hyperfine.csv" \
    --command-name program "$program" --command-name baseline "$baseline" >"$out/hyperfine.txt" ||
    fail "hyperfine failed"
timing() { # command name, column: milliseconds
    number "$1 $2 time" "$(awk -F, -v name="$1" -v column="$2" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == column) at = i }
        NR > 1 && $1 == name { printf "%.3f", $at * 1000 }' "$out/hyperfine.csv")"
}
program_ms=$(timing program mean)
program_sd=$(timing program stddev)
baseline_ms=$(timing baseline mean)
baseline_sd=$(timing baseline stddev)

echo "counting instructions, memory and writes..." >&2
program_ir=$(instructions "$program")
baseline_ir=$(instructions "$baseline")
libcxx_ir=$(instructions "$libcxx")
program_rss=$(peak_rss_kib "$program")
baseline_rss=$(peak_rss_kib "$baseline")
program_size=$(file_size "$program")
baseline_size=$(file_size "$baseline")
program_writes=$(stdout_writes "$program")
baseline_writes=$(stdout_writes "$baseline")
# (Worked out here, not inside the table: a failure there would go unseen.)
ir_ratio=$(ratio "$program_ir" "$baseline_ir")
ms_ratio=$(ratio "$program_ms" "$baseline_ms")
rss_ratio=$(ratio "$program_rss" "$baseline_rss")
size_ratio=$(ratio "$program_size" "$baseline_size")
libcxx_ratio=$(ratio "$libcxx_ir" "$baseline_ir")

cat <<TABLE

Measured $(date -u +%Y-%m-%d) on $(uname -srm), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1).

| measure | unwinding-demo | C baseline | ratio |
|---|---:|---:|---:|
| instructions, whole run (callgrind) | $program_ir | $baseline_ir | $ir_ratio |
| wall time, mean ± σ of $runs runs (hyperfine) | $program_ms ± $program_sd ms | $baseline_ms ± $baseline_sd ms | $ms_ratio |
| peak resident memory, median of 21 runs | $program_rss KiB | $baseline_rss KiB | $rss_ratio |
| file size | $program_size B | $baseline_size B | $size_ratio |
| write(2) calls to standard output | $program_writes | $baseline_writes | |
| instructions, clang++ with libc++ | $libcxx_ir | $baseline_ir | $libcxx_ratio |
TABLE

if ((explore)); then
    # Each kept row adds one choice to the row above it, in the order that
    # cmake/lean-startup.cmake makes them (its default, as the release build's
    # cache holds it), and the last kept row is the release build; each row
    # not kept adds one choice to the release build. Instructions are
    # deterministic, so one run of each is enough.
    kept=$(sed -n 's/^UNWINDING_LEAN_STARTUP:STRING=//p' "$out/release/CMakeCache.txt")
    [[ -n $kept ]] || fail "the release build's cache has no UNWINDING_LEAN_STARTUP"
    declare -A label=(
        [as-needed]="+ --as-needed"
        [static-runtime]="+ static C++ runtime and libgcc"
        [gc-sections]="+ section garbage collection"
        [pack-relative-relocs]="+ packed relative relocations"
    )
    steps=(
        "plain Release build (-O3), not hardened|-DUNWINDING_HARDEN=OFF -DUNWINDING_LEAN_STARTUP="
        "+ hardening|-DUNWINDING_LEAN_STARTUP="
    )
    chosen=""
    IFS=';' read -r -a choices <<<"$kept"
    for choice in "${choices[@]}"; do
        [[ -n ${label[$choice]:-} ]] || fail "no label for the start-up choice '$choice'"
        chosen+="${chosen:+;}$choice"
        steps+=("${label[$choice]}|-DUNWINDING_LEAN_STARTUP=$chosen")
    done
    last=$((${#steps[@]} - 1))
    steps[last]="${steps[last]%%|*} (the release build)|${steps[last]#*|}"
    steps+=(
        "release + -fno-plt (not kept)|-DUNWINDING_BENCH_NO_PLT=ON"
        "release + -fvisibility=hidden (not kept)|-DCMAKE_CXX_FLAGS=-fvisibility=hidden"
    )
    echo
    echo "| build | instructions | ratio to baseline | peak RSS | file size |"
    echo "|---|---:|---:|---:|---:|"
    for index in "${!steps[@]}"; do
        IFS='|' read -r label options <<<"${steps[index]}"
        read -r -a extra <<<"$options"
        build "variant-$index" "${extra[@]}"
        variant=$(stage "v$index" "$out/variant-$index/src/unwinding-demo")
        ir=$(instructions "$variant")
        variant_ratio=$(ratio "$ir" "$baseline_ir")
        rss=$(peak_rss_kib "$variant")
        size=$(file_size "$variant")
        echo "| $label | $ir | $variant_ratio | $rss KiB | $size B |"
    done
fi
