#!/usr/bin/env bash
# Gives a checker wrong inputs, each of which it must refuse with the line
# that names what is wrong, and the right input, which it must pass: a
# checker that cannot fail proves nothing. The wrong inputs are small changes
# to the right one, each the fault the checker guards against. A refusal is
# the checker's stated failure, told from a crash (see refuses, below), and
# the verdicts are this script's own, not tests/check.sh's, on which most of
# the checkers are built. (And gives the terminal runner, a tool the tests run
# programs with, commands whose output it must deliver whole.)
#   docs-presets    check_docs_presets.sh on a copy of the documents and the
#                   presets: a row with the wrong byte order, word size,
#                   unwinding, emulator or packages, a row missing, a row for
#                   no preset, a README package list that is not the preset's,
#                   a preset that no longer says what its row says, and one
#                   whose triple, and so its compiler's package, is not its
#                   row's
#   elf             check_elf.sh on copies of PROGRAM, a native ELF executable,
#                   with its header changed: another machine where this one's
#                   is expected (so the expectation cannot come from the
#                   program), each promise broken, a hard-float ARM header
#                   promised as soft-float, the unwinding tables renamed
#   hardening       check_hardening.sh on copies of PROGRAM, each with one of
#                   the five protections taken out, and PROGRAM itself promised
#                   without one that it has
#   readme-code     check_readme_code.sh on a small README and source: the
#                   block as the source has it, at another indentation, and
#                   blocks whose first or last line is part of the source's
#                   line, whose lines are out of order, or that show a comment
#                   line of the source, which the check leaves out
#   refusal         refuses alone, on COMMAND, which must refuse with LINE and
#                   end with a line that matches STATED (a pattern; empty for
#                   any): tests/check_helpers.sh gives it small checkers, to
#                   see a crash told from a refusal
#   registers       .ci/registers.sh, CI's check that a build registers the
#                   tests named, on BUILD, this build tree: a name it lacks, a
#                   name that is a pattern, a prefix of names, a build that
#                   .ci/registered-tests.txt names no test for, and a list
#                   that names the build's contrasts' tests but one
#   watch-events    check_watch.sh's events check on copies of the demo's
#                   real narration, kept in NARRATED: its events with the
#                   landing pad one byte off the one its table entry gives, as
#                   a landing pad read on ARM with its Thumb bit still set
#                   would be, and its narration calling it another landing pad
#                   than the table's; the narration alone calling it so; the
#                   exception object destroyed once __cxa_end_catch has
#                   returned; a frame named after no function of the program
#                   or its libraries
#   watch-page      check_watch.sh's page check, and watch-browser its browser
#                   check, given the page that render.py draws from a copy of
#                   NARRATED with a frame named with markup, and that page with
#                   a fault planted: an address on the network in its script,
#                   an image from elsewhere, a stop hidden in its markup, the
#                   frame's name written as markup (and so an unescaped < in a
#                   picture's text), an object past its frame's right edge,
#                   Dovanik vanishing once destroyed in place of being shown
#                   destroyed, and where the run has debug information, the
#                   unique_ptr's arrow drawn to Zefra in place of Dovanik; and
#                   for the browser, a text past its box's right edge and a
#                   stop shown a stop late from #3 on
#   watch-contrast-page  check_watch.sh's page check, given the page drawn
#                   from the what-if-raw-pointer run kept in NARRATED, and
#                   that page with the leaked Dovanik dropped from its last
#                   stop
#   watch-runs      check_watch.sh's checks that read a kept run, each on a
#                   copy of the demo's real narration, kept in NARRATED, with
#                   one fault planted: transcript, the closing note without
#                   its trailing space; fails, the run's status taken for
#                   another; tables, a call site read at another offset than
#                   the file's; any of them, a run that failed; and where the run was watched for them (the words
#                   after NARRATED), loopback, listeners on 10.0.0.1, on every
#                   IPv4 interface and on every IPv6 one, or a debug server
#                   said to listen on 10.0.0.1 (and the loopback's 127.0.0.2
#                   and ::1 accepted); intruder, the other user sent a byte
#   watch-contrasts check_watch.sh's contrast check on copies of the runs of
#                   what-if-no-handler and what-if-destructor-throws that its
#                   narrate check kept, each accepted as kept, then with one
#                   fault planted in its events: the runtime's own
#                   __cxa_begin_catch before std::terminate told as a handler,
#                   Zefra (in main's frame) logged as not on the stack, and a
#                   destructor told for Zefra, still alive at terminate
#   pty-run         the terminal runner, tests/pty_run.cpp: all that arrives,
#                   the last line of a process that outlives the command and
#                   writes after it has ended among it, and the command's status
#   what-if-target  check_what_if_target.sh on a small project whose what-if
#                   target prints what it is told to: a program left out, two
#                   in the wrong order, a line of a transcript changed, an
#                   aborted program's end with another status, a target that
#                   fails, and a README whose table names no program
#   windows-binary  check_windows_binary.sh on copies of PROGRAM, a Windows
#                   console program: a window program, a DLL that Windows does
#                   not ship, each protection taken out, and PROGRAM itself
#                   promised what it is not (another machine, word size or
#                   unwinding, protections it lacks or has)
#
# usage: check_checkers.sh docs-presets CMAKE SOURCE_DIR
#        check_checkers.sh elf READELF PROGRAM
#        check_checkers.sh hardening READELF PROGRAM
#        check_checkers.sh readme-code
#        check_checkers.sh refusal STATED LINE -- COMMAND...
#        check_checkers.sh registers CTEST SOURCE_DIR BUILD
#        check_checkers.sh watch-events NARRATED events EXPECTED GOLDEN [debug-info] -- RUN_SH ARGUMENTS...
#        check_checkers.sh watch-page NARRATED page EXPECTED [FLAG...] -- RUN_SH ARGUMENTS...
#        check_checkers.sh watch-browser NARRATED browser -- RUN_SH ARGUMENTS...
#        check_checkers.sh watch-contrast-page NARRATED page EXPECTED [FLAG...] -- RUN_SH ARGUMENTS...
#          (the run check_watch.sh's narrate check kept, then check_watch.sh's
#          arguments for its events check)
#        check_checkers.sh watch-runs NARRATED [loopback] [intruder] -- GOLDEN -- RUN_SH ARGUMENTS...
#          (the run check_watch.sh's narrate check kept, what it was watched
#          for, the golden transcript, and check_watch.sh's arguments after --)
#        check_checkers.sh watch-contrasts NO_HANDLER DESTRUCTOR_THROWS TAG... -- RUN_SH ARGUMENTS...
#          (the runs check_watch.sh's narrate check kept of what-if-no-handler
#          and what-if-destructor-throws, then the contrast check's tags)
#        check_checkers.sh pty-run PTY_RUN
#        check_checkers.sh what-if-target CMAKE GENERATOR
#        check_checkers.sh windows-binary OBJDUMP PROGRAM WORD_SIZE BYTE_ORDER MACHINE UNWINDING -- PROPERTY...
#   (PROGRAM, a Windows program, promised what check_windows_binary.sh's
#   binary mode is given, and the hardening PROPERTY...)
set -euo pipefail

