#!/usr/bin/env bash
# Walks what the README and HACKING.md promise a newcomer, on a fresh machine:
# a minimal Debian root (debootstrap --variant=minbase) from the same archive
# as this machine, of its own suite or of another that archive serves. Every
# install command and package list is read from the documents themselves (a
# preset's packages from the preset, which HACKING.md's rows must equal) and
# run as root in the root, one step at a time; every build is an ordinary
# user's, in a clone:
#
#   1. the README's run prerequisites: the run command's output ends with the
#      exact transcript;
#   2. no GoogleTest yet: the test command stops, naming libgtest-dev;
#   3. the README's test prerequisites: the test command passes, and each
#      skipped test says why;
#   4. the linux-s390x preset's packages: that target's workflow passes;
#   5. the README's Windows row without its i386 step, so without wine32: the
#      test command passes, and its output names wine32;
#   6. the i386 step and the whole Windows row, which is the windows-i686
#      preset's packages: that target's workflow passes;
#   7. the README's other optional tools: the test command passes with no test
#      skipped, inside the Windows suite included;
#   8. (the developer walk) the packages of each developer's check (each
#      preset that needs some and is no target: dev, sanitize,
#      sanitize-clang, lint and watch-unwinding): each workflow passes, with
#      that release's compilers, analysers and debugger.
#
# The first-steps walk, for a release that is still being made (Debian
# testing), is steps 1 to 3, then the Windows row's compiler alone where the
# release has no Wine: the test command passes, and its output says that
# there is no Wine package to install rather than naming one; then the other
# optional tools: the test command passes.
#
# usage: .ci/fresh-machine.sh [SUITE [newcomer|developer|first-steps]]   (as root)
#   SUITE: a suite of this machine's Debian archive (by default its own);
#   the walk: newcomer (steps 1 to 7, the default), developer (1 to 8), or
#   first-steps.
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

# --- what the documents say ------------------------------------------------------
# The ```sh blocks of one README section, each followed by a NUL.
section_blocks() { # heading
    awk -v heading="## $1" '
        /^## / { inside = ($0 == heading) }
        inside && /^```sh$/ { block = ""; open = 1; next }
        inside && open && /^```$/ { printf "%s%c", block, 0; open = 0; next }
        inside && open { block = block $0 "\n" }
    ' README.md
}
# "Run it": its install block (the run prerequisites), then the run command.
# "Test it": the test's install block (the one naming libgtest-dev), the
# Windows row's (the one with the i386 step) and any others; its other blocks
# (the test command) install nothing.
mapfile -d '' -t run_blocks < <(section_blocks "Run it")
mapfile -d '' -t test_blocks < <(section_blocks "Test it")
run_setup='' test_setup='' windows_setup=''
other_setup=()
for block in "${run_blocks[@]}"; do
    if [[ -z $run_setup && $block == *"apt-get install "* ]]; then
        run_setup=$block
    fi
done
for block in "${test_blocks[@]}"; do
    if [[ $block != *"apt-get install "* ]]; then
        continue
    elif [[ $block == *libgtest-dev* ]]; then
        test_setup=$block
    elif [[ $block == *"dpkg --add-architecture i386"* ]]; then
        windows_setup=$block
    else
        other_setup+=("$block")
    fi
done
[[ -n $run_setup && -n $test_setup && -n $windows_setup ]] ||
    fail "the README's run, test and Windows install commands were not all found"
windows_packages=$(sed -n 's/^apt-get install //p' <<<"$windows_setup")
[[ -n $windows_packages ]] || fail "the README's Windows commands install nothing"

# Every package the README's optional-tools table names.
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
s390x_row=$(preset_packages linux-s390x)
windows_row=$(preset_packages windows-i686)
[[ -n $table_packages && -n $s390x_row && -n $windows_row && -n $developer_presets ]] ||
    fail "the README's optional tools, the linux-s390x and windows-i686 presets' packages, or the checks' presets, were not found"
# The README's Windows commands install the windows-i686 preset's packages.
[[ $(tr ' ' '\n' <<<"$windows_row" | sort) == $(tr ' ' '\n' <<<"$windows_packages" | sort) ]] ||
    fail "the windows-i686 preset's packages ($windows_row) are not what the README's Windows commands install ($windows_packages)"

# The README's two commands.
run_command=$(sed -n '/^cmake --workflow --preset release/p' < <(printf '%s' "${run_blocks[@]}"))
test_command=$(sed -n '/^cmake --workflow --preset test/p' < <(printf '%s' "${test_blocks[@]}"))
[[ -n $run_command && -n $test_command ]] || fail "the README's run and test commands were not found"

