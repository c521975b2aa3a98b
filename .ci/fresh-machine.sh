#!/usr/bin/env bash
# Walks what the README and HACKING.md promise a newcomer, on a fresh machine:
# a minimal Debian root (debootstrap --variant=minbase) from the same archive
# as this machine, of its own suite or of another that archive serves. Every
# command and package list is read from the documents themselves (a preset's
# packages from the preset, which HACKING.md's rows must equal); installs run
# as root in the root, every build as an ordinary user in a clone, on a
# terminal of its own (as a reader types it: some of what the README shows is
# what a terminal gets).
#
# The newcomer walk takes the README from top to bottom, with apt's defaults
# (Recommends on, as a newcomer's apt has them): each ```sh block and each
# `apt-get install ...` the text gives in passing, in the README's order; a
# block that installs (apt-get, dpkg) runs as root, any other as the user,
# and must pass. A command block whose preset needs packages that the README
# has not installed by then is preceded by what the README sends the reader
# to: its own block that installs them, taken at that point, or else the
# preset's row in HACKING.md. Then:
#   - the run command's output ends with the exact transcript;
#   - each ```text block after a command block, in the same section, shows
#     lines of what that command printed, all of them, in that order;
#   - each run of the test command says why each test it skipped was skipped;
#   - just before the README's i386 step is first taken, its Windows row
#     without that step (so Wine without wine32) is installed in a root of
#     its own, on the state reached so far: the test command passes, and its
#     output names wine32;
#   - at the end, with every optional tool the README names installed, the
#     test command passes with no test skipped, inside the Windows suite
#     included;
#   - and in a root of its own that has only the README's run and test
#     prerequisites and the rows of its optional tools (the install blocks of
#     "Test it"), nothing that other sections install: the same.
#
# The developer walk takes HACKING.md's rows (the packages of each
# developer's check: dev, sanitize, sanitize-clang, lint, watch-unwinding;
# and of two targets, linux-s390x and windows-i686), each in a root of its
# own that holds only the README's run and test prerequisites and that row,
# installed with --no-install-recommends, so that the row alone is enough:
# each preset's workflow passes, and for windows-i686, so do the README's
# blocks that use it (the Windows narration), printing what the README
# shows. Before GoogleTest is installed there, the test command stops,
# naming libgtest-dev.
#
# The first-steps walk, for a release that is still being made (Debian
# testing): the run command; the test command without GoogleTest (it stops,
# naming libgtest-dev) and with it; then the Windows row's compiler alone
# where the release has no Wine: the test command passes, and its output says
# that there is no Wine package to install rather than naming one; then the
# other optional tools: the test command passes.
#
# Each walk's roots are under build/fresh-machine/SUITE-WALK, beside its
# logs, and are removed once every step passed. The minbase root of each
# suite is made once for each version of the archive's Release file, and kept
# as a tar file; the roots' apt has a cache of its own (so apt running
# elsewhere on this machine cannot lock it), kept with it, in
# UNWINDING_FRESH_MACHINE_CACHE (by default /var/cache/unwinding-demo). Two
# walks may run at once: each takes the cache's lock around its apt commands.
# dpkg in the roots, which are thrown away, does not sync (force-unsafe-io).
#
# usage: .ci/fresh-machine.sh [SUITE [newcomer|developer|first-steps]]   (as root)
#   SUITE: a suite of this machine's Debian archive (by default its own).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
project=$PWD

wanted_suite=${1:-}
walk=${2:-newcomer}
case $walk in
newcomer | developer | first-steps) ;;
*)
    echo "usage: $0 [SUITE [newcomer|developer|first-steps]]" >&2
    exit 2
    ;;
esac

fail() {
    echo "fresh-machine: $*" >&2
    exit 1
}
step() { printf 'fresh-machine: %s (at %d s)\n' "$*" "$SECONDS"; }
note() { echo "fresh-machine: $*"; }
# What failed after the walk could go on: a command that failed leaves the
# root as it was, and the later steps still tell something. Reported at the end.
failures=()
failed() {
    echo "fresh-machine: FAILED: $*" >&2
    failures+=("$*")
}

