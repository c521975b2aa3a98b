#!/usr/bin/env bash
# Runs a Windows target's workflow preset, configure, build and test, so that
# every setting is the preset's own. It builds in the preset's build tree, and
# a later run reuses what that tree holds: the built GoogleTest, the Wine
# prefix.
#
# usage: windows_suite.sh PRESET SOURCE
set -euo pipefail

preset=$1 source=$2
cd "$source" # where CMake reads the presets

# What the workflow printed is kept beside the preset's build tree, where CI
# reads its configure's and build's warnings.
mkdir -p build
log=build/$preset.suite.log
# One run at a time in the preset's build tree, whichever tree started it.
flock "$source" cmake --workflow --preset "$preset" 2>&1 | tee "$log"

# Without a Wine that can run them, the programs were built and their binaries
# checked, and that tree's one test that runs nothing said why: so does this
# one, as its configure step did.
reason=$(sed -n "s/^-- The Windows programs' tests will be skipped: //p" "$log" | head -1)
if [[ -n $reason ]]; then
    echo "skipped: the $preset programs were built and checked, but not run: $reason"
    exit 77
fi
