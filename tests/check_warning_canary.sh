#!/usr/bin/env bash
# Checks that a build tree makes warnings errors, and that it asks for every
# warning of the project's list: its target warning-canary (warning_canary.cpp)
# must fail to compile, stopped by each warning that the file's comments name
# ("draws: NAME [CLANG_NAME]", and "g++ draws: NAME" for g++ alone).
#
# usage: check_warning_canary.sh BUILD CANARY
#   BUILD   a configured build tree with tests
#   CANARY  tests/warning_canary.cpp
set -euo pipefail

build=$1 canary=$2

compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
case $compiler in
GNU) column=1 ;;
Clang) column=2 ;;
*)
    echo "check_warning_canary.sh: no names for the warnings of compiler '$compiler'" >&2
    exit 1
    ;;
esac
# One name a line: g++'s, or clang++'s where the brackets give one.
mapfile -t expected < <(awk -v column="$column" -v gnu="$([[ $compiler == GNU ]] && echo 1)" '
    /^\/\/ draws: / || (gnu && /^\/\/ g\+\+ draws: /) {
        sub(/^.*draws: /, "")
        name = $1
        if (column == 2 && $2 ~ /^\[.*\]$/)
            name = substr($2, 2, length($2) - 2)
        if (!seen[name]++)
            print name
    }' "$canary")
if ((${#expected[@]} == 0)); then
    echo "$canary names no warning" >&2
    exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if cmake --build "$build" --target warning-canary >"$log" 2>&1; then
    echo "$build: warning-canary compiled; warnings are not errors there" >&2
    exit 1
fi
failed=0
for name in "${expected[@]}"; do
    # g++ says [-Werror=NAME] (or NAME= for a warning with levels), clang++ [-Werror,-WNAME].
    if ! grep -qE -- "\[-Werror(=|,-W)$name=?\]" "$log"; then
        echo "$build: -W$name did not stop the canary's compile" >&2
        failed=1
    fi
done
if ((failed)); then
    echo "(what the compile said:)" >&2
    cat "$log" >&2
    exit 1
fi
echo "ok: $build: warning-canary stopped by each of ${#expected[@]} warnings (${expected[*]})"