# --- the fresh root ----------------------------------------------------------------
# The machine's own Debian archive and suite, as its apt configuration names
# them: the first source that carries the suite's main component. apt lists
# them only once it has fetched their indexes.
archive() {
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

work=$project/build/fresh-machine/$suite
root=$work/root
user=learner
clone=$root/home/$user/unwinding-demo

mounted=()
cleanup() {
    local index
    for ((index = ${#mounted[@]} - 1; index >= 0; index--)); do
        umount -l "${mounted[index]}" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mount_in_root() { # type-or-bind, source, target below the root
    mkdir -p "$root$3"
    if [[ $1 == bind ]]; then
        mount --bind "$2" "$root$3"
    else
        mount -t "$1" "$2" "$root$3"
    fi
    mounted+=("$root$3")
}

step "debootstrap --variant=minbase $suite from this machine's archive ($walk walk)"
# A run that was killed outright may have left its mounts behind: take them
# down before the old root is removed, and never cross into another file
# system while removing it.
while read -r target; do
    umount -l "$target" || true
done < <(awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r)
# (apt's cache is bound in from this machine's own file system, which
# --one-file-system cannot tell apart: nothing may stay mounted.)
if awk -v root="$root/" 'index($2, root) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    fail "something is still mounted below $root"
fi
rm -rf --one-file-system "$work"
mkdir -p "$work"
# The downloaded packages are kept with apt's own, so a second run is quicker.
debootstrap --variant=minbase --cache-dir=/var/cache/apt/archives "$suite" "$root" "$mirror" "$script" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log"
    exit 1
}

mount_in_root proc proc /proc
mount_in_root bind /dev /dev
mount_in_root bind /dev/pts /dev/pts
# apt in the root downloads into apt's cache here, so what one run fetched,
# the next one finds.
mount_in_root bind /var/cache/apt/archives /var/cache/apt/archives
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The archive may be a snapshot whose Release files have expired: apt in the
# root gets the same acquire settings as apt here.
apt-config dump | grep '^Acquire::' >"$root/etc/apt/apt.conf.d/00this-machine" || true
# apt in the root answers its own question, and installs only what it is
# told and what that depends on: the documents' lists must be enough.
printf '%s\n' 'APT::Get::Assume-Yes "true";' 'APT::Install-Recommends "false";' \
    >"$root/etc/apt/apt.conf.d/10fresh-machine"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }
as_user() {
    chroot --userspec="$user:$user" "$root" env -i PATH=/usr/bin:/bin HOME="/home/$user" TERM=dumb \
        bash -c "cd ~/unwinding-demo && $1"
}
# Runs some of the documents' install commands as root in the root.
as_root() { # commands
    echo "fresh-machine: as root: ${1//$'\n'/; }"
    in_root bash -euc "$1" >>"$work/apt.log" 2>&1 || {
        tail -20 "$work/apt.log"
        fail "an install command failed"
    }
}
# Runs a command as the learner, in the clone; it must pass.
as_learner() { # command, log
    echo "fresh-machine: as the user: $1"
    as_user "$1" >"$2" 2>&1 || {
        cat "$2"
        fail "'$1' failed"
    }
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
                                   END { exit !found }' "$clone/build/test/Testing/Temporary/LastTest.log"; then
            echo "fresh-machine: $test was skipped without a reason" >&2
            status=1
        fi
    done < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*$/\1/p' "$1")
    grep -E -- '-- .* will be skipped: |tests passed' "$1" || true
    return "$status"
}

# --- 1: the run prerequisites, and the run command ---------------------------
step "1: the README's run prerequisites"
as_root "$run_setup"

in_root useradd --create-home "$user"
git clone --quiet --bare --no-local "$project" "$root/srv/unwinding-demo.git"
chroot "$root" chown -R "$user:$user" /srv/unwinding-demo.git
chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" \
    git clone --quiet /srv/unwinding-demo.git "/home/$user/unwinding-demo"

as_learner "$run_command" "$work/run.log"
if ! tail -c "$(wc -c <tests/transcript.txt)" "$work/run.log" | cmp -s - tests/transcript.txt; then
    cat "$work/run.log"
    fail "the run command's output does not end with the transcript"
fi
echo "fresh-machine: the output ends with the exact transcript"

# --- 2: no GoogleTest yet --------------------------------------------------------
step "2: the test command without GoogleTest"
echo "fresh-machine: as the user: $test_command"
if as_user "$test_command" >"$work/test-without-gtest.log" 2>&1; then
    cat "$work/test-without-gtest.log"
    fail "the test command passed without GoogleTest"
fi
grep -q libgtest-dev "$work/test-without-gtest.log" || {
    cat "$work/test-without-gtest.log"
    fail "without GoogleTest, the test command's output does not name libgtest-dev"
}
grep -A2 'CMake Error' "$work/test-without-gtest.log"

# --- 3: the test prerequisites ---------------------------------------------------
step "3: the README's test prerequisites"
as_root "$test_setup"
as_learner "$test_command" "$work/test.log"
check_skip_reasons "$work/test.log"

# --- first steps: the Windows row, on a release that may have no Wine ------------
if [[ $walk == first-steps ]]; then
    step "the README's Windows row, as far as $suite has its packages"
    as_root "dpkg --add-architecture i386 && apt-get update -q"
    offered=() not_offered=()
    for package in $windows_packages; do
        policy=$(in_root apt-cache policy "$package" 2>/dev/null)
        if grep -q '^ *Candidate: [^(]' <<<"$policy"; then
            offered+=("$package")
        else
            not_offered+=("$package")
        fi
    done
    echo "fresh-machine: $suite offers ${offered[*]:-none of them}; not ${not_offered[*]:-one missing}"
    ((${#offered[@]})) && as_root "apt-get install ${offered[*]}"
    as_learner "$test_command" "$work/test-windows-row.log"
    check_skip_reasons "$work/test-windows-row.log"
    if [[ " ${not_offered[*]} " == *" wine "* ]]; then
        # Nothing to install: the output must not send the user after a package
        # that is not there.
        grep 'no Wine package' "$work/test-windows-row.log" || {
            cat "$work/test-windows-row.log"
            fail "$suite has no Wine, and the test command's output does not say so"
        }
        if grep -E 'apt-get install [^)]*wine' "$work/test-windows-row.log"; then
            fail "$suite has no Wine, and the test command's output still says to install it"
        fi
    fi
    # The other optional tools bring the tests that lean on the C library
    # (strace's failing writes on a terminal) and on the debugger.
    step "the README's other optional tools, on $suite"
    for block in "${other_setup[@]}"; do
        as_root "$block"
    done
    as_learner "$test_command" "$work/test-tools.log"
    check_skip_reasons "$work/test-tools.log"
    step "every step passed"
    exit 0
fi

# --- 4: a Linux target, with its row alone ---------------------------------------
step "4: the linux-s390x preset's packages"
as_root "apt-get install $s390x_row"
as_learner "cmake --workflow --preset linux-s390x" "$work/linux-s390x.log"
grep 'tests passed' "$work/linux-s390x.log"

# --- 5: Wine without its 32-bit half ----------------------------------------------
step "5: the README's Windows row, without the i386 step"
as_root "apt-get install $(tr ' ' '\n' <<<"$windows_packages" | grep -v ':i386$' | paste -s -d ' ')"
as_learner "$test_command" "$work/test-without-wine32.log"
check_skip_reasons "$work/test-without-wine32.log"
grep wine32 "$work/test-without-wine32.log" || {
    cat "$work/test-without-wine32.log"
    fail "without wine32, the test command's output does not name wine32"
}

# --- 6: the i386 step, and a Windows target with its row alone -------------------
step "6: the README's i386 step and Windows row (the windows-i686 preset's packages)"
as_root "$windows_setup"
as_learner "cmake --workflow --preset windows-i686" "$work/windows-i686.log"
grep 'tests passed' "$work/windows-i686.log"

# --- 7: everything the README names ----------------------------------------------
step "7: the README's other optional tools"
for block in "${other_setup[@]}"; do
    as_root "$block"
done
for package in $table_packages; do
    in_root dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        fail "$package, named in the README's optional tools, was not installed by its commands"
done
as_learner "$test_command" "$work/test-everything.log"
# Nothing skipped, by the test command's own report or by the Windows suite
# inside it, whose report is in the log of its test.
if grep -E -- ' will be skipped: |\*\*\*Skipped' "$work/test-everything.log" ||
    grep -E -- '\*\*\*Skipped|\(Skipped\)|^skipped: ' "$clone/build/test/Testing/Temporary/LastTest.log"; then
    fail "with everything the README names installed, a test was skipped"
fi
grep 'tests passed' "$work/test-everything.log"

# --- 8: the developer's checks, with this release's tools ------------------------
if [[ $walk == developer ]]; then
    step "8: the packages of the developer's checks"
    for preset in $developer_presets; do
        row=$(preset_packages "$preset")
        [[ -z $row ]] || as_root "apt-get install $row"
        as_learner "cmake --workflow --preset $preset" "$work/$preset.log"
        grep 'tests passed' "$work/$preset.log" || echo "fresh-machine: $preset passed"
    done
fi
step "every step passed"