# --- what the documents say ------------------------------------------------------
# The README's items in its own order, each followed by a NUL: KIND, the
# "## " section it is in, and its text, separated by \037. KIND is sh or text
# for a fenced block, inline for an `apt-get install ...` in running text.
readme_items() {
    awk '
        function flush(   rest) {
            rest = paragraph
            while (match(rest, /`apt-get install [^`]*`/)) {
                printf "inline\037%s\037%s\n%c", section, substr(rest, RSTART + 1, RLENGTH - 2), 0
                rest = substr(rest, RSTART + RLENGTH)
            }
            paragraph = ""
        }
        open && /^```$/ {
            if (kind == "sh" || kind == "text") printf "%s\037%s\037%s%c", kind, section, block, 0
            open = 0
            next
        }
        open { block = block $0 "\n"; next }
        /^```/ { flush(); open = 1; kind = substr($0, 4); block = ""; next }
        /^## / { flush(); section = substr($0, 4); next }
        /^[ \t]*$/ { flush(); next }
        { paragraph = paragraph " " $0 }
        END { flush() }
    ' README.md
}
mapfile -d '' -t items < <(readme_items)
kinds=() sections=() texts=()
for item in "${items[@]}"; do
    kinds+=("${item%%$'\037'*}")
    rest=${item#*$'\037'}
    sections+=("${rest%%$'\037'*}")
    texts+=("${rest#*$'\037'}")
done
installs() { grep -Eq '^(apt-get|dpkg) ' <<<"$1"; }

# The README's two commands, and its install blocks the walks need by name:
# the run prerequisites (the first in "Run it"), the test prerequisites (the
# one in "Test it" naming libgtest-dev) and the Windows row (the first with
# the i386 step).
run_command='' test_command='' run_setup='' test_setup='' windows_setup=''
other_setup=()
for index in "${!items[@]}"; do
    text=${texts[index]}
    [[ ${kinds[index]} == sh ]] || continue
    if ! installs "$text"; then
        [[ -n $run_command ]] || run_command=$(sed -n '/^cmake --workflow --preset release/p' <<<"$text")
        [[ -n $test_command ]] || test_command=$(sed -n '/^cmake --workflow --preset test$/p' <<<"$text")
    elif [[ ${sections[index]} == "Run it" && -z $run_setup ]]; then
        run_setup=$text
    elif [[ $text == *"dpkg --add-architecture i386"* ]]; then
        [[ -n $windows_setup ]] || windows_setup=$text
    elif [[ ${sections[index]} == "Test it" ]]; then
        if [[ $text == *libgtest-dev* ]]; then
            test_setup=$text
        else
            other_setup+=("$text")
        fi
    fi
done
[[ -n $run_setup && -n $test_setup && -n $windows_setup ]] ||
    fail "the README's run, test and Windows install commands were not all found"
[[ -n $run_command && -n $test_command ]] || fail "the README's run and test commands were not found"
windows_packages=$(sed -n 's/^apt-get install //p' <<<"$windows_setup")
[[ -n $windows_packages ]] || fail "the README's Windows commands install nothing"

# Every package the README's optional-tools table names.
# shellcheck disable=SC2016 # Markdown's backquotes, not a command's
table_packages=$(awk '/^## / { inside = ($0 == "## Test it") } inside && /^\| / && !/^\| tool /' README.md |
    awk -F '|' '{ print $3 }' | grep -o '`[^`]*`' | tr -d '`')
# What a preset needs on top of the README's test prerequisites, as the
# preset itself says (docs.presets keeps HACKING's rows equal to it).
preset_facts=$(cmake -P cmake/preset-facts.cmake)
preset_packages() { # preset
    awk -F '\t' -v preset="$1" '$1 == preset && $2 == "packages" { print $3; exit }' <<<"$preset_facts"
}
# The developer's checks: the presets that need packages and are no target.
developer_presets=$(awk -F '\t' '$2 == "cache" && $3 == "UNWINDING_EXPECTED_WORD_SIZE" { target[$1] = 1 }
                                  $2 == "packages" { order[++count] = $1 }
                                  END { for (i = 1; i <= count; i++) if (!(order[i] in target)) print order[i] }' \
                        <<<"$preset_facts" | paste -s -d ' ')
windows_row=$(preset_packages windows-i686)
[[ -n $table_packages && -n $(preset_packages linux-s390x) && -n $windows_row && -n $developer_presets ]] ||
    fail "the README's optional tools, the linux-s390x and windows-i686 presets' packages, or the checks' presets, were not found"
# The README's Windows commands install the windows-i686 preset's packages.
[[ $(tr ' ' '\n' <<<"$windows_row" | sort) == $(tr ' ' '\n' <<<"$windows_packages" | sort) ]] ||
    fail "the windows-i686 preset's packages ($windows_row) are not what the README's Windows commands install ($windows_packages)"

# --- the archive, the cache, the minbase root ------------------------------------
# The machine's own Debian archive and suite, as its apt configuration names
# them: the first source that carries the suite's main component. apt lists
# them only once it has fetched their indexes.
archive() {
    # shellcheck disable=SC2016 # apt's own fields, which apt fills in
    apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' | awk '$2 !~ /-/ { print; exit }'
}
if [[ -z $(archive) ]]; then
    apt-get update -q >/dev/null
fi
read -r mirror suite < <(archive) || true
[[ -n ${mirror:-} && -n ${suite:-} ]] || fail "no Debian archive found in this machine's apt sources"
suite=${wanted_suite:-$suite}
# A suite debootstrap has no script for yet (Debian testing, once it is named)
# is made like sid, which is what it was branched from.
script=/usr/share/debootstrap/scripts/$suite
[[ -e $script ]] || script=/usr/share/debootstrap/scripts/sid

cache=${UNWINDING_FRESH_MACHINE_CACHE:-/var/cache/unwinding-demo}/fresh-machine
mkdir -p "$cache/archives/partial" "$cache/$suite"
# The cache's lock: one apt at a time in its archives, one debootstrap for it.
exec {cache_lock}>"$cache/lock"
lock() {
    local started=$SECONDS
    flock "$cache_lock"
    ((SECONDS - started < 2)) || note "waited $((SECONDS - started)) s for the cache's lock"
}
unlock() { flock -u "$cache_lock"; }
# A first run takes what this machine's own apt has downloaded already
# (linked, read without apt's lock: apt moves a package there only once it is
# whole).
if [[ -z $(find "$cache/archives" -maxdepth 1 -name '*.deb' -print -quit) ]]; then
    find /var/cache/apt/archives -maxdepth 1 -name '*.deb' -exec ln -f -t "$cache/archives" {} + 2>/dev/null || true
fi

work=$project/build/fresh-machine/$suite-$walk
user=learner

# Everything mounted below a directory, deepest first.
mounts_below() { awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r; }
unmount_below() { # dir
    local target
    while read -r target; do
        umount -l "$target" || true
    done < <(mounts_below "$1")
    # (apt's cache is bound in from this machine's own file system, which
    # rm --one-file-system cannot tell apart: nothing may stay mounted.)
    [[ -z $(mounts_below "$1") ]] || fail "something is still mounted below $1"
}
trap 'unmount_below "$work"' EXIT
trap 'exit 130' INT TERM HUP

# The minbase root of the suite, as the archive's Release file is now: a tar
# file, made with debootstrap when the Release file (or debootstrap) changed.
minbase_tar() {
    local download key tar made
    # (apt downloads as its own user, into a directory of that user.)
    download=$(mktemp -d)
    chown _apt "$download" 2>/dev/null || true
    /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/InRelease" "$download/Release" >/dev/null 2>&1 ||
        /usr/lib/apt/apt-helper download-file "${mirror%/}/dists/$suite/Release" "$download/Release" >/dev/null ||
        fail "no Release file for $suite in $mirror"
    key=$({ cat "$download/Release"; dpkg-query -W debootstrap; basename "$script"; dpkg --print-architecture; } |
        sha256sum | cut -c1-16)
    rm -rf "$download"
    tar=$cache/$suite/minbase-$key.tar
    if [[ ! -e $tar ]]; then
        made=$cache/$suite/made
        rm -rf --one-file-system "$made"
        step "debootstrap --variant=minbase $suite from this machine's archive, kept as $tar" >&2
        debootstrap --variant=minbase --cache-dir="$cache/archives" "$suite" "$made" "$mirror" "$script" \
            >"$cache/$suite/debootstrap.log" 2>&1 || {
            tail -20 "$cache/$suite/debootstrap.log"
            fail "debootstrap failed"
        }
        tar --numeric-owner --xattrs -C "$made" -cf "$tar.new" .
        rm -rf --one-file-system "$made"
        find "$cache/$suite" -maxdepth 1 -name 'minbase-*.tar' -delete
        mv "$tar.new" "$tar"
    fi
    echo "$tar"
}

# --- the roots -----------------------------------------------------------------------
# root is the root the commands below run in.
root=''
enter_root() { # dir
    root=$1
    mkdir -p "$root/proc" "$root/dev" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount --bind "$cache/archives" "$root/var/cache/apt/archives"
}
leave_root() { unmount_below "$root"; }
# A new root, from the minbase root: apt in it answers its own questions and
# reads the archive as apt here does (which may be a snapshot whose Release
# files have expired); dpkg does not sync.
new_root() { # dir, apt's Install-Recommends (default: apt's own)
    local dir=$1 tar
    lock
    tar=$(minbase_tar)
    unlock
    step "a minbase root of $suite: $dir"
    mkdir -p "$dir"
    tar --numeric-owner --xattrs -C "$dir" -xf "$tar"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    { apt-config dump | grep '^Acquire::' || true; echo 'Acquire::Check-Valid-Until "false";'; } \
        >"$dir/etc/apt/apt.conf.d/00this-machine"
    echo 'APT::Get::Assume-Yes "true";' >"$dir/etc/apt/apt.conf.d/10fresh-machine"
    [[ -z ${2:-} ]] || echo "APT::Install-Recommends \"$2\";" >>"$dir/etc/apt/apt.conf.d/10fresh-machine"
    echo force-unsafe-io >"$dir/etc/dpkg/dpkg.cfg.d/fresh-machine"
    enter_root "$dir"
}
# A root of its own on top of another one (which stays as it is, and must
# not be changed while this one is there), and the way back to that one.
branch_root() { # name
    local base=$root dir=$work/$1
    leave_root
    mkdir -p "$dir/upper" "$dir/scratch" "$dir/root"
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$dir/upper,workdir=$dir/scratch" "$dir/root"
    enter_root "$dir/root"
    based_on=$base
}
end_branch() {
    leave_root
    enter_root "$based_on"
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
# shellcheck disable=SC2016 # dpkg-query's own field, which it fills in
installed_in_root() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# Runs some of the documents' install commands as root in the root.
as_root() { # commands
    note "as root: ${1//$'\n'/; }"
    lock
    local started=$SECONDS
    in_root bash -euc "$1" >>"$work/apt.log" 2>&1 || {
        tail -20 "$work/apt.log"
        fail "an install command failed"
    }
    unlock
    note "($((SECONDS - started)) s)"
}
# The user, with a clone of the project.
make_user() {
    in_root useradd --create-home "$user"
    git clone --quiet --bare --no-local "$project" "$root/srv/unwinding-demo.git"
    chroot "$root" chown -R "$user:$user" /srv/unwinding-demo.git
    chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" \
        git clone --quiet /srv/unwinding-demo.git "/home/$user/unwinding-demo"
}
clone_dir() { echo "$root/home/$user/unwinding-demo"; }
# Runs commands as the user, in the clone, on a terminal, into a log (without
# the terminal's CRs); its status is theirs.
as_user() { # commands, log
    local status=0
    printf 'cd ~/unwinding-demo\n%s\n' "$1" >"$root/tmp/fresh-machine-step"
    chroot --userspec="$user:$user" "$root" env -i PATH=/usr/bin:/bin HOME="/home/$user" TERM=dumb \
        script -qefc 'bash -eu /tmp/fresh-machine-step' /dev/null </dev/null >"$2.raw" 2>&1 || status=$?
    tr -d '\r' <"$2.raw" >"$2"
    rm -f "$2.raw"
    return "$status"
}
# The same, which must pass: what failed is reported, and the walk goes on.
as_learner() { # commands, log
    note "as the user: ${1//$'\n'/; }"
    local started=$SECONDS
    as_user "$1" "$2" || {
        cat "$2"
        failed "'${1//$'\n'/; }' failed (log: $2, after $((SECONDS - started)) s)"
        return 1
    }
    note "($((SECONDS - started)) s)"
}

# Every test the last run of the test command skipped must have said why:
# when the tests were configured ("-- NAME will be skipped: ..."), or in its
# own output ("skipped: ...").
check_skip_reasons() { # log
    local test status=0
    while read -r test; do
        if ! grep -q -- "-- $test will be skipped: " "$1" &&
            ! awk -v test="$test" '$0 ~ "/[0-9]+ Test: " test "$" { inside = 1 }
                                   inside && /^skipped: / { found = 1 }
                                   inside && / end time: / { inside = 0 }
                                   END { exit !found }' "$(clone_dir)/build/test/Testing/Temporary/LastTest.log"; then
            failed "$test was skipped without a reason"
            status=1
        fi
    done < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*$/\1/p' "$1")
    grep -E -- '-- .* will be skipped: |tests passed' "$1" || true
    return "$status"
}
# Without GoogleTest, the test command stops, naming libgtest-dev.
check_without_gtest() {
    step "the test command without GoogleTest"
    note "as the user: $test_command"
    if as_user "$test_command" "$work/test-without-gtest.log"; then
        cat "$work/test-without-gtest.log"
        failed "the test command passed without GoogleTest"
    elif ! grep -q libgtest-dev "$work/test-without-gtest.log"; then
        cat "$work/test-without-gtest.log"
        failed "without GoogleTest, the test command's output does not name libgtest-dev"
    else
        grep -A2 'CMake Error' "$work/test-without-gtest.log"
    fi
}

# The ```text blocks that show what the command block at INDEX prints: those
# after it in its section, before the next command.
shown_output() { # index
    local index
    for ((index = $1 + 1; index < ${#items[@]}; index++)); do
        [[ ${sections[index]} == "${sections[$1]}" && ${kinds[index]} != inline ]] || break
        [[ ${kinds[index]} == text ]] || break
        printf '%s\0' "${texts[index]}"
    done
}
# Does the log hold these lines, one after another?
holds_lines() { # log, lines
    awk 'NR == FNR { want[++count] = $0; next }
         { line[++lines] = $0 }
         END {
             for (start = 1; start + count - 1 <= lines; start++) {
                 for (i = 1; i <= count && line[start + i - 1] == want[i]; i++) {}
                 if (i > count) exit 0
             }
             exit 1
         }' <(printf '%s' "$2") "$1"
}
# Runs the README's command block at INDEX as the user, with its checks.
run_command_block() { # index, log
    local index=$1 log=$2 block shown
    # The walk has made the clone and runs in it: a block's clone and cd are its own.
    block=$(grep -Ev '^(git clone|cd) ' <<<"${texts[index]}") || true
    [[ -n $block ]] || return 0
    as_learner "$block" "$log" || return 0
    if [[ $block == *"$run_command"* ]]; then
        if tail -c "$(wc -c <tests/transcript.txt)" "$log" | cmp -s - tests/transcript.txt; then
            note "the output ends with the exact transcript"
        else
            cat "$log"
            failed "the run command's output does not end with the transcript"
        fi
    fi
    if [[ $block == *"$test_command"* ]]; then
        check_skip_reasons "$log" || true
    fi
    while IFS= read -r -d '' shown; do
        if holds_lines "$log" "$shown"; then
            note "it prints the $(wc -l <<<"$shown") lines that the README shows after it"
        else
            printf 'fresh-machine: the README shows:\n%s' "$shown"
            cat "$log"
            failed "'${block//$'\n'/; }' does not print what the README shows after it (in \"${sections[index]}\")"
        fi
    done < <(shown_output "$index")
}

# --- the newcomer: the README in its own order -------------------------------------
# The README's Windows row without its i386 step (so Wine without wine32), in
# a root of its own on the state reached so far.
walk_without_wine32() {
    step "the README's Windows row without its i386 step, in a root of its own"
    branch_root without-wine32
    installed_in_root libgtest-dev || as_root "$test_setup"
    as_root "apt-get install $(tr ' ' '\n' <<<"$windows_packages" | grep -v ':i386$' | paste -s -d ' ')"
    if installed_in_root wine32:i386 || ! installed_in_root wine64; then
        failed "without the i386 step, the Windows row did not install wine64 without wine32"
    fi
    if as_learner "$test_command" "$work/test-without-wine32.log"; then
        check_skip_reasons "$work/test-without-wine32.log" || true
        grep wine32 "$work/test-without-wine32.log" || {
            cat "$work/test-without-wine32.log"
            failed "without wine32, the test command's output does not name wine32"
        }
    fi
    end_branch
}

done_items=()
# Runs the README's install block at INDEX as root, once.
run_install() { # index
    local index=$1
    if [[ -n ${done_items[index]:-} ]]; then
        note "already run: ${texts[index]//$'\n'/; }"
        return
    fi
    if [[ ${texts[index]} == *"dpkg --add-architecture i386"* && ! -e $work/test-without-wine32.log ]]; then
        walk_without_wine32
    fi
    as_root "${texts[index]}"
    done_items[index]=1
}
# What the presets of a command block need and the README has not installed
# yet: its own install block that brings it (the reader is sent there), or
# else the preset's row in HACKING.md.
bring_preset_packages() { # index
    local preset package missing candidate found words presets
    mapfile -t presets < <(grep -o -- '--preset [^ ]*' <<<"${texts[$1]}" | cut -d ' ' -f 2 | sort -u)
    for preset in "${presets[@]}"; do
        missing=()
        for package in $(preset_packages "$preset"); do
            installed_in_root "$package" || missing+=("$package")
        done
        ((${#missing[@]})) || continue
        found=''
        for candidate in "${!items[@]}"; do
            if [[ ${kinds[candidate]} == text ]] || ! installs "${texts[candidate]}"; then
                continue
            fi
            words=" $(sed -n 's/^apt-get install //p' <<<"${texts[candidate]}" | paste -s -d ' ') "
            for package in "${missing[@]}"; do
                [[ $words == *" $package "* ]] || continue 2
            done
            found=$candidate
            break
        done
        if [[ -n $found ]]; then
            note "$preset needs ${missing[*]}, which the README installs in \"${sections[found]}\": taken now"
            run_install "$found"
        else
            note "$preset needs ${missing[*]}, which the README leaves to HACKING.md's row: $(preset_packages "$preset")"
            [[ " ${missing[*]} " != *":i386 "* ]] || as_root "dpkg --add-architecture i386 && apt-get update -q"
            as_root "apt-get install $(preset_packages "$preset")"
        fi
    done
}

walk_newcomer() {
    new_root "$work/root"
    local index cloned='' number=0
    for index in "${!items[@]}"; do
        [[ ${kinds[index]} != text ]] || continue
        number=$((number + 1))
        if installs "${texts[index]}"; then
            step "README $number, in \"${sections[index]}\", as root"
            run_install "$index"
        else
            step "README $number, in \"${sections[index]}\""
            [[ -n $cloned ]] || { make_user; cloned=1; }
            bring_preset_packages "$index"
            run_command_block "$index" "$work/readme-$number.log"
        fi
    done
    [[ -n ${done_items[*]:-} && -n $cloned ]] || fail "the README's blocks were not all found"
    [[ -e $work/test-without-wine32.log ]] || failed "the README's Windows row was never installed"

    step "every optional tool the README names: the test command"
    for package in $table_packages; do
        installed_in_root "$package" ||
            failed "$package, named in the README's optional tools, was not installed by its commands"
    done
    check_nothing_skipped "$work/test-everything.log" "everything the README names installed"

    step "only the README's rows: its run and test prerequisites and its optional tools, in a root of their own"
    leave_root
    new_root "$work/rows-only"
    as_root "$run_setup"
    as_root "$test_setup"
    for block in "${other_setup[@]}" "$windows_setup"; do
        as_root "$block"
    done
    make_user
    check_nothing_skipped "$work/test-rows-only.log" "only the README's rows installed"
}
# The test command passes, and nothing is skipped, by its own report or by the
# Windows suite inside it, whose report is in the log of its test.
check_nothing_skipped() { # log, what is installed
    as_learner "$test_command" "$1" || return 0
    if grep -E -- ' will be skipped: |\*\*\*Skipped' "$1" ||
        grep -E -- '\*\*\*Skipped|\(Skipped\)|^skipped: ' "$(clone_dir)/build/test/Testing/Temporary/LastTest.log"; then
        failed "with $2, a test was skipped"
    fi
    grep 'tests passed' "$1"
}

# --- the developer: HACKING.md's rows, each alone ----------------------------------
walk_developer() {
    new_root "$work/root" false
    step "the README's run prerequisites, without Recommends"
    as_root "$run_setup"
    make_user
    check_without_gtest
    step "the README's test prerequisites, without Recommends"
    as_root "$test_setup"
    local preset row index number
    for preset in $developer_presets linux-s390x windows-i686 windows-x86_64; do
        row=$(preset_packages "$preset")
        step "$preset, with its row alone: ${row:-nothing more}"
        branch_root "$preset"
        [[ " $row " != *":i386 "* ]] || as_root "dpkg --add-architecture i386 && apt-get update -q"
        [[ -z $row ]] || as_root "apt-get install $row"
        if as_learner "cmake --workflow --preset $preset" "$work/$preset.log"; then
            grep 'tests passed' "$work/$preset.log" || note "$preset passed"
            [[ $preset != windows-x86_64 ]] || check_windows64_narration
        fi
        # The README's own blocks with this preset (the Windows narration).
        number=0
        for index in "${!items[@]}"; do
            if [[ ${kinds[index]} != sh ]] || installs "${texts[index]}"; then
                continue
            fi
            number=$((number + 1))
            if [[ ${texts[index]} == "cmake --workflow --preset $preset"$'\n' ]]; then
                continue
            elif grep -q -- "--preset $preset\( \|$\)" <<<"${texts[index]}"; then
                step "README $number, in \"${sections[index]}\", with $preset's row alone"
                run_command_block "$index" "$work/$preset-readme-$number.log"
            fi
        done
        end_branch
    done
}

# The 64-bit Windows program's narration, where the release's Wine and
# gdbserver.exe allow it (Debian 13): the build registers the tests that
# .ci/registered-tests.txt names for it on this suite (SUITE:build/...; on a
# suite it names none for, those of this machine's build, the one skip), and
# none of the narration's is skipped but the browser's (the row has no
# Chromium); then,
# as root, in a build of root's own, the two checks that act as another user.
check_windows64_narration() {
    local as=build/windows-x86_64 skipped
    grep -q "^$suite:build/windows-x86_64 " .ci/registered-tests.txt && as=$suite:build/windows-x86_64
    as_learner "REGISTERED_AS=$as bash .ci/registers.sh build/windows-x86_64" "$work/windows-x86_64-registers.log" ||
        return 0
    skipped=$(sed -n 's/^.*Test *#[0-9]*: \(windows\.\(checks\.\)\{0,1\}watch[^ ]*\) .*\*\*\*Skipped.*$/\1/p' \
        "$work/windows-x86_64.log" | grep -v 'browser$' || true)
    if [[ $as != build/windows-x86_64 && -n $skipped ]]; then
        failed "windows-x86_64 skipped ${skipped//$'\n'/ }, on $suite, whose tools narrate it"
    fi
    [[ $as != build/windows-x86_64 ]] || return 0
    step "windows-x86_64's checks of another user's connections, as root"
    local build=build/windows-x86_64-as-root
    # (None of those may be skipped: each needs only the row.)
    if in_root bash -euc "cd /home/$user/unwinding-demo && UNWINDING_EXPECTED_SKIPS= cmake --preset windows-x86_64 -B $build &&
            cmake --build $build && ctest --test-dir $build --output-on-failure --no-tests=error \
                -R '^windows\.(session-start|session-stop|watch\.(narration|intruder|loopback-only-library))\$' &&
            REGISTERED_AS=$as-as-root bash .ci/registers.sh $build" >"$work/windows-x86_64-as-root.log" 2>&1; then
        grep 'tests passed' "$work/windows-x86_64-as-root.log"
    else
        cat "$work/windows-x86_64-as-root.log"
        failed "windows-x86_64's checks of another user's connections failed as root (log: $work/windows-x86_64-as-root.log)"
    fi
}

# --- first steps: a release that may have no Wine ----------------------------------
walk_first_steps() {
    new_root "$work/root"
    step "the README's run prerequisites"
    as_root "$run_setup"
    make_user
    as_learner "$run_command" "$work/run.log" &&
        { tail -c "$(wc -c <tests/transcript.txt)" "$work/run.log" | cmp -s - tests/transcript.txt ||
            failed "the run command's output does not end with the transcript"; }
    check_without_gtest
    step "the README's test prerequisites"
    as_root "$test_setup"
    if as_learner "$test_command" "$work/test.log"; then
        check_skip_reasons "$work/test.log" || true
    fi

    step "the README's Windows row, as far as $suite has its packages"
    as_root "dpkg --add-architecture i386 && apt-get update -q"
    local package policy offered=() not_offered=() block
    for package in $windows_packages; do
        policy=$(in_root apt-cache policy "$package" 2>/dev/null)
        if grep -q '^ *Candidate: [^(]' <<<"$policy"; then
            offered+=("$package")
        else
            not_offered+=("$package")
        fi
    done
    note "$suite offers ${offered[*]:-none of them}; not ${not_offered[*]:-one missing}"
    ((${#offered[@]} == 0)) || as_root "apt-get install ${offered[*]}"
    if as_learner "$test_command" "$work/test-windows-row.log"; then
        check_skip_reasons "$work/test-windows-row.log" || true
        if [[ " ${not_offered[*]} " == *" wine "* ]]; then
            # Nothing to install: the output must not send the user after a
            # package that is not there.
            grep 'no Wine package' "$work/test-windows-row.log" || {
                cat "$work/test-windows-row.log"
                failed "$suite has no Wine, and the test command's output does not say so"
            }
            if grep -E 'apt-get install [^)]*wine' "$work/test-windows-row.log"; then
                failed "$suite has no Wine, and the test command's output still says to install it"
            fi
        fi
    fi
    # The other optional tools bring the tests that lean on the C library
    # (strace's failing writes on a terminal) and on the debugger.
    step "the README's other optional tools, on $suite"
    for block in "${other_setup[@]}"; do
        as_root "$block"
    done
    if as_learner "$test_command" "$work/test-tools.log"; then
        check_skip_reasons "$work/test-tools.log" || true
    fi
}

# A run that was killed outright may have left its mounts behind: take them
# down before the old roots are removed, and never cross into another file
# system while removing them.
unmount_below "$work"
rm -rf --one-file-system "$work"
mkdir -p "$work"
step "the $walk walk on $suite"
"walk_${walk//-/_}"
leave_root
if ((${#failures[@]})); then
    printf 'fresh-machine: failed: %s\n' "${failures[@]}" >&2
    exit 1
fi
# The roots are a few GiB each: kept only for a walk that failed.
find "$work" -mindepth 1 -maxdepth 1 -type d -exec rm -rf --one-file-system {} +
step "every step passed"
