#!/usr/bin/env bash
# The flag checks on targets that lack a feature. GCC for hppa and alpha has
# no stack protector, yet takes -fstack-protector-strong with only a warning;
# the check must see that warning, or every compile fails under warnings as
# errors. Their ld ignores -z pack-relative-relocs, with a warning too, which
# only the linker's own --fatal-warnings turns into the check's failure; kept,
# the flag would put that warning into every link, which warnings as errors do
# not stop. Each target is configured and built with warnings as errors through
# the Linux cross toolchain file (they have no preset), must come out without
# the stack protector, and runs its whole suite under qemu-user, the golden
# transcript included.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=${JOBS:-$(nproc)}

# triple            emulator
targets=(
    "hppa-linux-gnu  qemu-hppa"
    "alpha-linux-gnu qemu-alpha"
)
for entry in "${targets[@]}"; do
    read -r triple qemu <<<"$entry"
    dir=build/flag-checks/$triple
    mkdir -p "$dir"
    echo "== $triple"
    command -v "$qemu" >/dev/null || { echo "$qemu is not installed (Debian/Ubuntu package qemu-user)" >&2; exit 1; }

    cmake -G Ninja -S . -B "$dir" --fresh -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-cross.cmake" \
        -DUNWINDING_TARGET_TRIPLE="$triple" -DUNWINDING_QEMU="$qemu" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DFETCHCONTENT_SOURCE_DIR_GOOGLETEST=/usr/src/googletest >"$dir.log" 2>&1 ||
        { cat "$dir.log"; exit 1; }
    for check in UNWINDING_HAVE_STACK_PROTECTOR UNWINDING_HAVE_PACK_RELATIVE_RELOCS; do
        if ! grep -q "$check - Failed" "$dir.log"; then
            grep "$check" "$dir.log" >&2
            echo "$triple: the check $check did not fail" >&2
            exit 1
        fi
    done
    cmake --build "$dir" -j "$jobs"

    demo=$dir/src/unwinding-demo
    if readelf --dyn-syms -W "$demo" | grep -q __stack_chk_fail; then
        echo "$triple: the program uses a stack protector this target does not have" >&2
        exit 1
    fi
    bash tests/run_demo.sh plain tests/transcript.txt lf unwinding-demo "$qemu" -L "/usr/$triple" "$demo"
    echo "$triple: the demo prints the golden transcript under $qemu"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
done
