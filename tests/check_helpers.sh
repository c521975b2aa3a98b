#!/usr/bin/env bash
# Gives each helper that the checks source inputs it must refuse and inputs it
# must pass, and judges each answer by its exit status and its whole output
# alone, against what is written here: a helper that cannot refuse makes
# every check built on it pass, and those checks' own tests with them. None of
# this uses tests/check.sh, which is among what it tests.
#   verdicts      tests/check.sh, in small scripts whose answers are known:
#                 check's "ok" and "MISSING" lines, checks_done's status and
#                 count, check_exactly with a property missing, one present
#                 that was promised away, and one it does not know
#   readme-block  tests/readme_block.sh on small READMEs: the first block of
#                 exactly the language (not one whose name begins with it)
#                 under the heading, a subsection's block its section's, a `#`
#                 line in a fenced block no heading; refused, a section
#                 without the block (the next section's is not its), a heading
#                 inside a fenced block, a heading no section has, an empty
#                 block and one never closed, of which it prints nothing
#   skip          tests/skip.sh's skip_unless_installed, with the tool hidden
#                 (a PATH without it, a path where it is not) and with it there
#   refusal       tests/check_checkers.sh's refuses, on small checkers: one
#                 that states its failure, and ones that say the right line
#                 and then crash, end with another status or say another line
#
# usage: check_helpers.sh verdicts|readme-block|skip|refusal
# shellcheck disable=SC2016 # the scripts and formats given as text expand where they run
set -euo pipefail

mode=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# answers NAME STATUS EXPECTED -- COMMAND...: COMMAND must end with STATUS and
# write EXPECTED, exactly, on its two streams together (a printf format).
wrong=0
answers() {
    local name=$1 expected_status=$2 status=0
    # shellcheck disable=SC2059 # the format is the case's
    printf "$3" >"$work/expected"
    shift 4
    "$@" >"$work/said" 2>&1 || status=$?
    if ((status == expected_status)) && cmp -s "$work/expected" "$work/said"; then
        echo "ok: $name"
        return
    fi
    wrong=$((wrong + 1))
    echo "WRONG: $name: status $status, where $expected_status is right; what it said, after what it must say:" >&2
    diff "$work/expected" "$work/said" >&2 || true
}

case $mode in
verdicts)
    # A script that sources check.sh, then runs LINES: what a checker does.
    checker() { # lines...
        { printf 'source %q\n' "$here/check.sh"; printf '%s\n' "$@"; } >"$work/checker.sh"
        echo "$work/checker.sh"
    }
    run() { bash "$(checker "$@")"; }
    answers "every check holds: status 0, an ok line each" 0 'ok: first\nok: second\n' -- \
        run 'check first true' 'check second test 1 -eq 1' checks_done
    answers "one missing among three: status 1, its MISSING line, the count last" 1 \
        'ok: first\nMISSING: second\nok: third\nfailed=1\nchecker.sh: 1 of 3 checks missing\n' -- \
        run 'check first true' 'check second false' 'check third true' 'echo "failed=$failed"' checks_done
    answers "a command that fails with status 2 is missing too" 1 \
        'MISSING: first\nchecker.sh: 1 of 1 checks missing\n' -- run "check first sh -c 'exit 2'" checks_done
    answers "every check missing" 1 'MISSING: first\nMISSING: second\nchecker.sh: 2 of 2 checks missing\n' -- \
        run 'check first false' 'check second false' checks_done
    # check_exactly on a binary that has pie and relro, out of three known.
    exactly() { # promised...
        run 'has() { [[ " pie relro " == *" $1 "* ]]; }' 'describe() { echo "the $1"; }' \
            "check_exactly checker.sh 'pie relro now' $*" checks_done
    }
    answers "check_exactly: promised what it has" 0 \
        'ok: the pie\nok: the relro\nok: no the now: this target lacks it\n' -- exactly pie relro
    answers "check_exactly: promised one it lacks" 1 \
        'ok: the pie\nok: the relro\nMISSING: the now\nchecker.sh: 1 of 3 checks missing\n' -- exactly pie relro now
    answers "check_exactly: promised without one it has" 1 \
        'ok: the pie\nMISSING: no the relro: this target lacks it\nok: no the now: this target lacks it\nchecker.sh: 1 of 3 checks missing\n' -- \
        exactly pie
    answers "check_exactly: a property it does not know, before any check" 2 \
        "checker.sh: unknown property 'bogus'\n" -- exactly pie bogus
    ;;