mode=$1
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# This script's own verdicts, kept apart from tests/check.sh, which the
# checkers it runs are built on: were check.sh's check to fail nothing, the
# checkers would pass every wrong input, and these verdicts must still say so.
wrong=0
verdict() { # description, whether it holds (yes or no)
    if [[ $2 == yes ]]; then
        echo "ok: $1"
    else
        echo "WRONG: $1" >&2
        wrong=$((wrong + 1))
    fi
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }

# A checker that reports a tool missing (status 77) skips the whole test.
skipped() { # status
    if (($1 == 77)); then
        cat "$work/said"
        exit 77
    fi
}
# Runs a checker: it must end with status 0.
accepts() { # description, -- command...
    local what=$1 status=0
    shift 2
    "$@" >"$work/said" 2>&1 || status=$?
    skipped "$status"
    verdict "accepts $what" "$(yes_if test "$status" -eq 0)"
    ((status == 0)) || cat "$work/said" >&2
}
# What a checker's refusal ends with, a pattern for its last line: for the
# checkers built on tests/check.sh, the count of its checks_done. Where it is
# empty, the checker's refusal ends with its own message.
stated='^[a-z_]+\.sh: [0-9]+ of [0-9]+ checks missing$'
# The lines in which a shell, Python, awk or sed reports an error of its own.
crash_lines='(^|: )line [0-9]+: |^Traceback \(most recent call last\):|^(g|m)?awk: |^sed: '
# Runs a checker: it must refuse, not crash. A refusal is status 1 (not a
# usage error or a skip), LINE, which names what is wrong, and the checker's
# stated failure: its last line is what its refusal ends with ($stated), and
# no shell or interpreter reports an error of its own. A crash, such as a
# command failing under set -e after the checker said LINE, ends the
# checker before its last line, often with status 1 too.
refuses() { # description, line, -- command...
    local what=$1 line=$2 status=0 said_it=yes ended=yes crashed=no
    shift 3
    "$@" >"$work/said" 2>&1 || status=$?
    skipped "$status"
    grep -qF -- "$line" "$work/said" || said_it=no
    if [[ -n $stated ]] && ! tail -n 1 "$work/said" | grep -qE -- "$stated"; then
        ended=no
    fi
    ! grep -qE -- "$crash_lines" "$work/said" || crashed=yes
    verdict "refuses $what (status $status)" "$(yes_if test "$status" -eq 1)"
    verdict "says why: $line" "$said_it"
    verdict "states its failure, and does not crash" "$(yes_if test "$ended/$crashed" = yes/no)"
    if ((status != 1)) || [[ $said_it/$ended/$crashed != yes/yes/no ]]; then
        cat "$work/said" >&2
    fi
}
# A copy of FILE with sed's SCRIPT applied, which must change it.
changed() { # file, copy, sed script
    sed "$3" "$1" >"$2"
    if cmp -s "$1" "$2"; then
        echo "check_checkers.sh: '$3' changes nothing in $1" >&2
        exit 2
    fi
}

# --- bytes of a binary -----------------------------------------------------------
# LENGTH bytes of FILE at OFFSET, as a little-endian number.
peek() { # file, offset, length
    local value=0 byte shift=0
    for byte in $(od -An -v -t u1 -j "$2" -N "$3" "$1"); do
        value=$((value + (byte << shift)))
        shift=$((shift + 8))
    done
    echo "$value"
}
# Writes VALUE into LENGTH bytes of FILE at OFFSET, little endian.
poke() { # file, offset, length, value
    local i bytes=""
    for ((i = 0; i < $3; i++)); do
        bytes+=$(printf '\\x%02x' $((($4 >> (8 * i)) & 255)))
    done
    printf '%b' "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# The offset in FILE of the NUL-terminated string TEXT, as a whole string
# (the last one, where the file holds it twice).
string_at() { # file, text
    local at
    at=$(LC_ALL=C grep -obUaP "\\x00\\Q$2\\E\\x00" "$1" | tail -n 1 | cut -d: -f1)
    if [[ -z $at ]]; then
        echo "check_checkers.sh: no string $2 in $1" >&2
        exit 2
    fi
    echo $((at + 1))
}
# A copy of PROGRAM named NAME, for one change.
copy() { # name
    cp "$program" "$work/$1"
    echo "$work/$1"
}

# --- ELF --------------------------------------------------------------------------
# Where the fields are in a little-endian ELF file of either class.
elf_layout() {
    if (($(peek "$program" 5 1) != 1)); then
        echo "check_checkers.sh: $program is not a little-endian ELF file" >&2
        exit 2
    fi
    if (($(peek "$program" 4 1) == 2)); then
        word=8 e_flags=48 e_phoff=32 e_phentsize=54 e_phnum=56 p_flags=4 p_offset=8
    else
        word=4 e_flags=36 e_phoff=28 e_phentsize=42 e_phnum=44 p_flags=24 p_offset=4
    fi
}
# The offset of the first program header of TYPE.
program_header() { # file, type
    local base size count i
    base=$(peek "$1" "$e_phoff" "$word") size=$(peek "$1" "$e_phentsize" 2) count=$(peek "$1" "$e_phnum" 2)
    for ((i = 0; i < count; i++)); do
        if (($(peek "$1" $((base + i * size)) 4) == $2)); then
            echo $((base + i * size))
            return
        fi
    done
    echo "check_checkers.sh: $1 has no program header of type $2" >&2
    exit 2
}
# The offset of the value of the dynamic entry TAG.
dynamic_value() { # file, tag
    local dynamic at
    dynamic=$(peek "$1" $(($(program_header "$1" 2) + p_offset)) "$word") # PT_DYNAMIC
    for ((at = dynamic; ; at += 2 * word)); do
        case $(peek "$1" "$at" "$word") in
        "$2")
            echo $((at + word))
            return
            ;;
        0) break ;;
        esac
    done
    echo "check_checkers.sh: $1 has no dynamic entry $2" >&2
    exit 2
}
pt_gnu_stack=$((0x6474e551)) pt_gnu_relro=$((0x6474e552))
dt_flags=$((0x1e)) dt_flags_1=$((0x6ffffffb))

