# shellcheck shell=bash
# Sourced by the checks that read a block of the README.
#
# readme_block README HEADING LANGUAGE: prints the lines of the first fenced
# block opened by ```LANGUAGE in the section whose heading line is HEADING
# (such as "## What it prints"), which runs to the next heading of its level
# or above: a block under a later section of the same level is not its. A
# `#` line inside another fenced block is no heading. Fails, saying so, if
# the section has no such block, or it is empty, or it is not closed; and
# then prints none of it (the lines are printed only once the block closes).
readme_block() {
    awk -v heading="$2" -v language="$3" '
        inside && /^```$/ { found = lines > 0; printf "%s", block; exit }
        inside { block = block $0 "\n"; lines++; next }
        /^```/ {
            if (fenced) fenced = 0
            else if (section && $0 == "```" language) inside = 1
            else fenced = 1
            next
        }
        fenced { next }
        /^#+ / {
            depth = index($0, " ") - 1
            if (section && depth <= section) exit
            if ($0 == heading) section = depth
        }
        END { exit !found }
    ' "$1" || {
        echo "$1 has no closed, non-empty \`\`\`$3 block under \"$2\"" >&2
        return 1
    }
}
