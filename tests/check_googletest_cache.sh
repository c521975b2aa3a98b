#!/usr/bin/env bash
# GoogleTest's per-machine entries (cmake/googletest-cache.cmake) are used
# only where they are this user's own, were built for the same key, hold
# only the files they list and every file they list is as it was; and the
# cache directory only where no one else can write it or what is above it.
# A hand-made entry must pass; each way an entry goes bad, planted in a copy
# of it, must be refused, for its own reason; each cache directory that
# another could write must be passed over, with the reason, for the build
# tree's.
#
# With intruder (as root, who can act as the user nobody), another user plants
# what the cache check must keep out, as an attacker would, and a real
# configure of a project that takes GoogleTest from its sources runs over it:
# in a directory anyone may write (sticky, as /tmp), nobody configures first
# and then appends a command to the entry's targets file and rewrites its
# hash in files.sha256; in another, nobody makes the cache directory with
# only the entry's lock, a link to a file of root's. Root's configure must
# run nothing of nobody's, leave the file as it was, build GoogleTest in its
# own tree instead and say why.
#
# usage: check_googletest_cache.sh CMAKE SOURCE
#        check_googletest_cache.sh intruder CMAKE SOURCE
set -euo pipefail

intruder=""
if [[ $1 == intruder ]]; then
    intruder=yes
    shift
fi
cmake=$1 source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

failures=0
fail() {
    echo "$*"
    failures=1
}

if [[ -n $intruder ]]; then
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    if ! "${as_nobody[@]}" true 2>/dev/null; then
        echo "the intruder check acts as the user nobody, which only root can (setpriv)" >&2
        exit 1
    fi
    # GoogleTest's sources, as small as the build of an entry allows: the two
    # libraries, their targets file, a header.
    fake=$work/googletest
    mkdir -p "$fake"
    printf '#include <cstddef>\nstd::size_t gtest_size() { return 1; }\n' >"$fake/gtest.cc"
    printf 'int main() { return 0; }\n' >"$fake/gtest_main.cc"
    printf '#pragma once\n' >"$fake/gtest.h"
    cat >"$fake/CMakeLists.txt" <<'EOF'
add_library(gtest STATIC gtest.cc)
add_library(gtest_main STATIC gtest_main.cc)
install(TARGETS gtest gtest_main EXPORT GTestTargets ARCHIVE DESTINATION lib)
install(EXPORT GTestTargets NAMESPACE GTest:: DESTINATION lib/cmake/GTest)
install(FILES gtest.h DESTINATION include/gtest)
EOF
    # A project that takes it as the tests do.
    mkdir -p "$work/project"
    cat >"$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
set(FETCHCONTENT_SOURCE_DIR_GOOGLETEST "$fake")
include("$source/cmake/googletest.cmake")
message(STATUS "GoogleTest from \${entry}")
EOF
    victim=$work/roots-file
    printf "root's own file\n" >"$victim"
    cp -p "$victim" "$work/roots-file.kept"
    configure() { # CACHE BUILD [AS...]: configures the project there, its output in BUILD.log
        local cache=$1 build=$2
        shift 2
        "$@" env XDG_CACHE_HOME="$cache" HOME=/nonexistent "$cmake" -G Ninja -S "$work/project" -B "$build" \
            >"$build.log" 2>&1
    }

    # nobody configures first, in a directory that anyone may write.
    for shared in shared shared-lock; do
        mkdir -m 1777 "$work/$shared"
    done
    install -d -o nobody -g nogroup "$work/nobody"
    if ! configure "$work/shared" "$work/nobody/build" "${as_nobody[@]}"; then
        cat "$work/nobody/build.log"
        exit 1
    fi
    entry=$(find "$work/shared/unwinding-demo" -maxdepth 1 -type d -name 'googletest-*')
    cat >"$work/plant.sh" <<'EOF'