case $mode in
docs-presets)
    cmake=$1 source_dir=$2
    # The documents and the presets, which is all the check reads.
    copy_sources() { # name
        mkdir -p "$work/$1"
        cp -R "$source_dir/HACKING.md" "$source_dir/README.md" "$source_dir/CMakePresets.json" "$source_dir/cmake" \
            "$work/$1/"
        echo "$work/$1"
    }
    checker=(bash "$here/check_docs_presets.sh" "$cmake")
    accepts "the documents as they are" -- "${checker[@]}" "$(copy_sources as-they-are)"
    # name  file  sed script  the line it must say, separated by #
    cases=(
        "byte order#HACKING.md#/^| \`linux-s390x\`/s/big endian/little endian/#MISSING: linux-s390x: word size and byte order"
        "word size#HACKING.md#/^| \`linux-powerpc\`/s/32-bit/64-bit/#MISSING: linux-powerpc: word size and byte order"
        "unwinding#HACKING.md#/^| \`linux-armhf\`/s/ARM EHABI's own unwinder and tables/DWARF call-frame tables/#MISSING: linux-armhf: unwound with EHABI"
        "emulator#HACKING.md#/^| \`windows-x86_64\`/s/| Wine |/| qemu-user |/#MISSING: windows-x86_64: runs under Wine"
        "target's packages#HACKING.md#/^| \`linux-armhf\`/s/ gdb-multiarch//#MISSING: linux-armhf: the packages"
        "target row missing#HACKING.md#/^| \`linux-alpha\`/d#MISSING: HACKING.md's table of targets has a row for linux-alpha"
        "row for no preset#HACKING.md#/^| \`linux-alpha\`/{p;s/linux-alpha/linux-vax/}#MISSING: HACKING.md's row linux-vax is a target preset"
        "check's packages#HACKING.md#/^| \`lint\`/s/ cppcheck//#MISSING: lint: the packages of what the checks need"
        "check row missing#HACKING.md#/^| \`sanitize-clang\`/d#MISSING: HACKING.md's table of what the checks need has a row for sanitize-clang"
        "targets unmarked#HACKING.md#/ Where the transcript is proven$/,/^| /{/^\*Read by/d}#MISSING: HACKING.md has a table of targets, marked as read here"
        "checks unmarked#HACKING.md#/ What the checks need$/,/^| /{/^\*Read by/d}#MISSING: HACKING.md has a table of what the checks need, marked as read here"
        "mark not on its table#HACKING.md#/ What the checks need$/,/^| /s/^\*Read by.*/&\n\nA line between./#MISSING: HACKING.md has a table of what the checks need, marked as read here"
        "README's Windows command#README.md#/^dpkg --add-architecture i386\$/,/^apt-get install /s/ wine32:i386//#MISSING: the README's Windows install command"
        "README's Windows row#README.md#/^| MinGW-w64, Wine/s/ gdb-mingw-w64-target//#MISSING: the README's MinGW-w64 and Wine row"
        "preset changed#cmake/presets/targets.json#/\"UNWINDING_TARGET_TRIPLE\": \"s390x-linux-gnu\"/,/UNWINDING_EXPECTED_BYTE_ORDER/s/\"big\"/\"little\"/#MISSING: linux-s390x: word size and byte order"
        "triple changed#cmake/presets/targets.json#s/\"UNWINDING_TARGET_TRIPLE\": \"aarch64-linux-gnu\"/\"UNWINDING_TARGET_TRIPLE\": \"aarch64-linux-musl\"/#MISSING: linux-aarch64: the packages"
    )
    for entry in "${cases[@]}"; do
        IFS='#' read -r name file script line <<<"$entry"
        copy=$(copy_sources "${name// /-}")
        changed "$source_dir/$file" "$copy/$file" "$script"
        refuses "$name" "$line" -- "${checker[@]}" "$copy"
    done
    ;;
elf)
    readelf=$1 program=$2
    stated='^check_elf\.sh: [0-9]+ of [0-9]+ fields wrong$'
    elf_layout
    checker=(bash "$here/check_elf.sh" "$readelf")
    em_arm=40 arm_hard_float=$((0x05000400)) arm_soft_float=$((0x05000200))
    class=$((word * 8))
    promise=("$class" little "$(sed -n 's/^ *Machine: *//p' <<<"$("$readelf" -hW "$program")")" dwarf)
    accepts "this machine's program as native" -- "${checker[@]}" "$program" native
    accepts "this machine's program as what it is" -- "${checker[@]}" "$program" "${promise[@]}"
    arm=$(copy arm)
    poke "$arm" 18 2 "$em_arm"
    refuses "a program for another machine as native" "WRONG: machine" -- "${checker[@]}" "$arm" native
    refuses "the other word size" "WRONG: class" -- "${checker[@]}" "$program" $((96 - class)) "${promise[@]:1}"
    refuses "the other byte order" "WRONG: byte order" -- "${checker[@]}" "$program" "$class" big "${promise[@]:2}"
    refuses "another machine" "WRONG: machine" -- "${checker[@]}" "$program" "$class" little ARM dwarf
    refuses "ARM's unwinding tables" "WRONG: unwinding tables" -- "${checker[@]}" "$program" "${promise[@]:0:3}" arm-ehabi
    refuses "ABI flags that a header without flags lacks" "WRONG: ABI flags" -- \
        "${checker[@]}" "$program" "${promise[@]}" "soft-float ABI"
    poke "$arm" "$e_flags" 4 "$arm_hard_float"
    accepts "a hard-float ARM header as hard-float" -- "${checker[@]}" "$arm" "$class" little ARM dwarf "hard-float ABI"
    refuses "a hard-float ARM header as soft-float" "WRONG: ABI flags" -- \
        "${checker[@]}" "$arm" "$class" little ARM dwarf "soft-float ABI"
    poke "$arm" "$e_flags" 4 "$arm_soft_float"
    refuses "a soft-float ARM header as hard-float" "WRONG: ABI flags" -- \
        "${checker[@]}" "$arm" "$class" little ARM dwarf "hard-float ABI"
    untabled=$(copy untabled)
    poke "$untabled" "$(string_at "$untabled" .eh_frame_hdr)" 1 $((0x5f)) # "_eh_frame_hdr"
    refuses "a program whose .eh_frame_hdr is gone" "WRONG: unwinding tables" -- \
        "${checker[@]}" "$untabled" "${promise[@]}"
    ;;