readme-block)
    # The README the right answers come from, and one for each refusal.
    cat >"$work/README.md" <<'END'
# The demo

## Before

```cpp
before();
```

## Wanted

```sh
# a comment, which is no heading
echo wanted
```

### A subsection

```cpp
int wanted = 1;
    indented();
```

```cpp
second_block();
```

## After

```cpp
after();
```
END
    cat >"$work/no-block.md" <<'END'
## Wanted

No block of its own here, nor in the section it begins with.

## Wanted, too

```cpp
not_wanted();
```

## Next

```cppfront
not_cpp();
```

```cpp
next();
```

## Fenced

```text
## In a block
```

```cpp
in_a_block();
```
END
    printf '## Wanted\n\n```cpp\n```\n\n## After\n' >"$work/empty.md"
    printf '## Wanted\n\n```cpp\nnever_closed();\n\n## After\n' >"$work/unclosed.md"
    block() { # file, heading, language
        bash -c 'source "$1"; readme_block "$2" "$3" "$4"' - "$here/readme_block.sh" "$@"
    }
    refusal() { # file, heading, language
        printf '%s has no closed, non-empty ```%s block under "%s"\n' "$work/$1" "$3" "$2"
    }
    # name  file  heading  language  status  what it prints, separated by |
    cases=(
        "the first cpp block of the section, a subsection's, past a # line in a block|README.md|## Wanted|cpp|0|int wanted = 1;\n    indented();\n"
        "the first sh block, a # line and all|README.md|## Wanted|sh|0|# a comment, which is no heading\necho wanted\n"
        "a subsection's block, by its own heading|README.md|### A subsection|cpp|0|int wanted = 1;\n    indented();\n"
        "a section whose block follows under the next heading of its level|no-block.md|## Wanted|cpp|1|$(refusal no-block.md "## Wanted" cpp)\n"
        "a heading in a fenced block|no-block.md|## In a block|cpp|1|$(refusal no-block.md "## In a block" cpp)\n"
        "a language whose name begins with another's: its own block|no-block.md|## Next|cppfront|0|not_cpp();\n"
        "a heading that no section has|README.md|## Nowhere|cpp|1|$(refusal README.md "## Nowhere" cpp)\n"
        "an empty block|empty.md|## Wanted|cpp|1|$(refusal empty.md "## Wanted" cpp)\n"
        "a block never closed|unclosed.md|## Wanted|cpp|1|$(refusal unclosed.md "## Wanted" cpp)\n"
    )
    for entry in "${cases[@]}"; do
        IFS='|' read -r name file heading language status output <<<"$entry"
        answers "$name" "$status" "$output" -- block "$work/$file" "$heading" "$language"
    done
    # (In "## Next", the block after the cppfront one is cpp's first.)
    answers "the first block of exactly the language" 0 'next();\n' -- block "$work/no-block.md" "## Next" cpp
    ;;
skip)
    # The tool, where PATH has its directory, and a directory without it.
    mkdir -p "$work/bin" "$work/empty"
    printf '#!/bin/sh\n' >"$work/bin/tool"
    chmod +x "$work/bin/tool"
    skips() { # PATH, program
        env PATH="$1" "$BASH" -c 'source "$1"; skip_unless_installed "$2" tool-package; echo "the test goes on"' \
            - "$here/skip.sh" "$2"
    }
    answers "a tool on PATH: the test goes on" 0 'the test goes on\n' -- skips "$work/bin" tool
    answers "a tool that PATH does not have: a skip, with its package" 77 \
        'skipped: tool is not installed (Debian package tool-package)\n' -- skips "$work/empty" tool
    answers "a file that is there: the test goes on" 0 'the test goes on\n' -- skips "$work/empty" "$work/bin/tool"
    answers "a file that is not there: a skip, with its package" 77 \
        "skipped: $work/empty/tool is not installed (Debian package tool-package)\n" -- \
        skips "$work/bin" "$work/empty/tool"
    ;;
