#!/usr/bin/env bash
# GoogleTest's per-machine entries (cmake/googletest-cache.cmake) are used
# only while they were built for the same key and every file they list is as
# it was. A hand-made entry must pass; each way an entry goes bad, planted in
# a copy of it, must be refused.
#
# usage: check_googletest_cache.sh CMAKE SOURCE
set -euo pipefail

cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

good=$work/good
mkdir -p "$good/lib/cmake/GTest" "$work/include"
printf 'gtest objects\n' >"$good/lib/libgtest.a"
printf 'gtest_main objects\n' >"$good/lib/libgtest_main.a"
printf 'add_library(GTest::gtest STATIC IMPORTED)\n' >"$good/lib/cmake/GTest/GTestTargets.cmake"
printf '#pragma once\n' >"$work/include/header.h"
printf 'the compiler, its flags, the sources\n' >"$good/key.txt"
printf 'the compiler, its flags, the sources\n' >"$work/key"
# "HASH PATH" lines: what was installed relative to the entry, what the build
# read by its absolute path.
(cd "$good" && sha256sum lib/libgtest.a lib/libgtest_main.a lib/cmake/GTest/GTestTargets.cmake) |
    sed 's/  / /' >"$good/files.sha256"
sha256sum "$work/include/header.h" | sed 's/  / /' >"$good/inputs.sha256"

cat >"$work/valid.cmake" <<EOF
include("$source/cmake/googletest-cache.cmake")
file(READ "$work/key" key)
unwinding_googletest_valid("\${ENTRY}" "\${key}" valid)
message("\${valid}")
EOF
valid() { # ENTRY: ON or OFF
    "$cmake" -DENTRY="$1" -P "$work/valid.cmake" 2>&1
}

failures=0
if [[ $(valid "$good") != ON ]]; then
    echo "the untouched entry was refused: $(valid "$good")"
    failures=1
fi

# Each case: what is planted in a copy of the good entry (run in it).
cases=(
    "library cut short|truncate -s 3 lib/libgtest.a"
    "library changed, same size|printf 'Gtest objects\n' >lib/libgtest.a"
    "a header the build read changed|printf '#pragma once \n' >'$work/include/header.h'"
    "a header the build read gone|mv '$work/include/header.h' '$work/include/gone.h'"
    "built for another key|printf 'another compiler\n' >key.txt"
    "key cut short|truncate -s 10 key.txt"
    "no key|rm key.txt"
    "no list of what was read|rm inputs.sha256"
    "list of what was read emptied|: >inputs.sha256"
    "list of what was installed lacks the library|sed -i '/ lib\/libgtest.a$/d' files.sha256"
    "list of what was installed lacks the targets file|sed -i '/GTestTargets/d' files.sha256"
    "a line that is no hash and path|printf 'not a line\n' >>files.sha256"
    "the targets file gone|rm lib/cmake/GTest/GTestTargets.cmake"
)
for case in "${cases[@]}"; do
    name=${case%%|*} plant=${case#*|}
    rm -rf "$work/bad"
    cp -a "$good" "$work/bad"
    cp -a "$work/include" "$work/include.kept"
    (cd "$work/bad" && eval "$plant")
    answer=$(valid "$work/bad")
    rm -rf "$work/include"
    mv "$work/include.kept" "$work/include"
    if [[ $answer != OFF ]]; then
        echo "not refused: $name (the check said $answer)"
        failures=1
    fi
done
if ((failures)); then
    exit 1
fi
echo "the good entry was used, and each of ${#cases[@]} bad ones refused"