hardening)
    readelf=$1 program=$2
    elf_layout
    checker=(bash "$here/check_hardening.sh" "$readelf")
    all=(stack-protector pie relro now noexecstack)
    accepts "the program with its five protections" -- "${checker[@]}" "$program" "${all[@]}"
    refuses "the program promised without the stack protector it has" \
        "MISSING: no stack protector in use: this target lacks it" -- "${checker[@]}" "$program" "${all[@]:1}"
    refuses "the program promised without RELRO, which it has" "MISSING: no RELRO segment: this target lacks it" -- \
        "${checker[@]}" "$program" stack-protector pie now noexecstack
    not_pie=$(copy not-pie)
    poke "$not_pie" 16 2 2 # ET_EXEC
    refuses "an executable that is not position independent" "MISSING: position independent executable" -- \
        "${checker[@]}" "$not_pie" "${all[@]}"
    no_relro=$(copy no-relro)
    poke "$no_relro" "$(program_header "$no_relro" "$pt_gnu_relro")" 4 0 # PT_NULL
    refuses "an executable without RELRO" "MISSING: RELRO segment" -- "${checker[@]}" "$no_relro" "${all[@]}"
    lazy=$(copy lazy)
    at=$(dynamic_value "$lazy" "$dt_flags")
    poke "$lazy" "$at" "$word" $(($(peek "$lazy" "$at" "$word") & ~0x8)) # DF_BIND_NOW
    at=$(dynamic_value "$lazy" "$dt_flags_1")
    poke "$lazy" "$at" "$word" $(($(peek "$lazy" "$at" "$word") & ~0x1)) # DF_1_NOW
    refuses "an executable bound lazily" "MISSING: immediate binding" -- "${checker[@]}" "$lazy" "${all[@]}"
    exec_stack=$(copy exec-stack)
    at=$(($(program_header "$exec_stack" "$pt_gnu_stack") + p_flags))
    poke "$exec_stack" "$at" 4 $(($(peek "$exec_stack" "$at" 4) | 1)) # PF_X
    refuses "an executable stack" "MISSING: non-executable stack" -- "${checker[@]}" "$exec_stack" "${all[@]}"
    unprotected=$(copy unprotected)
    poke "$unprotected" $(($(string_at "$unprotected" __stack_chk_fail) + 15)) 1 $((0x58)) # __stack_chk_faiX
    refuses "an executable without the stack protector" "MISSING: stack protector in use" -- \
        "${checker[@]}" "$unprotected" "${all[@]}"
    ;;
readme-code)
    stated=""
    # A source whose lines the README's block must show in order, and the
    # README with a block of them under the section the check reads.
    cat >"$work/source.cpp" <<'END'
// The demonstration.
void demonstrate() {
    try {
        work();
    } catch (const std::exception &error) {
        report(error);
    }
}
END
    readme() { # file, the block's lines
        { printf '# The demo\n\n## Why the order is what it is\n\n```cpp\n'
          printf '%s\n' "${@:2}"
          printf '```\n\n## Next\n'; } >"$work/$1"
    }
    checker=(bash "$here/check_readme_code.sh")
    readme right.md "    try {" "        work();" "    } catch (const std::exception &error) {"
    accepts "a block of the source's lines" -- "${checker[@]}" "$work/right.md" "$work/source.cpp"
    readme indented.md "try {" "  work();" "} catch (const std::exception &error) {"
    accepts "the lines at another indentation" -- "${checker[@]}" "$work/indented.md" "$work/source.cpp"
    # name  the block's lines, separated by #
    cases=(
        "a first line that is the end of the source's#ry {#    work();"
        "a last line that is the start of the source's#    try {#        work()"
        "the lines out of order#        work();#    try {"
        "a comment line, which the source's code leaves out#// The demonstration.#void demonstrate() {"
    )
    for entry in "${cases[@]}"; do
        IFS='#' read -r -a lines <<<"$entry"
        readme wrong.md "${lines[@]:1}"
        refuses "${lines[0]}" "the README's code is not a run of lines of $work/source.cpp" -- \
            "${checker[@]}" "$work/wrong.md" "$work/source.cpp"
    done
    ;;
refusal)
    stated=$1 line=$2
    refuses "the command" "$line" -- "${@:4}"
    ;;
registers)
    stated=""
    export CTEST=$1
    source_dir=$2
    # A copy of the build's CTest files, which name the tests: ctest -N writes
    # its log (Testing/Temporary/LastTest.log) where it runs, and the build's
    # own must stay the log of the test run that runs this check. The files
    # are followed from the top by their subdirs() lines, as CTest reads them,
    # not found by a walk of the whole tree, where tests running beside this
    # one make and remove build trees of their own.
    build=$work/registers
    copy_ctest_files() {
        mkdir -p "$build/$1"
        cp "$3/$1/CTestTestfile.cmake" "$build/$1/"
        local sub
        while read -r sub; do
            copy_ctest_files "$1/$sub" "$2" "$3"
        done < <(sed -n 's/^subdirs("\(.*\)")$/\1/p' "$3/$1/CTestTestfile.cmake")
    }
    copy_ctest_files . "$2" "$3"
    checker=(bash "$source_dir/.ci/registers.sh")
    accepts "a test this build registers" -- "${checker[@]}" "$build" demo.plain
    refuses "a test that nobody registers" "has no test demo.no-such-test" -- "${checker[@]}" "$build" demo.no-such-test
    refuses "a pattern that a test's name matches" "has no test demo.plain.*" -- "${checker[@]}" "$build" 'demo.plain.*'
    refuses "a name with a dot for a dash" "has no test demo.stdout.full" -- "${checker[@]}" "$build" demo.stdout.full
    refuses "the first part of names" "has no test demo" -- "${checker[@]}" "$build" demo
    refuses "a build that the list names no test for" "names no test for $build" -- "${checker[@]}" "$build"
    "$CTEST" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | grep '^examples\.' >"$work/contrasts"
    [[ $(wc -l <"$work/contrasts") -ge 2 ]] || { echo "$build registers no contrast's tests to leave one out of" >&2; exit 1; }
    { printf '%s ' "$build"; paste -s -d ' ' "$work/contrasts"; } >"$work/list"
    accepts "a list that names every contrast's test" -- env REGISTERED_TESTS="$work/list" "${checker[@]}" "$build"
    { printf '%s ' "$build"; head -n -1 "$work/contrasts" | paste -s -d ' '; } >"$work/list"
    refuses "a list that names the contrasts' tests but one" "registers $(tail -n 1 "$work/contrasts"), which" -- \
        env REGISTERED_TESTS="$work/list" "${checker[@]}" "$build"
    # A build named in the list as another release's (REGISTERED_AS), and only so.
    echo "trixie:$build demo.plain" >"$work/list"
    accepts "a build that REGISTERED_AS names as the list does" -- \
        env REGISTERED_TESTS="$work/list" REGISTERED_AS="trixie:$build" "${checker[@]}" "$build"
    refuses "a build that the list names as another release's only" "names no test for $build" -- \
        env REGISTERED_TESTS="$work/list" "${checker[@]}" "$build"
    echo "trixie:$build demo.no-such-test" >"$work/list"
    refuses "a test that the list names for the build as REGISTERED_AS names it" "has no test demo.no-such-test" -- \
        env REGISTERED_TESTS="$work/list" REGISTERED_AS="trixie:$build" "${checker[@]}" "$build"
    ;;
