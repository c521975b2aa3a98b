#!/usr/bin/env bash
# Checks that the documents say of each preset what the preset itself says
# (cmake/preset-facts.cmake reads them): in HACKING.md's table of targets,
# each target's word size, byte order, unwinding, emulator and packages, with
# a row for every target preset and no row for another; in its table of what
# the checks need, each check's packages, with a row for every such preset;
# the README's Windows install command and optional-tools row, which are
# the windows-i686 preset's packages; and the install commands of the
# README's two other narrations, each in its own section: the ARM one's, the
# linux-armhf preset's packages, and the Windows one's, with its i386 step,
# the windows-i686 preset's. Of HACKING.md it reads those two tables alone,
# each found by its heading and the line just above it that marks it as read
# here: *Read by `tests/check_docs_presets.sh`*.
#
# usage: check_docs_presets.sh CMAKE SOURCE_DIR
set -euo pipefail

cmake=$1 source_dir=$2
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
facts=$("$cmake" -P "$source_dir/cmake/preset-facts.cmake")
hacking=$source_dir/HACKING.md readme=$source_dir/README.md

# The facts, read once, by the shell itself (checks.docs-presets runs this
# script fourteen times, and a process for each fact was most of its time):
# each preset's first fact of a kind, fact["PRESET KIND"], and of a cache
# variable, fact["PRESET cache VARIABLE"]; the target presets (those that
# expect a word size) and the other presets with packages, in order.
declare -A fact=()
targets=() checks=()
while IFS=$'\t' read -r preset kind value rest; do
    key="$preset $kind"
    if [[ $kind == cache ]]; then
        [[ $value != UNWINDING_EXPECTED_WORD_SIZE ]] || targets+=("$preset")
        key+=" $value" value=$rest
    fi
    [[ -v fact[$key] ]] || fact[$key]=$value
done <<<"$facts"
while IFS=$'\t' read -r preset kind _; do
    [[ $kind != packages || " ${targets[*]} " == *" $preset "* ]] || checks+=("$preset")
done <<<"$facts"
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check
same() { [[ $1 == "$2" ]]; }
# Whether two lists of words hold the same words, each as often, in any order.
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check
same_words() {
    local -A count=()
    local -a first second
    local word
    read -ra first <<<"$1"
    read -ra second <<<"$2"
    for word in "${first[@]}"; do count[$word]=$((${count[$word]:-0} + 1)); done
    for word in "${second[@]}"; do count[$word]=$((${count[$word]:-0} - 1)); done
    for word in "${!count[@]}"; do
        ((count[$word] == 0)) || return 1
    done
}
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check
contains() { [[ $1 == *"$2"* ]]; }
# Whether the list of words LIST holds WORD.
# shellcheck disable=SC2317 # run by name, by tests/check.sh's check
listed_in() { [[ " $1 " == *" $2 "* ]]; } # list, word
# The rows of the table under HEADING whose first column names a preset,
# its cells trimmed and separated by the unit separator (which, unlike a tab,
# read does not fold when a cell is empty), the backquotes taken off. Only
# the table marked as this script's is read: the one just below a line that
# begins *Read by `tests/check_docs_presets.sh` (blank lines between).
rows() { # heading file
    awk -v heading="$1" -v mark="*Read by \`tests/check_docs_presets.sh\`" '
        /^#/ { inside = ($0 == heading); marked = table = 0 }
        inside && !table && index($0, mark) == 1 { marked = 1; next }
        marked && /^\|/ { table = 1 }
        marked && !/^\|/ && !/^$/ { marked = 0 }
        marked && table && !/^\|/ { marked = 0 }
        marked && /^\| `/ {
            line = $0
            gsub(/`/, "", line)
            count = split(line, cells, "|")
            row = ""
            for (i = 2; i < count; i++) {
                cell = cells[i]
                gsub(/^ +| +$/, "", cell)
                row = row (i > 2 ? "\037" : "") cell
            }
            print row
        }' "$2"
}