refusal)
    # A checker that says LINES, then runs the last, under set -euo pipefail.
    fake() { # name, lines...
        { echo 'set -euo pipefail'; printf '%s\n' "${@:2}"; } >"$work/$1"
    }
    stated='^fake\.sh: [0-9]+ of [0-9]+ checks missing$'
    refuses() { # checker, line
        bash "$here/check_checkers.sh" refusal "$stated" "$2" -- bash "$work/$1"
    }
    # Its status, and its verdicts' lines without the checker's output, which
    # it shows where it judges one wrong.
    judged() { # checker, line
        local status=0
        refuses "$@" >"$work/judged" 2>&1 || status=$?
        grep -E '^(ok|WRONG): |^check_checkers\.sh: ' "$work/judged" || true
        return "$status"
    }
    fake refusal 'echo "MISSING: the fault" >&2' 'echo "fake.sh: 1 of 2 checks missing" >&2' 'exit 1'
    fake crash-after 'echo "MISSING: the fault" >&2' 'false' 'echo "fake.sh: 1 of 2 checks missing" >&2' 'exit 1'
    fake unset-variable 'echo "MISSING: the fault" >&2' 'echo "$nothing"' \
        'echo "fake.sh: 1 of 2 checks missing" >&2' 'exit 1'
    fake traceback 'echo "MISSING: the fault" >&2' \
        "python3 -c 'import sys; sys.stderr.write(\"Traceback (most recent call last):\\n\"); sys.exit(1)' || true" \
        'echo "fake.sh: 1 of 2 checks missing" >&2' 'exit 1'
    fake usage 'echo "MISSING: the fault" >&2' 'echo "fake.sh: 1 of 2 checks missing" >&2' 'exit 2'
    fake passes 'echo "ok: no fault"'
    fake skip 'echo "skipped: a tool is not installed"' 'exit 77'
    said='ok: refuses the command (status 1)\nok: says why: MISSING: the fault\n'
    answers "a refusal that states its failure" 0 \
        "${said}ok: states its failure, and does not crash\n" -- judged refusal "MISSING: the fault"
    crashed="${said}WRONG: states its failure, and does not crash\ncheck_checkers.sh: 1 verdicts wrong\n"
    answers "the line, then a command that fails under set -e" 1 "$crashed" -- judged crash-after "MISSING: the fault"
    answers "the line, then a variable that is not set" 1 "$crashed" -- judged unset-variable "MISSING: the fault"
    answers "the line and the count, with Python's traceback between" 1 "$crashed" -- \
        judged traceback "MISSING: the fault"
    answers "the line and the count, but status 2" 1 \
        'WRONG: refuses the command (status 2)\nok: says why: MISSING: the fault\nok: states its failure, and does not crash\ncheck_checkers.sh: 1 verdicts wrong\n' -- \
        judged usage "MISSING: the fault"
    answers "a stated failure without the line" 1 \
        'ok: refuses the command (status 1)\nWRONG: says why: MISSING: another fault\nok: states its failure, and does not crash\ncheck_checkers.sh: 1 verdicts wrong\n' -- \
        judged refusal "MISSING: another fault"
    answers "a checker that passes" 1 \
        'WRONG: refuses the command (status 0)\nWRONG: says why: MISSING: the fault\nWRONG: states its failure, and does not crash\nok: no fault\ncheck_checkers.sh: 3 verdicts wrong\n' -- \
        judged passes "MISSING: the fault"
    answers "a checker that skips: a skip" 77 'skipped: a tool is not installed\n' -- refuses skip "MISSING: the fault"
    ;;
*)
    echo "check_helpers.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
if ((wrong)); then
    echo "check_helpers.sh: $wrong answers wrong" >&2
    exit 1
fi