watch-events)
    stated=""
    # The kept run, copied, with a fault planted in its events, its narration
    # or both.
    narrated=$1
    shift
    # A copy of the kept run named NAME, with awk's PROGRAM applied to its
    # events and sed's SCRIPT to its narration, read as one text (-z), whose
    # lines the narration wraps anywhere; each, if given, must change its file.
    # (A run that was skipped, and kept no events, is passed on as it is.)
    planted() { # name, program, script
        cp -r "$narrated" "$work/$1"
        [[ -e $narrated/events ]] || return 0
        if [[ -n $2 ]]; then
            awk -F '\t' -v OFS='\t' "$2" "$narrated/events" >"$work/$1/events"
            if cmp -s "$narrated/events" "$work/$1/events"; then
                echo "check_checkers.sh: the run kept in $narrated has nothing for '$2' to change" >&2
                exit 2
            fi
        fi
        if [[ -n $3 ]]; then
            sed -z "$3" "$narrated/narration" >"$work/$1/narration"
            if cmp -s "$narrated/narration" "$work/$1/narration"; then
                echo "check_checkers.sh: '$3' changes nothing in the narration kept in $narrated" >&2
                exit 2
            fi
        fi
    }
    # The landing pad one byte on, as a landing pad read on ARM with its Thumb
    # bit still set would be; the narration's words for the table's landing
    # pad, and for another. (awk's programs, in single quotes.)
    # shellcheck disable=SC2016
    one_byte_on='$1 == "landing-pad" {
            if (match($3, / \+ [0-9]+$/)) $3 = substr($3, 1, RSTART - 1) " + " (substr($3, RSTART + 3) + 1)
            else $3 = $3 " + 1"
        } { print }'
    s='[[:space:]]\+'
    the_tables="the${s}landing${s}pad${s}that${s}the${s}table${s}gave"
    # The exception object's destructor and its stack, moved after
    # __cxa_end_catch's return.
    # shellcheck disable=SC2016
    destroyed_later='$1 == "exception-destroyed" { held = $0; next }
        held != "" && ($1 == "frame" || $1 == "stack-incomplete") { held = held "\n" $0; next }
        { print } $1 == "handler-end-returned" && held != "" { print held; held = "" }'
    checker=(bash "$here/../watch/check_watch.sh")
    planted off "$one_byte_on" "s/$the_tables/a landing pad/"
    refuses "a landing pad one byte off its table entry's, told as another" "not as the table entry gives" -- \
        "${checker[@]}" --narrated "$work/off" "$@"
    planted miscalled "" "s/$the_tables/a landing pad/"
    refuses "the table's landing pad told as another" "by its events it is the one the table entry gives" -- \
        "${checker[@]}" --narrated "$work/miscalled" "$@"
    planted later "$destroyed_later" ""
    refuses "the exception object destroyed once __cxa_end_catch has returned" \
        "exception object destroyed, outside __cxa_end_catch" -- "${checker[@]}" --narrated "$work/later" "$@"
    # shellcheck disable=SC2016 # awk's fields
    planted no-function '$1 == "frame" && $2 == "real" && $3 == "main" && !done { $3 = "no_such_function"; done = 1 }
        { print }' ""
    refuses "a frame named after no function of the program or its libraries" \
        "frames named after no function of" -- "${checker[@]}" --narrated "$work/no-function" "$@"
    ;;
watch-page|watch-browser|watch-contrast-page)
    stated=""
    # The page drawn from a copy of the kept run, with one fault planted at a
    # time, which the page check (check_page.py), or the browser's, must
    # refuse; and the page as it is drawn, which it must pass.
    narrated=$1
    shift
    checker=(bash "$here/../watch/check_watch.sh" --narrated "$work/run")
    cp -r "$narrated" "$work/run"
    if [[ ! -e $narrated/events ]]; then
        # (A run that was skipped, and kept no events, is passed on as it is.)
        accepts "the page of a skipped run" -- "${checker[@]}" "$@"
        exit $((wrong != 0))
    fi
    # A frame whose name holds markup, as a build with debug information
    # names a unique_ptr's. (Not in a contrast, whose objects live in main's
    # frame.)
    if [[ $mode != watch-contrast-page ]]; then
        awk -F '\t' -v OFS='\t' '$1 == "frame" && $3 == "main" { $3 = "main<Employee>" } { print }' \
            "$narrated/events" >"$work/run/events"
    fi
    # The page, drawn by render.py under run.sh's gdb (after its options).
    arguments=("${@:2}")
    while [[ ${arguments[0]} != -- ]]; do
        arguments=("${arguments[@]:1}")
    done
    arguments=("${arguments[@]:2}")
    while [[ ${arguments[0]} == --* ]]; do
        arguments=("${arguments[@]:2}")
    done
    "${arguments[0]}" -batch -nx -ex "python import sys; sys.argv = ['render.py', '$work/run/events', '$work/page.html']" \
        -x "$here/../watch/render.py" >"$work/said" 2>&1 || { cat "$work/said" >&2; exit 2; }
    accepts "the page as render.py draws it" -- "${checker[@]}" --page "$work/page.html" "$@"
    # (Each arrow's end moved 30 left of its start and 26 up, into the box
    # above the unique_ptr's; in one line, as a fault is read.)
    # shellcheck disable=SC2016 # awk's own variables
    arrow_to_zefra='/<line class="arrow"/ { match($0, /x1="[0-9.]*"/); x = substr($0, RSTART + 4, RLENGTH - 5);'\
