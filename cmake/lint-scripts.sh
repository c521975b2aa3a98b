#!/usr/bin/env bash
# The lint build's check of the scripts: shellcheck over every shell script of
# the tree and pyflakes over every Python file; any finding fails the build.
# The files are found anew on every build, so a new script is checked
# without a change here: git's list of the tree (tracked files, and new ones
# that git does not ignore), or, in a copy that is no git work tree, every
# file outside build/.
#
# A shell script is a *.sh (the sourced helpers too, which have no #! line
# and name their shell in a `# shellcheck shell=bash` line), a *.sh.in that
# configuring fills in, or a file whose #! line runs sh or bash (.ci/run). A
# Python file is a *.py, or a file whose #! line runs python. shellcheck
# takes its settings from .shellcheckrc, at the top of the tree: a sourced
# file is followed from the directory of the script that sources it.
#
# A finding is fixed, or suppressed at its line with the reason:
#   # shellcheck disable=SC2016 # the reason
# (pyflakes has no suppressions of its own: a Python finding is fixed.)
#
# usage: cmake/lint-scripts.sh SHELLCHECK PYFLAKES SOURCE_DIR
set -euo pipefail
shellcheck=$1 pyflakes=$2
cd "$3"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard)
else
    mapfile -d '' files < <(find . -path ./build -prune -o -type f -printf '%P\0')
fi

shell=() python=()
for file in "${files[@]}"; do
    [[ -f $file ]] || continue # (tracked, but deleted in the work tree)
    case $file in
    build/*) continue ;;
    *.sh | *.sh.in) shell+=("$file") ;;
    *.py) python+=("$file") ;;
    *)
        read -r first <"$file" 2>/dev/null || true
        case $first in
        '#!'*python*) python+=("$file") ;;
        '#!'*/sh | '#!'*/bash | '#!'*' sh' | '#!'*' bash') shell+=("$file") ;;
        esac
        ;;
    esac
done
((${#shell[@]} && ${#python[@]})) || {
    echo "lint-scripts.sh: found ${#shell[@]} shell scripts and ${#python[@]} Python files in $PWD" >&2
    exit 1
}

failed=0
echo "shellcheck: ${#shell[@]} shell scripts"
"$shellcheck" --format=gcc "${shell[@]}" || failed=1
echo "pyflakes: ${#python[@]} Python files"
"$pyflakes" "${python[@]}" || failed=1
exit "$failed"