set -eu
entry=$1 victim=$2 elsewhere=$3 ran=$4
targets=$entry/lib/cmake/GTest/GTestTargets.cmake
printf 'file(WRITE "%s" "nobody ran this")\n' "$ran" >>"$targets"
hash=$(sha256sum "$targets" | cut -c-64)
sed -i "s|^[0-9a-f]* lib/cmake/GTest/GTestTargets.cmake\$|$hash lib/cmake/GTest/GTestTargets.cmake|" "$entry/files.sha256"
mkdir "$elsewhere"
ln -s "$victim" "$elsewhere/${entry##*/}.lock"
EOF
    targets=$entry/lib/cmake/GTest/GTestTargets.cmake
    "${as_nobody[@]}" bash "$work/plant.sh" "$entry" "$victim" "$work/shared-lock/unwinding-demo" "$work/nobody/ran"
    if [[ -e $work/nobody/ran ]] || ! grep -qx "$(sha256sum "$targets" | cut -c-64) lib/cmake/GTest/GTestTargets.cmake" "$entry/files.sha256"; then
        echo "the planting went wrong"
        exit 1
    fi

    # Root's configures, over each.
    for shared in shared shared-lock; do
        build=$work/$shared-build
        status=0
        configure "$work/$shared" "$build" || status=$?
        why="$work/$shared/unwinding-demo belongs to user $(id -u nobody), not to 0"
        if [[ -e $work/nobody/ran ]]; then
            fail "$shared: root's configure ran what nobody appended to the entry's targets file"
            rm "$work/nobody/ran"
        fi
        if ! cmp -s "$victim" "$work/roots-file.kept"; then
            fail "$shared: root's file, which nobody's link for the lock names, was written"
            cp -p "$work/roots-file.kept" "$victim"
        fi
        if ((status != 0)); then
            fail "$shared: root's configure failed:"
            cat "$build.log"
        elif ! grep -qF -- "-- GoogleTest from $build/.cache/unwinding-demo/googletest-" "$build.log"; then
            fail "$shared: root's configure did not take GoogleTest from its own tree:"
            cat "$build.log"
        elif ! tr -s ' \n' ' ' <"$build.log" | grep -qF -- "$why"; then
            fail "$shared: root's configure did not say why the cache is not used ($why):"
            cat "$build.log"
        fi
    done
    if ((failures)); then
        exit 1
    fi
    echo "nobody's planted entry and nobody's link for the lock were both kept out"
    exit 0
fi

good=$work/good
mkdir -p "$good/lib/cmake/GTest" "$good/include/gtest" "$work/include"
printf 'gtest objects\n' >"$good/lib/libgtest.a"
printf 'gtest_main objects\n' >"$good/lib/libgtest_main.a"
printf 'add_library(GTest::gtest STATIC IMPORTED)\n' >"$good/lib/cmake/GTest/GTestTargets.cmake"
printf '#pragma once\n' >"$good/include/gtest/gtest.h"
printf 'the build went well\n' >"$good/build.log"
printf '#pragma once\n' >"$work/include/header.h"
printf 'the compiler, its flags, the sources\n' >"$good/key.txt"
printf 'the compiler, its flags, the sources\n' >"$work/key"
# "HASH PATH" lines: what it holds relative to the entry, what the build read
# by its absolute path.
(cd "$good" && sha256sum build.log include/gtest/gtest.h lib/libgtest.a lib/libgtest_main.a \
    lib/cmake/GTest/GTestTargets.cmake) | sed 's/  / /' >"$good/files.sha256"
sha256sum "$work/include/header.h" | sed 's/  / /' >"$good/inputs.sha256"
chmod -R go-w "$good" "$work/include"

cat >"$work/refusal.cmake" <<EOF
cmake_minimum_required(VERSION 3.25)
include("$source/cmake/googletest-cache.cmake")
file(READ "$work/key" key)
unwinding_googletest_refusal("\${ENTRY}" "\${key}" why)
unwinding_googletest_valid("\${ENTRY}" "\${key}" valid)
message("\${valid} \${why}")
EOF
refusal() { # ENTRY: "ON " or "OFF WHY"
    "$cmake" -DENTRY="$1" -P "$work/refusal.cmake" 2>&1 || true
}

answer=$(refusal "$good")
if [[ $answer != "ON " ]]; then
    fail "the untouched entry was refused: $answer"
fi

