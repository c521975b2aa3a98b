#!/usr/bin/env bash
# Follows HACKING.md's recipes for real, in a scratch copy of the tree, and
# checks that their lists are exactly right. Each recipe has a table, marked
# as this script's (*Read by `.ci/recipes.sh`*): a file the change touches,
# and the test that fails without that file's part of it. For each table,
# the check:
#
#   1. the change made in exactly the listed files: every test of the build
#      the change concerns passes;
#   2. each listed file in turn put back as it was: its named test fails.
#
# So a list that is short fails step 1, and a list that names a file no test
# needs, or a test that does not fail without its file, fails step 2. A test
# is named as ctest names it, or is "the configure" (the build tree's
# configure stops), or `.ci/registers.sh` (run on the build tree), or
# `.ci/recipes.sh reword` (a rewording made after the change would find a
# file that its table does not name with the old words), and run
# alone by that name (before the recipes, names_one_test shows it on a small
# project). Each change is written below, file by file: a file the recipe
# names that the change has no part for fails too.
#
# The recipes: reword (Reword a line of the transcript), contrast (Add a
# contrast), stop (Add a narration stop), target (Add a target). One scratch
# copy serves them all, with a build tree for each preset it builds, inside
# the copy (build/PRESET, as .ci/registered-tests.txt names them); the tree
# is put back as it was after each table. Then two that follow one another,
# contrast-reword: a contrast added by its recipe and kept, then both
# rewordings checked on that tree, their tables read from its HACKING.md as
# the contrast left it, so that a recipe that leaves a later one short fails.
#
# usage: .ci/recipes.sh [RECIPE...]   (by default all five)
# WORK, if set, is the scratch directory (by default build/recipes).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project=$PWD
work=$(realpath -m "${WORK:-build/recipes}")
jobs=$(nproc)
recipes=("$@")
((${#recipes[@]})) || recipes=(reword contrast stop target contrast-reword)

fail() {
    echo "recipes: $*" >&2
    exit 1
}

# The rows of the table in the recipe's SECTION (after **CAPTION**, if one is
# given), as "FILE|TEST" lines: TEST is the cell's first `code`, or the cell.
# Only a table marked as this script's is read, one with a line that begins
# *Read by `.ci/recipes.sh` just above it (blank lines between): the first
# table after the caption, if it is not marked so, gives no rows. Read from
# the scratch copy's HACKING.md, which an earlier recipe may have changed.
recipe_rows() { # section [caption]
    awk -v section="### $1" -v caption="${2:+**$2**}" -v mark="*Read by \`.ci/recipes.sh\`" '
        /^#+ / { inside = ($0 == section); if (!inside && rows) exit }
        inside && (caption == "" || $0 == caption) { table = 1 }
        table && !rows && index($0, mark) == 1 { marked = 1; next }
        table && !marked && /^\|/ { exit }
        marked && /^\|/ { rows = 1 }
        marked && !rows && !/^$/ { marked = 0 }
        marked && rows && !/^\|/ { exit }
        marked && /^\| *`/ {
            split($0, cell, "|")
            file = cell[2]; gsub(/[ `]/, "", file)
            test = cell[3]
            if (match(test, /`[^`]*`/)) test = substr(test, RSTART + 1, RLENGTH - 2)
            else { gsub(/^ +| +$/, "", test) }
            print file "|" test
        }
    ' HACKING.md
}

# The test preset registers the Windows suite, which .ci/run runs on its own
# (it builds and tests the windows-i686 preset): not run in the scratch copy.
not_windows=(-E '^windows\.i686-suite$')

# Configures the scratch copy's build tree for PRESET, once.
configure() { # preset [option...]
    local preset=$1
    shift
    [[ -e build/$preset/CMakeCache.txt ]] && return
    cmake --preset "$preset" -B "build/$preset" "$@" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; fail "the scratch copy does not configure for $preset"; }
}

build() { # preset
    cmake --build "build/$1" -j "$jobs" >"$work/build.log" 2>&1
}

every_test_passes() { # what preset [ctest option...]
    local what=$1 preset=$2
    shift 2
    build "$preset" || { cat "$work/build.log"; fail "$what: with every listed file changed, the build fails"; }
    ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --no-tests=error "$@" >"$work/ctest.log" 2>&1 ||
        { cat "$work/ctest.log"; fail "$what: with every listed file changed, tests fail"; }
}

# Whether TEST, in PRESET's build tree, fails.
fails() { # test preset
    local test=$1 dir=build/$2
    case $test in
    "the configure")
        ! cmake "$dir" >"$work/one.log" 2>&1
        ;;
    .ci/registers.sh)
        build "$2" || true
        ! bash .ci/registers.sh "$dir" >"$work/one.log" 2>&1
        ;;
    ".ci/recipes.sh reword")
        local rewording caption old new stale=""
        for rewording in "${rewordings[@]}"; do
            IFS='|' read -r caption old new <<<"$rewording"
            stale+=$(unnamed_with_words "$caption" "$old")
        done
        echo "files with the old words that the reword tables do not name: ${stale:-none}" >"$work/one.log"
        [[ -n $stale ]]
        ;;
    *)
        build "$2" || true
        # The name as a pattern that matches it alone: anchored, and every
        # character that a regular expression gives a meaning escaped.
        # shellcheck disable=SC2001 # a class of characters, which ${//} cannot take
        if ctest --test-dir "$dir" -R "^$(sed 's/[][\\.*^$+?(){}|]/\\&/g' <<<"$test")\$" --no-tests=error \
            >"$work/one.log" 2>&1; then
            return 1
        fi
        ! grep -q 'No tests were found' "$work/one.log" || fail "there is no test $test in $dir"
        ;;
    esac
}

saved() { # file
    echo "$work/saved/$(tr / _ <<<"$1")"
}

# Saves each FILE as the tree has it (or that it is absent), for put_back.
save() { # file...
    local file
    rm -rf "$work/saved"
    mkdir -p "$work/saved"
    for file in "$@"; do
        if [[ -e $file ]]; then cp -- "$file" "$(saved "$file")"; else touch "$(saved "$file").absent"; fi
    done
}

# Puts FILE back as the tree had it (absent, if the change makes it).
put_back() { # file
    if [[ -e $(saved "$1").absent ]]; then rm -f -- "$1"; else cp -- "$(saved "$1")" "$1"; fi
}

# The check of one table: CHANGE FILE makes the change's part in FILE, and
# PASSES WHAT runs step 1 (in PRESET's build tree).
check_table() { # what preset change passes section [caption]
    local what=$1 preset=$2 change=$3 passes=$4 row file test
    local -a rows
    mapfile -t rows < <(recipe_rows "$5" "${6:-}" | sed "s/NAME/${name:-NAME}/g")
    ((${#rows[@]})) || fail "$what: HACKING.md's recipe has no table marked as read by .ci/recipes.sh"
    echo "recipes: $what: ${#rows[@]} files"
    save "${rows[@]%%|*}"
    # 1. Every listed file changed.
    for row in "${rows[@]}"; do
        "$change" "${row%%|*}"
    done
    "$passes" "$what"
    # 2. Each one left out.
    for row in "${rows[@]}"; do
        file=${row%%|*} test=${row#*|}
        cp -- "$file" "$work/changed"
        put_back "$file"
        if ! fails "$test" "$preset"; then
            cat "$work/one.log"
            fail "$what: with $file left out, $test still passes"
        fi
        echo "recipes: $what: without $file, $test fails"
        [[ $test != "the configure" ]] || grep -m 1 -A 1 '^CMake Error' "$work/one.log" | sed 's/^/    /'
        cp -- "$work/changed" "$file"
    done
    # Back to the tree as it was.
    for row in "${rows[@]}"; do
        put_back "${row%%|*}"
    done
    build "$preset" || true
}

no_part() { # what file
    fail "$1: the recipe names $2, which the scripted change has no part for"
}

# --- Reword a line of the transcript ----------------------------------------
# caption in the recipe   old words   new words
rewordings=(
    "The closing note|Notice how the objects are destroyed|Look how the objects are destroyed"
    "A creation line|Created an employee named |Made an employee named "
)

reword_change() { # file
    grep -qF -- "$old" "$1" || fail "$caption: the recipe names $1, which does not have the words"
    OLD=$old NEW=$new perl -0pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' "$1"
}

# The files of the tree that have OLD, the words the rewording under CAPTION
# changes, and that its table does not name (nor this script, which has
# them as the rewording's own).
unnamed_with_words() { # caption old
    local file
    local -a named=(-e ./.ci/recipes.sh)
    while IFS='|' read -r file _; do
        named+=(-e "./$file")
    done < <(recipe_rows "Reword a line of the transcript" "$1")
    grep -rlF --exclude-dir=build -- "$2" . | grep -vxF "${named[@]}" | sort || true
}

reword_passes() { # what
    # (This script has the old words too, as the rewording's own.)
    local stale
    if stale=$(grep -rlF --exclude-dir=build -- "$old" . | grep -vx ./.ci/recipes.sh | sort) && [[ -n $stale ]]; then
        fail "$1: files the recipe does not name still have the old words:"$'\n'"$stale"
    fi
    every_test_passes "$1" test "${not_windows[@]}"
}

reword() {
    configure test
    local rewording
    for rewording in "${rewordings[@]}"; do
        IFS='|' read -r caption old new <<<"$rewording"
        check_table "$caption" test reword_change reword_passes "Reword a line of the transcript" "$caption"
    done
}

# --- Add a contrast ------------------------------------------------------------
# A copy of what-if-make-unique, whose transcript is the demo's, with a golden
# of its own, placed among the contrasts that end normally.
contrast_change() { # file
    case $1 in
    "examples/$name.cpp") sed "s/what-if-make-unique/$name/g" examples/what-if-make-unique.cpp >"$1" ;;
    "examples/$name.txt") cp tests/transcript.txt "$1" ;;
    examples/CMakeLists.txt)
        # After the last call of a contrast that does not terminate.
        perl -0pi -e 's/(.*^unwinding_add_contrast\((?![^)]*TERMINATES)[^\n]*\n)/$1unwinding_add_contrast('"$name"')\n/ms' "$1"
        ;;
    README.md)
        # At the same place in the table: before the first that terminates.
        perl -0pi -e 's/^(\| `what-if-no-handler` \|)/| `'"$name"'` | `what-if-make-unique` again, under a name of its own | The identical transcript. |\n$1/m' "$1"
        ;;
    HACKING.md)
        # Its golden in both reword tables, before README.md's row, their last.
        perl -0pi -e 's/^(\| `README\.md` \| `readme\.transcript` \|\n)/| `examples\/'"$name"'.txt` | `examples.'"$name"'` |\n$1/mg' "$1"
        ;;
    .ci/registered-tests.txt)
        perl -0pi -e 's/^(build\/test examples\.what-if-make-unique .*\n)/$1build\/test examples.'"$name"' examples.'"$name"'.stdout-broken-pipe examples.'"$name"'.stdout-full examples.'"$name"'.stdout-close-fails\n/m' "$1"
        ;;
    *) no_part "Add a contrast" "$1" ;;
    esac
    ! cmp -s -- "$1" "$(saved "$1")" || fail "Add a contrast: the change to $1 did nothing"
}

contrast_passes() { # what
    every_test_passes "$1" test "${not_windows[@]}"
    bash .ci/registers.sh build/test >"$work/one.log" 2>&1 || { cat "$work/one.log"; fail "$1: $(tail -1 "$work/one.log")"; }
    ! fails ".ci/recipes.sh reword" test || { cat "$work/one.log"; fail "$1: a rewording after it would be short"; }
}

contrast() {
    configure test
    name=what-if-make-unique-again check_table "Add a contrast" test contrast_change contrast_passes "Add a contrast"
}

# --- Add a contrast, then reword --------------------------------------------------
# The contrast's change made in every file of its table and kept; then both
# rewordings, on that tree; then the tree put back.
contrast_reword() {
    configure test
    local name=what-if-make-unique-again row file
    local -a rows
    mapfile -t rows < <(recipe_rows "Add a contrast" | sed "s/NAME/$name/g")
    rm -rf "$work/kept"
    save "${rows[@]%%|*}"
    for row in "${rows[@]}"; do
        contrast_change "${row%%|*}"
    done
    echo "recipes: Add a contrast: $name added, ${#rows[@]} files"
    mv "$work/saved" "$work/kept"
    reword
    for row in "${rows[@]}"; do
        file=${row%%|*}
        if [[ -e $work/kept/$(tr / _ <<<"$file").absent ]]; then rm -f -- "$file"; else cp -- "$work/kept/$(tr / _ <<<"$file")" "$file"; fi
    done
    build test || true
}

# --- Add a narration stop -------------------------------------------------------
# A stop of the page at std::runtime_error's constructor, which the demo's
# throw calls between the allocation and __cxa_throw.
stop_change() { # file
    case $1 in
    watch/narration/narrator.py)
        python3 - "$1" <<'EOF'
import sys
path = sys.argv[1]
with open(path) as file:
    text = file.read()
row = '    Stop("__cxa_throw", Narrator.thrown),\n'
method = "    def handler_ended(self):\n"
assert row in text and method in text
text = text.replace(row, '    Stop("_ZNSt13runtime_errorC1EPKc", Narrator.error_constructed),\n' + row)
text = text.replace(method, """    def error_constructed(self):
        stack = Stack(self.source_dir)
        self.log.event("error-constructed")
        self.paragraph("std::runtime_error's constructor builds the exception object in that storage, "
                       "with its message. The stack:")
        self.show_stack(stack)

""" + method)
with open(path, "w") as file:
    file.write(text)
EOF
        ;;
    watch/render.py)
        perl -0pi -e 's/^(STACK_EVENTS = \()/$1"error-constructed", /m;
                      s/^(        "throw": lambda: )/        "error-constructed": lambda: "The exception object is constructed",\n$1/m' "$1"
        ;;
    watch/check_page.py) perl -0pi -e 's/^(STACK_EVENTS = \()/$1"error-constructed", /m' "$1" ;;
    watch/expected-page.txt)
        perl -0pi -e 's/^(throw: )/error-constructed: no frame of the unwinder; Zefra in demonstrateUnwinding, Dovanik on the free store\n$1/m' "$1"
        ;;
    watch/expected-resumed-page.txt)
        perl -0pi -e 's/^(throw: )/error-constructed: no frame of the unwinder; Wren in (anonymous namespace)::throwPastAnEmployee\n$1/m' "$1"
        ;;
    watch/expected-events.txt)
        perl -0pi -e 's/^(throw: )/error-constructed: std::runtime_error::runtime_error called by demonstrateUnwinding, unwinder frames: 0; frames: demonstrateUnwinding, main, down to main\n$1/m' "$1"
        ;;
    README.md)
        # As the recipe says: what the target prints, without Ninja's lines.
        cmake --build build/watch-unwinding --target watch-unwinding >"$work/narration" 2>&1 ||
            { cat "$work/narration"; fail "Add a narration stop: the narration fails"; }
        grep -v '^\[[0-9]*/[0-9]*\] ' "$work/narration" >"$work/narration.text"
        awk -v narration="$work/narration.text" '
            /^## Watching the unwinder/ { section = 1 }
            section && !done && /^```text$/ { print; while ((getline line < narration) > 0) print line; inside = 1; next }
            inside && /^```$/ { inside = 0; done = 1 }
            !inside { print }' "$1" >"$work/readme" && cp "$work/readme" "$1"
        ;;
    watch/landing-pad.svg)
        # From the events the narration above wrote, as the recipe says.
        python3 watch/render.py build/watch-unwinding/watch/events.tsv "$work/stops.html" "$1" >/dev/null ||
            fail "Add a narration stop: render.py cannot draw the landing pad's picture"
        ;;
    *) no_part "Add a narration stop" "$1" ;;
    esac
    ! cmp -s -- "$1" "$(saved "$1")" || fail "Add a narration stop: the change to $1 did nothing"
}

stop_passes() { # what
    every_test_passes "$1" watch-unwinding -L watch
    # The test preset's narration too, of the demo's copy with -g.
    every_test_passes "$1" test -L watch
}

stop() {
    configure test
    configure watch-unwinding
    build watch-unwinding || { cat "$work/build.log"; fail "the scratch copy does not build for watch-unwinding"; }
    check_table "Add a narration stop" watch-unwinding stop_change stop_passes "Add a narration stop"
}

# --- Add a target ----------------------------------------------------------------
# A second name for the 64-bit ARM target, whose programs run under qemu and
# have no narration.
target_change() { # file
    case $1 in
    cmake/presets/targets.json)
        python3 - "$1" "$name" <<'EOF'
import json, sys
path, name = sys.argv[1:]
with open(path) as file:
    presets = json.load(file)
def copy(kind, **fields):
    entry = next(p for p in presets[kind] if p["name"] == "linux-aarch64")
    presets[kind].append(dict(entry, name=name, **fields))
copy("configurePresets", displayName="64-bit ARM, under a second name, tested under qemu-user")
copy("buildPresets", configurePreset=name)
copy("testPresets", configurePreset=name)
copy("workflowPresets", steps=[dict(step, name=name) for step in
                               next(p for p in presets["workflowPresets"] if p["name"] == "linux-aarch64")["steps"]])
with open(path, "w") as file:
    json.dump(presets, file, indent=4)
    file.write("\n")
EOF
        ;;
    HACKING.md)
        perl -0pi -e 's/^(\| `linux-aarch64` \|[^\n]*)\n/$1\n$1\n/m && s/^\| `linux-aarch64` (\|[^\n]*\n)(?=\| `linux-aarch64`)/| `'"$name"'` $1/m' "$1"
        ;;
    *) no_part "Add a target" "$1" ;;
    esac
    ! cmp -s -- "$1" "$(saved "$1")" || fail "Add a target: the change to $1 did nothing"
}

target_passes() { # what
    every_test_passes "$1" test -R '^docs\.presets$'
    cmake --workflow --preset "$name" >"$work/workflow.log" 2>&1 ||
        { tail -50 "$work/workflow.log"; fail "$1: the workflow $name fails"; }
}

target() {
    configure test
    name=linux-arm64 check_table "Add a target" test target_change target_passes "Add a target"
}

# --- A test's name, on a small project ----------------------------------------------
# fails runs the one test named, by its whole name: not one whose name begins
# or ends with it (t.a.b, x.t.a), nor one that it matches as a pattern (tXa,
# uu for u+), each of which fails here where t.a and u+ pass. (A name taken
# as a pattern would find a table's test failing where only a longer name's
# does.)
names_one_test() {
    mkdir -p "$work/names"
    cat >"$work/names/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(names NONE)
enable_testing()
foreach(name t.a u+)
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E true)
endforeach()
foreach(name t.a.b x.t.a tXa uu)
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E false)
endforeach()
EOF
    cd "$work/names"
    cmake -S . -B build/names >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the names' project does not configure"; }
    local name
    for name in t.a u+; do
        if fails "$name" names; then
            cat "$work/one.log"
            fail "$name passes, but fails finds it failing: its name is taken for a pattern that other tests' names match"
        fi
    done
    fails t.a.b names || { cat "$work/one.log"; fail "t.a.b fails, but fails finds it passing"; }
    cd "$project"
}

# --- The scratch copy, and each recipe in it ---------------------------------------
rm -rf "$work"
mkdir -p "$work/tree"
names_one_test
git ls-files -z --cached --others --exclude-standard | grep -zv '^build/' |
    xargs -0 tar -cf - --no-recursion | tar -xf - -C "$work/tree"
cd "$work/tree"
for recipe in "${recipes[@]}"; do
    case $recipe in
    reword | contrast | stop | target | contrast-reword) ;;
    *) fail "no recipe $recipe (reword, contrast, stop, target or contrast-reword)" ;;
    esac
    start=$SECONDS
    "${recipe//-/_}"
    echo "recipes: $recipe: the lists are exact ($((SECONDS - start)) s)"
done