' match($0, /y1="[0-9.]*"/); y = substr($0, RSTART + 4, RLENGTH - 5);'\
' sub(/x2="[0-9.]*"/, "x2=\"" (x - 30) "\""); sub(/y2="[0-9.]*"/, "y2=\"" (y - 26) "\"") } { print }'
    if [[ $mode == watch-page ]]; then
        faults=(
            "an address on the network in its script|the page's style or script refers to something elsewhere|s#<script>\n(function () {#&\n  fetch(\"https://example.com/stops\");#"
            "an image from elsewhere|the page refers to https://example.com/stack.png|s#\n<h1>#\n<img alt=\"\" src=\"https://example.com/stack.png\">&#"
            "a stop hidden in its markup|the page hides a stop in its markup|s#<section class=\"stop\" id=\"stop-1\" #<section hidden class=\"stop\" id=\"stop-1\" #"
            "a frame's name written as markup|is drawn as the text 'main'|s#>main&lt;Employee&gt;</text>#>main<Employee></text>#g"
            "an object past its frame's right edge|Zefra is not drawn inside in demonstrateUnwinding|s#\(data-name=\"Zefra\"[^>]*><rect class=\"box\" x=\"[0-9.]*\" y=\"[0-9.]*\" width=\"\)[0-9.]*#\19999#"
            "an unescaped < in a frame's label|a picture's text holds markup: 'main<Employee>'|s#>main&lt;Employee&gt;</text>#>main<Employee></text>#"
            "Dovanik, destroyed, vanishing at the next stop|(destructor): the objects drawn are|s#<g class=\"object destroyed\" data-name=\"Dovanik\"[^\n]*</g>\n##"
        )
        # The unique_ptr's arrow, where the run shows one (with debug
        # information), drawn to Zefra, whose box is right above the
        # unique_ptr's in their frame.
        if [[ " $* " == *" debug-info "* ]]; then
            faults+=("the unique_ptr's arrow drawn to Zefra|, 'Zefra')]; by the log:|awk:$arrow_to_zefra")
        fi
    elif [[ $mode == watch-contrast-page ]]; then
        faults=(
            "the leaked Dovanik dropped from the last stop|(exit): the objects drawn are|s#\(.*\)<g class=\"object alive\" data-name=\"Dovanik\"[^\n]*</g>\n#\1#"
        )
    else
        faults=(
            "a frame's text past its box's right edge|outside: 1: main&lt;Employee&gt;|s#\(<g class=\"frame now program real\" data-name=\"main&lt;Employee&gt;\"[^>]*>\n<rect class=\"box\" x=\"[0-9.]*\" y=\"[0-9.]*\" width=\"\)[0-9.]*#\140#"
            "a stop shown a stop late from #3 on|visible at #3: 2|s#show(isNaN(n) ? 0 : n - 1)#show(isNaN(n) ? 0 : n > 2 ? n - 2 : n - 1)#"
        )
    fi
    for fault in "${faults[@]}"; do
        IFS='|' read -r what line script <<<"$fault"
        if [[ $script == awk:* ]]; then
            awk "${script#awk:}" "$work/page.html" >"$work/planted.html"
        else
            sed -z "$script" "$work/page.html" >"$work/planted.html"
        fi
        if cmp -s "$work/page.html" "$work/planted.html"; then
            echo "check_checkers.sh: '$script' changes nothing in the page" >&2
            exit 2
        fi
        refuses "a page with $what" "$line" -- "${checker[@]}" --page "$work/planted.html" "$@"
    done
    ;;
watch-runs)
    stated=""
    narrated=$1
    shift
    watched=()
    while [[ $1 != -- ]]; do
        watched+=("$1")
        shift
    done
    golden=$2
    shift 3
    if [[ ! -e $narrated/events ]]; then # a skipped run, passed on as it is
        bash "$here/../watch/check_watch.sh" --narrated "$narrated" transcript "$golden" -- "$@"
        exit $?
    fi
    # A copy of the kept run, named NAME, with sed's SCRIPT applied to its FILE.
    planted() { # name, file, sed script
        cp -r "$narrated" "$work/$1"
        changed "$narrated/$2" "$work/$1/$2" "$3"
    }
    # shellcheck disable=SC2317 # called through refuses and accepts
    reads() { # name, check's arguments...
        local name=$1
        shift
        bash "$here/../watch/check_watch.sh" --narrated "$work/$name" "$@"
    }
    planted no-trailing-space narration '/^  | .* $/s/ $//'
    refuses "a program line that lost its trailing space" "differ from $golden" -- \
        reads no-trailing-space transcript "$golden" -- "$@"
    cp -r "$narrated" "$work/as-kept"
    refuses "a run that exits with 0 taken for one that exits with 3" "with the program's exit status 3" -- \
        reads as-kept fails 3 -- "$@"
    accepts "the run's own exit status, 0" -- reads as-kept fails 0 -- "$@"
    planted failed status 's/^0$/1/'
    refuses "a run that failed" "the narration failed with status 1" -- reads failed transcript "$golden" -- "$@"
    # (The first call site's start, 0x1 before its digits.)
    planted call-site events '0,/^call-site\t0x/s/^call-site\t0x/call-site\t0x1/'
    refuses "a call site read at another offset than the file's" "below what the narration read" -- \
        reads call-site tables "$here/../watch/exception_tables.py" -- "$@"
    if [[ " ${watched[*]} " == *" loopback "* ]]; then
        # Addresses as the kernel writes them, on a little-endian machine.
        for listener in "10.0.0.1 0100000A" "every IPv4 interface 00000000" \
            "every IPv6 interface 00000000000000000000000000000000"; do
            planted listener "listeners" "\$a${listener##* }:1F90"
            refuses "a listener on ${listener% *}" "listened on addresses other than the loopback" -- \
                reads listener loopback -- "$@"
            rm -rf "$work/listener"
        done
        planted debug-server events 's/^debug-server\t.*/debug-server\t10.0.0.1/'
        refuses "a debug server said to listen on 10.0.0.1" "listened on addresses other than the loopback" -- \
            reads debug-server loopback -- "$@"
        # shellcheck disable=SC2016 # sed's $, the last line
        planted loopback listeners '$a0200007F:1F90\n00000000000000000000000001000000:1F90'
        accepts "listeners on 127.0.0.2 and ::1" -- reads loopback loopback -- "$@"
    fi
    if [[ " ${watched[*]} " == *" intruder "* ]]; then
        cp -r "$narrated" "$work/answered"
        printf '$' >>"$work/answered/intruder"
        refuses "another user sent a byte" "was answered by the debug server" -- \
            reads answered intruder -- "$@"
    fi
    ;;