# Each case: what is planted in a copy of the good entry (run in it), and the
# reason it must be refused for (the start of it, after the entry's path).
cases=(
    "library cut short|truncate -s 3 lib/libgtest.a|$work/bad/lib/libgtest.a has changed since it was built"
    "library changed, same size|printf 'Gtest objects\n' >lib/libgtest.a|$work/bad/lib/libgtest.a has changed"
    "a header the build read changed|printf '#pragma once \n' >'$work/include/header.h'|$work/include/header.h has changed"
    "a header the build read gone|mv '$work/include/header.h' '$work/include/gone.h'|$work/include/header.h, which it lists, is gone"
    "built for another key|printf 'another compiler\n' >key.txt|it was built for another key"
    "key cut short|truncate -s 10 key.txt|it was built for another key"
    "no key|rm key.txt|it has no key.txt"
    "no list of what was read|rm inputs.sha256|it has no inputs.sha256"
    "list of what was read emptied|: >inputs.sha256|inputs.sha256 lists nothing"
    "list of what it holds lacks the library|sed -i '/ lib\/libgtest.a$/d' files.sha256|files.sha256 does not list lib/libgtest.a"
    "list of what it holds lacks the targets file|sed -i '/GTestTargets/d' files.sha256|files.sha256 does not list lib/cmake/GTest/GTestTargets.cmake"
    "a line that is no hash and path|printf 'not a line\n' >>files.sha256|files.sha256 has a line that is no hash and path"
    "the targets file gone|rm lib/cmake/GTest/GTestTargets.cmake|files.sha256 lists lib/cmake/GTest/GTestTargets.cmake, which it does not hold"
    "a header's line dropped from the list, then the header changed|sed -i '/gtest\.h$/d' files.sha256; echo '#error' >include/gtest/gtest.h|it holds include/gtest/gtest.h, which files.sha256 does not list"
    "a targets file added, which the listed one would include|echo 'message(ran)' >lib/cmake/GTest/GTestTargets-extra.cmake|it holds lib/cmake/GTest/GTestTargets-extra.cmake, which files.sha256 does not list"
    "a line naming a file outside the entry|h=\$(sha256sum ../key); echo \"\${h%% *} ../key\" >>files.sha256|files.sha256 lists ../key, which it does not hold"
    "the library a link to a file of the same bytes|mv lib/libgtest.a ../libgtest.a; ln -s ../../libgtest.a lib/libgtest.a|$work/bad/lib/libgtest.a is a link"
    "the entry a link to a good one|cd ..; rm -r bad; ln -s good bad|$work/bad is a link"
    "the entry writable by its group|chmod g+w .|$work/bad can be written by its group or others (mode 775)"
    "the targets file writable by others|chmod o+w lib/cmake/GTest/GTestTargets.cmake|$work/bad/lib/cmake/GTest/GTestTargets.cmake can be written by its group or others (mode 646)"
)
if ((EUID == 0)); then
    cases+=("the targets file another user's|chown nobody lib/cmake/GTest/GTestTargets.cmake|$work/bad/lib/cmake/GTest/GTestTargets.cmake belongs to user $(id -u nobody), not to 0")
fi
for case in "${cases[@]}"; do
    IFS='|' read -r name plant reason <<<"$case"
    rm -rf "$work/bad" "$work/libgtest.a"
    cp -a "$good" "$work/bad"
    cp -a "$work/include" "$work/include.kept"
    (cd "$work/bad" && eval "$plant")
    answer=$(refusal "$work/bad")
    rm -rf "$work/include"
    mv "$work/include.kept" "$work/include"
    if [[ $answer != "OFF $reason"* ]]; then
        fail "not refused for its reason: $name (the check said '$answer', not 'OFF $reason')"
    fi
done

