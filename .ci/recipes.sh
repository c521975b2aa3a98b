#!/usr/bin/env bash
# Follows HACKING.md's recipe "Reword a line of the transcript" for real, in
# a scratch copy of the tree, and checks that its lists are exactly right.
# For each rewording below, the recipe has a table: a file to change, and the
# test that fails while that file still has the old words. The check:
#
#   1. the old words replaced by the new ones in exactly the listed files:
#      no file of the tree still has the old words, and every test passes;
#   2. each listed file in turn put back as it was: its named test fails.
#
# So a list that is short fails step 1 (a file still has the old words, or a
# test fails), and a list that names a file no test needs, or a test that
# does not fail without its file, fails step 2.
#
# usage: .ci/recipes.sh [BUILD_DIR]   (by default build/recipes)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project=$PWD
work=$(realpath -m "${1:-build/recipes}")
jobs=$(nproc)

# caption in the recipe   old words   new words
rewordings=(
    "The closing note|Notice how the objects are destroyed|Look how the objects are destroyed"
    "A creation line|Created an employee named |Made an employee named "
)

fail() {
    echo "recipes: $*" >&2
    exit 1
}

# The rows of the table that follows **CAPTION** in the recipe's section, as
# "FILE TEST" lines.
recipe_rows() { # caption
    awk -v caption="**$1**" '
        /^### / { inside = ($0 == "### Reword a line of the transcript") }
        inside && $0 == caption { table = 1; next }
        table && /^\|/ { rows = 1 }
        table && rows && !/^\|/ { exit }
        table && /^\| *`/ {
            split($0, cell, "|")
            file = cell[2]; test = cell[3]
            gsub(/[ `]/, "", file); gsub(/[ `]/, "", test)
            print file, test
        }
    ' HACKING.md
}

rm -rf "$work"
mkdir -p "$work/tree"
git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
    xargs -0 tar -cf - --no-recursion | tar -xf - -C "$work/tree"

cd "$work/tree"
cmake --preset test -B "$work/build" -DUNWINDING_WINDOWS_SUITE=OFF >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "the scratch copy does not configure"; }

for rewording in "${rewordings[@]}"; do
    IFS='|' read -r caption old new <<<"$rewording"
    mapfile -t rows < <(recipe_rows "$caption")
    ((${#rows[@]})) || fail "HACKING.md's recipe has no table under **$caption**"
    echo "recipes: $caption: ${#rows[@]} files"
    files=()
    for row in "${rows[@]}"; do
        read -r file test <<<"$row"
        [[ -f $file ]] || fail "$caption: the recipe names $file, which does not exist"
        grep -qF -- "$old" "$file" || fail "$caption: the recipe names $file, which does not have the words"
        files+=("$file")
        cp -- "$file" "$work/$(tr / _ <<<"$file").old"
    done
    # 1. Every listed file changed.
    for file in "${files[@]}"; do
        OLD=$old NEW=$new perl -0pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' "$file"
    done
    # (This script has the old words too, as the rewording's own.)
    if stale=$(grep -rlF -- "$old" . | grep -vx ./.ci/recipes.sh | sort) && [[ -n $stale ]]; then
        fail "$caption: files the recipe does not name still have the old words:"$'\n'"$stale"
    fi
    cmake --build "$work/build" -j "$jobs" >"$work/build.log" || { cat "$work/build.log"; fail "$caption: the build fails"; }
    ctest --test-dir "$work/build" -j "$jobs" --output-on-failure --no-tests=error >"$work/ctest.log" ||
        { cat "$work/ctest.log"; fail "$caption: with every listed file changed, tests fail"; }
    # 2. Each one left out.
    for row in "${rows[@]}"; do
        read -r file test <<<"$row"
        changed=$work/changed
        cp -- "$file" "$changed"
        cp -- "$work/$(tr / _ <<<"$file").old" "$file"
        cmake --build "$work/build" -j "$jobs" >"$work/build.log" || true
        if ctest --test-dir "$work/build" -R "^${test//./\\.}\$" --no-tests=error >"$work/one.log" 2>&1; then
            cat "$work/one.log"
            fail "$caption: with $file left out, $test still passes"
        fi
        grep -q 'No tests were found' "$work/one.log" && fail "$caption: there is no test $test"
        echo "recipes: $caption: without $file, $test fails"
        cp -- "$changed" "$file"
    done
    # Back to the tree as it was, for the next rewording.
    for file in "${files[@]}"; do
        cp -- "$work/$(tr / _ <<<"$file").old" "$file"
    done
done
echo "recipes: the rewording recipe's lists are exact"