# --- HACKING.md: the targets ----------------------------------------------------
target_rows=$(rows "### Where the transcript is proven" "$hacking")
check "HACKING.md has a table of targets, marked as read here" test -n "$target_rows"
listed=""
while IFS=$'\037' read -r preset _ unwinding layout runs_under packages; do
    listed+=" $preset"
    [[ $preset == test ]] && continue
    word_size=${fact["$preset cache UNWINDING_EXPECTED_WORD_SIZE"]-}
    if [[ -z $word_size ]]; then
        check "HACKING.md's row $preset is a target preset" false
        continue
    fi
    byte_order=${fact["$preset cache UNWINDING_EXPECTED_BYTE_ORDER"]-}
    check "$preset: word size and byte order ($layout)" same "$layout" "$word_size-bit, $byte_order endian"
    case ${fact["$preset cache UNWINDING_EXPECTED_UNWINDING"]-} in
    dwarf) words=DWARF ;;
    arm-ehabi) words=EHABI ;;
    seh) words="structured exception handling" ;;
    *) words="(an unwinding the preset does not name)" ;;
    esac
    check "$preset: unwound with $words ($unwinding)" contains "$unwinding" "$words"
    case ${fact["$preset toolchain"]-} in
    cmake/mingw-w64.cmake) emulator=Wine ;;
    cmake/linux-cross.cmake) emulator=qemu-user ;;
    *) emulator="(a toolchain file this table does not know)" ;;
    esac
    check "$preset: runs under $emulator ($runs_under)" same "$runs_under" "$emulator"
    # The packages are the row's first words, before any parenthesis.
    check "$preset: the packages ($packages)" same_words "${packages%% (*}" "${fact["$preset packages"]-}"
done <<<"$target_rows"
for preset in test "${targets[@]}"; do
    check "HACKING.md's table of targets has a row for $preset" listed_in "$listed" "$preset"
done

# --- HACKING.md: what the checks need -------------------------------------------
check_rows=$(rows "### What the checks need" "$hacking")
check "HACKING.md has a table of what the checks need, marked as read here" test -n "$check_rows"
listed=""
while IFS=$'\037' read -r preset packages _; do
    listed+=" $preset"
    check "$preset: the packages of what the checks need ($packages)" \
        same_words "$packages" "${fact["$preset packages"]-}"
done <<<"$check_rows"
for preset in "${checks[@]}"; do
    check "HACKING.md's table of what the checks need has a row for $preset" listed_in "$listed" "$preset"
done

# --- the README: the Windows packages -------------------------------------------
windows=${fact["windows-i686 packages"]-}
# (The readers after a pipe read it to its end: one that left early would end
# the writer by SIGPIPE, which pipefail makes the pipe's status.)
command=$(awk '/^## / { inside = ($0 == "## Test it") } inside' "$readme" |
    awk '/^dpkg --add-architecture i386$/ { found = 1 }
         found && !done && sub(/^apt-get install /, "") { print; done = 1 }')
check "the README's Windows install command ($command) installs the windows-i686 preset's packages" \
    same_words "$command" "$windows"
row=$(awk '/^## / { inside = ($0 == "## Test it") } inside && /^\| MinGW-w64, Wine/' "$readme" |
    awk -F '|' '{ print $3 }' | tr -d '`')
check "the README's MinGW-w64 and Wine row ($row) is the windows-i686 preset's packages" same_words "$row" "$windows"

# --- the README: the narrations' packages, where each narration is ---------------
# The lines of the README section under HEADING (up to the next heading).
section_lines() { # heading
    awk -v heading="$1" '/^#/ { inside = ($0 == heading); next } inside' "$readme"
}
installs() { awk '!done && sub(/^apt-get install /, "") { print; done = 1 }'; }
arm=$(section_lines "### On 32-bit ARM" | installs)
check "the README's ARM narration installs the linux-armhf preset's packages ($arm)" \
    same_words "$arm" "${fact["linux-armhf packages"]-}"
narration=$(section_lines "### Watching it on Windows" | installs)
check "the README's Windows narration installs the windows-i686 preset's packages ($narration)" \
    same_words "$narration" "$windows"
check "the README's Windows narration takes the i386 step" \
    grep -qx 'dpkg --add-architecture i386' < <(section_lines "### Watching it on Windows")
checks_done