# The cache directory: $XDG_CACHE_HOME/unwinding-demo where no one else can
# write it, else the fallback, with a warning that says why.
cat >"$work/directory.cmake" <<EOF
cmake_minimum_required(VERSION 3.25)
include("$source/cmake/googletest-cache.cmake")
unwinding_cache_directory("$work/fallback/unwinding-demo" cache)
message("cache: \${cache}")
EOF
directory() { # XDG_CACHE_HOME: what configuring prints, on one line
    local output
    output=$(XDG_CACHE_HOME=$1 "$cmake" -P "$work/directory.cmake" 2>&1) || true
    tr -s ' \n' ' ' <<<"$output"
}
# Each case: what is made (in $work, the cache's parent "home"), what the
# cache must be, and the reason its warning must give ("" for none).
directories=(
    "none yet, in a private home|mkdir -m 700 home|home/unwinding-demo|"
    "none yet, in a sticky home anyone may write|mkdir -m 1777 home|home/unwinding-demo|"
    "this user's own, as it was left|mkdir -m 700 home; mkdir -m 755 home/unwinding-demo|home/unwinding-demo|"
    "writable by its group|mkdir -m 700 home; mkdir -m 775 home/unwinding-demo|fallback/unwinding-demo|$work/home/unwinding-demo can be written by its group or others (mode 775)"
    "writable by others|mkdir -m 700 home; mkdir -m 757 home/unwinding-demo|fallback/unwinding-demo|$work/home/unwinding-demo can be written by its group or others (mode 757)"
    "a link to this user's own|mkdir -m 700 home mine; ln -s ../mine home/unwinding-demo|fallback/unwinding-demo|$work/home/unwinding-demo is a link"
    "in a home that others may write, not sticky|mkdir -m 777 home; mkdir -m 700 home/unwinding-demo|fallback/unwinding-demo|$work/home, above it, can be written by its group or others (mode 777), who could put another in its place"
)
if ((EUID == 0)); then
    directories+=(
        "another user's, in a sticky home|mkdir -m 1777 home; install -d -m 755 -o nobody home/unwinding-demo|fallback/unwinding-demo|$work/home/unwinding-demo belongs to user $(id -u nobody), not to 0"
        "in another user's home|install -d -m 755 -o nobody home; mkdir -m 700 home/unwinding-demo|fallback/unwinding-demo|$work/home, above it, belongs to user $(id -u nobody), who could put another in its place"
    )
fi
for case in "${directories[@]}"; do
    IFS='|' read -r name make expected reason <<<"$case"
    rm -rf "${work:?}/home" "$work/mine" "$work/fallback"
    (cd "$work" && eval "$make")
    answer=$(directory "$work/home")
    if [[ $answer != *"cache: $work/$expected "* ]]; then
        fail "$name: the cache was not $work/$expected: $answer"
    fi
    if [[ -n $reason && $answer != *"$reason"* ]]; then
        fail "$name: the warning did not say '$reason': $answer"
    elif [[ -z $reason && $answer == *Warning* ]]; then
        fail "$name: a warning where there should be none: $answer"
    fi
    if [[ -d $work/$expected ]] && ((8#$(stat -c %a "$work/$expected") & 8#022)); then
        fail "$name: the cache it used can be written by others: mode $(stat -c %a "$work/$expected")"
    fi
done
# No XDG_CACHE_HOME: the home's, read as the presets' configures read it,
# where a variable read unset is an error.
rm -rf "${work:?}/home" "$work/fallback"
mkdir -m 700 "$work/home"
answer=$(env -u XDG_CACHE_HOME HOME="$work/home" "$cmake" --warn-uninitialized -Werror=dev -P "$work/directory.cmake" 2>&1 |
    tr -s ' \n' ' ') || true
if [[ $answer != *"cache: $work/home/.cache/unwinding-demo"* || $answer == *"uninitialized variable"* ]]; then
    fail "without XDG_CACHE_HOME, the cache was not the home's, or a variable was read unset: $answer"
fi
# Neither the home's nor the fallback: configuring stops, and says why.
rm -rf "${work:?}/home" "$work/fallback"
mkdir -m 777 "$work/home" "$work/fallback"
answer=$(directory "$work/home")
if [[ $answer != *"CMake Error"*"GoogleTest cannot be kept in $work/fallback/unwinding-demo: $work/fallback, above it, can be written"* ]]; then
    fail "a fallback that others may write did not stop configuring with its reason: $answer"
fi

if ((failures)); then
    exit 1
fi
echo "the good entry was used, and each of ${#cases[@]} bad ones refused; of ${#directories[@]} cache directories, those that others could write passed over"
