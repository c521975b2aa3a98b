#!/usr/bin/env bash
# Runs a Windows target's workflow preset, configure, build and test, so that
# every setting is the preset's own. It builds in the preset's build tree, and
# a later run reuses what that tree holds: the built GoogleTest, the Wine
# prefix, and its configure, where nothing the configure reads has changed
# since it ran.
#
# usage: windows_suite.sh PRESET SOURCE
set -euo pipefail

preset=$1 source=$2
cd "$source" # where CMake reads the presets

# What the workflow printed is kept beside the preset's build tree, where CI
# reads its configure's and build's warnings.
mkdir -p build
log=build/$preset.suite.log
tree=build/$preset # the presets' binaryDir
configured=$tree/.suite-configure.log

# What the configure reads that the build does not see: a file that CMake
# read changed, the build runs CMake again itself (Ninja's build.ninja
# rule), but not for the presets, CMake's own version, the environment the
# configure reads, or the GoogleTest entry whose libraries the tests link
# (the configure checks it, and builds it again where it has gone bad).
inputs() {
    cmake --version
    cat CMakePresets.json cmake/presets/*.json
    [[ ! -e CMakeUserPresets.json ]] || cat CMakeUserPresets.json
    local name
    for name in PATH HOME XDG_CACHE_HOME CC CXX CFLAGS CXXFLAGS LDFLAGS CMAKE_PREFIX_PATH UNWINDING_EXPECTED_SKIPS; do
        if [[ -v $name ]]; then echo "$name=${!name}"; else echo "$name unset"; fi
    done
    local entry
    grep -o '[^ ]*/googletest-[0-9a-f]*/' "$tree/build.ninja" | sort -u | while IFS= read -r entry; do
        [[ $entry == /* ]] || entry=$tree/$entry # (build.ninja names what is in the tree from the tree)
        find "$entry" -printf '%p %s %T@ %m %U\n' | LC_ALL=C sort
    done
}
# The configure may be left out where the tree's last one, which this script
# ran, read the same and found every tool: a tool missing, it runs again, in
# case the tool has been installed since.
configure_needed() {
    [[ -f $tree/build.ninja && -f $tree/CMakeCache.txt && -f $configured && -f $tree/.suite-configure.inputs ]] ||
        return 0
    ! grep -q -e '-NOTFOUND' "$tree/CMakeCache.txt" && ! grep -q -e 'will be skipped' "$configured" || return 0
    [[ $(inputs | sha256sum) != "$(<"$tree/.suite-configure.inputs")" ]]
}

# One run at a time in the preset's build tree, whichever tree started it
# (flock -o: the lock's file is not left open in what it runs, so that a Wine
# server that outlives the run does not hold the lock).
status=0
if configure_needed; then
    rm -f "$tree/.suite-configure.inputs"
    flock -o "$source" cmake --workflow --preset "$preset" 2>&1 | tee "$log" || status=$?
    # The configure step's output, kept for the runs that leave it out.
    if grep -q '^Executing workflow step 2 of ' "$log"; then
        sed -n '1,/^Executing workflow step 2 of /p' "$log" | sed '$d' >"$configured"
        inputs | sha256sum >"$tree/.suite-configure.inputs"
    fi
else
    {
        cat "$configured"
        echo "(windows_suite.sh: the configure above, of an earlier run, is not run again: nothing it reads has changed)"
        echo
        # shellcheck disable=SC2016 # expanded by the inner bash, from its argument
        flock -o "$source" bash -c 'cmake --build --preset "$1" && ctest --preset "$1"' -- "$preset" 2>&1
    } | tee "$log" || status=$?
fi
((status == 0)) || exit "$status"

# Without a Wine that can run them, the programs were built and their binaries
# checked, and that tree's one test that runs nothing said why: so does this
# one, as its configure step did.
reason=$(sed -n "s/^-- The Windows programs' tests will be skipped: //p" "$log" | head -1)
if [[ -n $reason ]]; then
    echo "skipped: the $preset programs were built and checked, but not run: $reason"
    exit 77
fi
