#!/usr/bin/env bash
# Checks that configuring a cross build whose compiler is not installed stops
# with one error, the toolchain file's, which names the package to install,
# and no errors of CMake's own after it.
#
# usage: check_missing_compiler.sh CMAKE GENERATOR SOURCE_DIR WORK_DIR
set -euo pipefail

cmake=$1 generator=$2 source_dir=$3 work=$4
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
mkdir -p "$work"

# toolchain file  its parameter, naming a compiler that no package brings       the message
cases=(
    "linux-cross -DUNWINDING_TARGET_TRIPLE=nowhere-linux-gnu nowhere-linux-gnu-g++ is not installed (Debian/Ubuntu package g++-nowhere-linux-gnu)"
    "mingw-w64   -DUNWINDING_WINDOWS_PROCESSOR=no_where      no_where-w64-mingw32-g++-posix is not installed (Debian/Ubuntu package g++-mingw-w64-no-where-posix)"
)
for entry in "${cases[@]}"; do
    read -r toolchain parameter message <<<"$entry"
    failed_before=$failed status=0
    "$cmake" -G "$generator" -S "$source_dir" -B "$work/$toolchain" --fresh \
        -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$toolchain.cmake" "$parameter" >"$work/$toolchain.log" 2>&1 ||
        status=$?
    # CMake wraps long messages: compare the words, not the lines.
    words=$(tr -s ' \n' '  ' <"$work/$toolchain.log")
    check "$toolchain: configuring fails" test "$status" -ne 0
    check "$toolchain: the message names the package" grep -qF "$message" <<<"$words"
    check "$toolchain: it is the only error" test "$(grep -c 'CMake Error' "$work/$toolchain.log")" -eq 1
    if ((failed != failed_before)); then
        cat "$work/$toolchain.log" >&2
    fi
done
exit "$failed"