watch-contrasts)
    stated=""
    # The runs of what-if-no-handler and what-if-destructor-throws that the
    # narrate check kept, and the contrast check's tags.
    no_handler=$1 destructor_throws=$2
    shift 2
    tags=()
    while [[ $1 != -- ]]; do
        tags+=("$1")
        shift
    done
    shift
    runner=("$@")
    expected=$here/../watch/expected-contrasts
    if [[ ! -e $no_handler/events || ! -e $destructor_throws/events ]]; then # skipped runs, passed on as they are
        bash "$here/../watch/check_watch.sh" --narrated "$no_handler" contrast \
            "$expected/what-if-no-handler.txt" "${tags[@]}" -- "$@"
        exit $?
    fi
    # A copy of the run kept in KEPT, named NAME, with awk's PROGRAM applied
    # to its events, which it must change.
    planted() { # name, kept, program
        cp -r "$2" "$work/$1"
        awk -F '\t' -v OFS='\t' "$3" "$2/events" >"$work/$1/events"
        if cmp -s "$2/events" "$work/$1/events"; then
            echo "check_checkers.sh: the run kept in $2 has nothing for '$3' to change" >&2
            exit 2
        fi
    }
    # shellcheck disable=SC2317 # called through refuses and accepts
    reads() { # name, contrast
        bash "$here/../watch/check_watch.sh" --narrated "$work/$1" contrast "$expected/$2.txt" "${tags[@]}" -- \
            "${runner[@]}"
    }
    cp -r "$no_handler" "$work/no-handler"
    accepts "what-if-no-handler's run as kept" -- reads no-handler what-if-no-handler
    cp -r "$destructor_throws" "$work/destructor-throws"
    accepts "what-if-destructor-throws's run as kept" -- reads destructor-throws what-if-destructor-throws
    # (awk's programs, in single quotes.)
    # shellcheck disable=SC2016
    planted runtime-handler "$no_handler" '$1 == "runtime-catch" && !done { $0 = "handler"; done = 1 } { print }'
    refuses "the runtime's own __cxa_begin_catch, before std::terminate, told as a handler" "> handler, called by" -- \
        reads runtime-handler what-if-no-handler
    # shellcheck disable=SC2016
    planted outside-main "$no_handler" '$2 == "Zefra" && $3 == "stack" { $0 = $1 OFS $2 OFS "not-on-the-stack" }
        { print }'
    refuses "Zefra, in main's frame, logged as not on the stack" "> employee Zefra, not on the stack" -- \
        reads outside-main what-if-no-handler
    # shellcheck disable=SC2016
    planted destroyed-alive "$destructor_throws" '$1 == "terminate" && !done { print "destructor" OFS "Zefra"; done = 1 }
        { print }'
    refuses "a destructor told for Zefra, still alive at terminate" \
        "the narration says Zefra is still alive at terminate; by its events Zefra's destructor ran" -- \
        reads destroyed-alive what-if-destructor-throws
    ;;
pty-run)
    pty_run=$1
    # what it shows  the command  its status  what must arrive (a printf format)
    cases=(
        "the line of a process that outlives the command|printf 'first\\n'; (sleep 0.5; printf 'last\\n') &|0|first\\r\\nlast\\r\\n"
        "more than a terminal's buffer holds|seq 1 5000|0|$(seq 1 5000 | sed 's/$/\\r\\n/' | tr -d '\n')"
        "a last line without a newline, a status|printf 'no newline'; exit 3|3|no newline"
        "a signal's end|printf 'killed\\n'; kill -TERM \$\$|143|killed\\r\\n"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name command expected_status expected <<<"$entry"
        status=0
        "$pty_run" "$work/received" sh -c "$command" || status=$?
        # shellcheck disable=SC2059 # the format is the case's
        printf "$expected" >"$work/expected"
        verdict "$name: exit status $expected_status (got $status)" "$(yes_if test "$status" -eq "$expected_status")"
        verdict "$name: all of the output arrives" "$(yes_if cmp -s "$work/expected" "$work/received")"
    done
    ;;
what-if-target)
    stated=""
    cmake=$1 generator=$2
    fixture=$work/project
    mkdir -p "$fixture/examples"
    # The README's table, the golden transcripts, and a target that prints
    # output.txt, run by a script named as the real one is.
    cat >"$fixture/README.md" <<'END'
## What if…

| program | the one change | what its transcript shows, and why |
|---|---|---|
| `what-if-first` | one | the first golden |
| `what-if-second` | two | the demo's own transcript |
| `what-if-aborted` | three | aborted |

## After
END
    printf 'Created one\n\nDestroyed one\n' >"$fixture/examples/what-if-first.txt"
    printf 'The demo, line 1\n\nThe demo, line 2\n' >"$fixture/transcript.txt"
    # shellcheck disable=SC2016 # the fixture's own script, expanded when it runs
    printf '%s\n' 'cat "$(dirname "$0")/output.txt"' 'exit "$(cat "$(dirname "$0")/status")"' >"$fixture/run-contrasts.sh"
    cat >"$fixture/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(what_if_fixture NONE)
add_custom_target(what-if COMMAND bash "${CMAKE_SOURCE_DIR}/run-contrasts.sh" USES_TERMINAL VERBATIM)
END
    "$cmake" -G "$generator" -S "$fixture" -B "$fixture/build" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log" >&2; exit 1; }
    # Each program's part of the output, as the README's order gives them.
    { printf '\n==== what-if-first\n\n' && cat "$fixture/examples/what-if-first.txt"; } >"$work/first"
    { printf '\n==== what-if-second\n\n' && cat "$fixture/transcript.txt"; } >"$work/second"
    printf '\n==== what-if-aborted\n\n==== what-if-aborted ended with status 134: killed by SIGABRT (128 + 6)\n' \
        >"$work/aborted"
    cat "$work/first" "$work/second" "$work/aborted" >"$work/right"
    checker=(bash "$here/check_what_if_target.sh" "$cmake" "$fixture/build" "$fixture/README.md"
             "$fixture/transcript.txt" "$fixture/examples" what-if-aborted)
    prints() { # sed script on the right output, the target's exit status
        sed "$1" "$work/right" >"$fixture/output.txt"
        echo "${2:-0}" >"$fixture/status"
    }
    prints ''
    accepts "the right output" -- "${checker[@]}"
    # name  sed script  exit status  the line it must say, separated by #
    cases=(
        "a program left out#/^==== what-if-second\$/,/^The demo, line 2\$/d#0#the what-if target's output differs"
        "a line of a transcript changed#s/Destroyed one/Destroyed two/#0#the what-if target's output differs"
        "an aborted program's end with another status#s/status 134: killed by SIGABRT (128 + 6)/status 1/#0#the what-if target's output differs"
        "a target that fails#\$d#1#building the what-if target failed"
    )
    for entry in "${cases[@]}"; do
        IFS='#' read -r name script status line <<<"$entry"
        prints "$script" "$status"
        refuses "$name" "$line" -- "${checker[@]}"
    done
    cat "$work/first" "$work/aborted" "$work/second" >"$fixture/output.txt"
    echo 0 >"$fixture/status"
    refuses "two programs in the wrong order" "the what-if target's output differs" -- "${checker[@]}"
    prints ''
    changed "$fixture/README.md" "$work/README-without-table.md" '/^| `what-if-/d'
    refuses "a README whose table names no program" "names no program" -- \
        bash "$here/check_what_if_target.sh" "$cmake" "$fixture/build" "$work/README-without-table.md" \
        "$fixture/transcript.txt" "$fixture/examples" what-if-aborted
    ;;
