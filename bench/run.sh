#!/usr/bin/env bash
# Measures the release program against the floor: a hardened C program that
# writes the same transcript with one write(2). Reports instructions for a
# whole run (callgrind, deterministic: the headline figure), wall time
# (hyperfine), peak resident memory, file size and write(2) calls, with ratios.
#
# usage: bench/run.sh [--quick] [--explore]
#   --quick    few timed runs: a smoke run that checks the benchmark works
#   --explore  also build the program with each link and build choice added
#              in turn, and report what each one changes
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

for tool in valgrind hyperfine strace /usr/bin/time python3 cc; do
    command -v "$tool" >/dev/null || {
        echo "bench/run.sh: $tool is needed (.ci/run installs it)" >&2
        exit 1
    }
done

out=build/bench
mkdir -p "$out"
golden=tests/transcript.txt

# The hardening of the release build: PIE, stack protector, fortified libc,
# full RELRO with immediate binding, non-executable stack.
hardening=(-O2 -fPIE -pie -fstack-protector-strong -D_FORTIFY_SOURCE=2
    -Wl,-z,relro,-z,now -Wl,-z,noexecstack)

echo "building the release program and the C baseline..." >&2
cmake --workflow --preset release >"$out/build.log" 2>&1 || {
    cat "$out/build.log" >&2
    exit 1
}
program=build/release/src/unwinding-demo
cc "${hardening[@]}" bench/baseline.c -o "$out/baseline"
baseline=$out/baseline

for binary in "$program" "$baseline"; do
    "$binary" | cmp -s - "$golden" || {
        echo "bench/run.sh: $binary does not print $golden exactly" >&2
        exit 1
    }
done

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

peak_rss_kib() { # the median of 21 runs
    for _ in $(seq 21); do
        /usr/bin/time -f '%M' "$1" 2>&1 >/dev/null
    done | sort -n | sed -n 11p
}

stdout_writes() {
    strace -f -e trace=write -o "$out/writes.trace" "$1" >"$out/writes.out"
    grep -Ec '^[0-9]+ +write\(1,' "$out/writes.trace" || true
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "timing ($runs runs each)..." >&2
hyperfine -N --warmup "$warmup" --runs "$runs" --export-json "$out/hyperfine.json" \
    --command-name program "$program" --command-name baseline "$baseline" >"$out/hyperfine.txt"
read -r program_ms program_sd baseline_ms baseline_sd < <(python3 - "$out/hyperfine.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(*(f"{results[n][k] * 1000:.3f}" for n in ("program", "baseline") for k in ("mean", "stddev")))
PY
)

echo "counting instructions, memory and writes..." >&2
program_ir=$(instructions "$program") baseline_ir=$(instructions "$baseline")
program_rss=$(peak_rss_kib "$program") baseline_rss=$(peak_rss_kib "$baseline")
program_size=$(stat -c %s "$program") baseline_size=$(stat -c %s "$baseline")
program_writes=$(stdout_writes "$program") baseline_writes=$(stdout_writes "$baseline")

cat <<TABLE

Measured $(date -u +%Y-%m-%d) on $(uname -srm), $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1).

| measure | unwinding-demo | C baseline | ratio |
|---|---:|---:|---:|
| instructions, whole run (callgrind) | $program_ir | $baseline_ir | $(ratio "$program_ir" "$baseline_ir") |
| wall time, mean ± σ of $runs runs (hyperfine) | $program_ms ± $program_sd ms | $baseline_ms ± $baseline_sd ms | $(ratio "$program_ms" "$baseline_ms") |
| peak resident memory, median of 21 runs | $program_rss KiB | $baseline_rss KiB | $(ratio "$program_rss" "$baseline_rss") |
| file size | $program_size B | $baseline_size B | $(ratio "$program_size" "$baseline_size") |
| write(2) calls to standard output | $program_writes | $baseline_writes | |
TABLE

if ((explore)); then
    # Each row adds one choice to the row above it; instructions are the
    # deterministic measure, so one run of each is enough.
    sources=(src/employee.cpp src/unwinding.cpp src/output_check.cpp src/main.cpp)
    steps=(
        "plain g++ -O2|-O2"
        "+ hardening|${hardening[*]}"
        "+ static libstdc++ and libgcc|-static-libstdc++ -static-libgcc -Wl,--export-dynamic-symbol=_ZN9__gnu_cxx9__freeresEv"
        "+ section garbage collection|-ffunction-sections -fdata-sections -Wl,--gc-sections"
        "+ packed relative relocations|-Wl,-z,pack-relative-relocs"
        "+ -fno-plt|-fno-plt"
        "+ -fvisibility=hidden (not kept)|-fvisibility=hidden"
    )
    echo
    echo "| build | instructions | ratio to baseline | peak RSS | file size |"
    echo "|---|---:|---:|---:|---:|"
    flags=()
    for step in "${steps[@]}"; do
        label=${step%%|*}
        read -r -a added <<<"${step#*|}"
        flags+=("${added[@]}")
        g++ -std=c++17 "${flags[@]}" "${sources[@]}" -o "$out/variant"
        ir=$(instructions "$out/variant")
        echo "| $label | $ir | $(ratio "$ir" "$baseline_ir") | $(peak_rss_kib "$out/variant") KiB | $(stat -c %s "$out/variant") B |"
    done
fi
