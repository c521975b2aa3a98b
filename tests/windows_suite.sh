#!/usr/bin/env bash
# Builds the program and its tests for 32-bit Windows and runs them under Wine,
# or reports the suite as skipped, with the reason, where the tools are missing.
#
# usage: windows_suite.sh SOURCE_DIR BINARY_DIR
set -euo pipefail

source_dir=$1 binary_dir=$2
for needed in i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix wine:wine; do
    if ! command -v "${needed%%:*}" >/dev/null; then
        echo "skipped: ${needed%%:*} is not installed (Debian package ${needed#*:})"
        exit 77
    fi
done

cd "$source_dir"
cmake --preset windows-i686 -B "$binary_dir"
cmake --build "$binary_dir"
ctest --test-dir "$binary_dir" --output-on-failure --no-tests=error -j "$(nproc)"