windows-binary)
    objdump=$1 program=$2 word_size=$3 machine=$5 unwinding=$6
    promise=("${@:3:4}") promised=("${@:8}") # (after --)
    checker=(bash "$here/check_windows_binary.sh")
    pe=$(peek "$program" $((0x3c)) 4)
    optional=$((pe + 24))
    accepts "the program as it is" -- "${checker[@]}" binary "$objdump" "$program" "${promise[@]}"
    accepts "the program with its protections" -- "${checker[@]}" hardening "$objdump" "$program" "${promised[@]}"
    other_size=$((96 - word_size))
    refuses "the other word size" "MISSING: PE32$( ((other_size == 64)) && echo +) image" -- \
        "${checker[@]}" binary "$objdump" "$program" "$other_size" "${promise[@]:1}"
    case $unwinding in
    dwarf) other=seh personality=__gxx_personality_seh0 ;;
    *) other=dwarf personality=__gxx_personality_v0 ;;
    esac
    refuses "the other unwinding" "MISSING: exceptions unwound by $personality" -- \
        "${checker[@]}" binary "$objdump" "$program" "${promise[@]:0:3}" "$other"
    # (A copy with the other machine in its header: the target's objdump,
    # which knows one machine, cannot read it at all.)
    case $machine in
    i386) other=i386:x86-64 ;;
    *) other=i386 ;;
    esac
    refuses "another machine" "MISSING: for $other" -- \
        "${checker[@]}" binary "$objdump" "$program" "${promise[@]:0:2}" "$other" "${promise[@]:3}"
    window=$(copy window)
    poke "$window" $((optional + 68)) 2 2 # IMAGE_SUBSYSTEM_WINDOWS_GUI
    refuses "a window program" "MISSING: console program" -- \
        "${checker[@]}" binary "$objdump" "$window" "${promise[@]}"
    foreign=$(copy foreign-dll)
    # Where the import table names msvcrt.dll: the RVA in the row before its
    # "DLL Name", in the file where the section that holds it says. (Found by
    # its bytes alone, it can be another string: MinGW's runtime names the DLL
    # too, in the newer ones.)
    headers=$("$objdump" -p "$foreign")
    base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
    name=$(awk 'NF == 6 && $1 ~ /^[0-9a-f]+$/ { rva = $5 }
                /DLL Name: msvcrt\.dll/ && !found { print rva; found = 1 }' <<<"$headers")
    [[ -n $base && -n $name ]] || { echo "the import table names no msvcrt.dll" >&2; exit 1; }
    address=$((16#$base + 16#$name)) at=
    while read -r _ section size vma _ offset _; do
        if [[ $section == .* && $size =~ ^[0-9a-f]+$ ]] && ((16#$vma <= address && address < 16#$vma + 16#$size)); then
            at=$((address - 16#$vma + 16#$offset))
            break
        fi
    done < <("$objdump" -h "$foreign")
    [[ -n $at ]] || { echo "the import table names no msvcrt.dll" >&2; exit 1; }
    poke "$foreign" $((at + 5)) 1 $((0x78)) # msvcrx.dll
    refuses "a DLL that Windows does not ship" "MISSING: msvcrx.dll is a DLL that Windows ships" -- \
        "${checker[@]}" binary "$objdump" "$foreign" "${promise[@]}"
    # Each protection promised, promised away; each other one promised.
    for property in dynamic-base high-entropy-va nx-compat stack-protector; do
        if [[ " ${promised[*]} " == *" $property "* ]]; then
            mapfile -t others < <(tr ' ' '\n' <<<"${promised[*]}" | grep -vx "$property")
            refuses "the program promised without $property, which it has" "MISSING: no $property: this target lacks it" \
                -- "${checker[@]}" hardening "$objdump" "$program" "${others[@]}"
        else
            refuses "the program promised with $property, which it lacks" "MISSING: $property" -- \
                "${checker[@]}" hardening "$objdump" "$program" "${promised[@]}" "$property"
        fi
    done
    # Each flag of the PE header's DllCharacteristics taken out.
    characteristics=$(peek "$program" $((optional + 70)) 2)
    for entry in "$((0x40)) dynamic-base" "$((0x20)) high-entropy-va" "$((0x100)) nx-compat"; do
        read -r bit property <<<"$entry"
        [[ " ${promised[*]} " == *" $property "* ]] || continue
        without=$(copy "without-$property")
        poke "$without" $((optional + 70)) 2 $((characteristics & ~bit))
        refuses "a program without $property" "MISSING: $property" -- \
            "${checker[@]}" hardening "$objdump" "$without" "${promised[@]}"
    done
    unprotected=$(copy unprotected)
    at=$(LC_ALL=C grep -obUaP '\Q__stack_chk_fail\E' "$unprotected" | cut -d: -f1)
    for place in $at; do
        poke "$unprotected" $((place + 15)) 1 $((0x58)) # __stack_chk_faiX
    done
    if [[ " ${promised[*]} " == *" stack-protector "* ]]; then
        refuses "a program without the stack protector" "MISSING: stack-protector" -- \
            "${checker[@]}" hardening "$objdump" "$unprotected" "${promised[@]}"
    fi
    ;;
*)
    echo "check_checkers.sh: unknown checker '$mode'" >&2
    exit 2
    ;;
esac
if ((wrong)); then
    echo "check_checkers.sh: $wrong verdicts wrong" >&2
    exit 1
fi
