#!/usr/bin/env bash
# GoogleTest's per-machine entries (cmake/googletest-cache.cmake) are used
# only where they are this user's own, were built for the same key, hold
# only the files they list and every file they list is as it was; and the
# cache directory only where no one else can write it or what is above it.
# A hand-made entry must pass; each way an entry goes bad, planted in a copy
# of it, must be refused, for its own reason (a file the tests use gone among
# them); two settings that differ in any one field of the key must name two
# entries, through the key's own code; each cache directory that another
# could write must be passed over, with the reason, for the build tree's.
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
        elif ! tr -s ' \n' ' ' <"$build.log" | grep -F -- "$why" >/dev/null; then # (not -q, which stops at its match: tr, still writing, would fail the pipe with SIGPIPE)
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
# What the tests use must be there: the two libraries they link
# (GTest::gtest, GTest::gtest_main) and the targets file that names them;
# each gone with its line, so that the lists still agree with what is held.
for required in lib/libgtest.a lib/libgtest_main.a lib/cmake/GTest/GTestTargets.cmake; do
    cases+=("$required gone, with its line|rm $required; sed -i '\\# $required\$#d' files.sha256|files.sha256 does not list $required")
done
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

# The key, field by field, through the key's own code: for each field that
# the key is said to hold, two settings that differ in it alone must name two
# entries; the same settings twice, and the toolchain file's text at another
# place, one. The compilers are scripts that say their version and name
# their compiler proper and assembler, all in $work/bin; GoogleTest's sources
# and the two files that build it are copies, which a case may change. Made
# afresh for each case, alike to the second, so that the first settings
# name one entry throughout.
fixture() { # makes the key's inputs afresh
    rm -rf "${work:?}/bin" "$work/tree" "$work/gtest-source" "$work/toolchain.cmake" "$work/elsewhere"
    mkdir -p "$work/bin" "$work/tree/cmake/googletest" "$work/gtest-source" "$work/elsewhere"
    cat >"$work/bin/real-c++" <<'END'
#!/bin/sh
case $1 in
--version) cat "${0%/*}/version" ;;
-print-prog-name=*) echo "${0%/*}/${1#-print-prog-name=}" ;;
esac
END
    chmod 755 "$work/bin/real-c++"
    cp -p "$work/bin/real-c++" "$work/bin/real-cc"
    cp -p "$work/bin/real-c++" "$work/bin/other-cc"
    ln -s real-c++ "$work/bin/c++"
    ln -s real-cc "$work/bin/cc"
    printf 'c++ (Debian 12.2.0-14) 12.2.0\n' >"$work/bin/version"
    touch "$work/bin/cc1plus" "$work/bin/cc1" "$work/bin/as"
    cp "$source/cmake/googletest-cache.cmake" "$work/tree/cmake/"
    cp "$source/cmake/googletest/CMakeLists.txt" "$work/tree/cmake/googletest/"
    printf 'add_library(gtest STATIC gtest.cc)\n' >"$work/gtest-source/CMakeLists.txt"
    printf 'int gtest;\n' >"$work/gtest-source/gtest.cc"
    cat >"$work/toolchain.cmake" <<'END'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${UNWINDING_TARGET_TRIPLE}-g++)
END
    find "$work/bin" "$work/tree" "$work/gtest-source" "$work/toolchain.cmake" -exec touch -h -d 2020-01-01 {} +
}
cat >"$work/key.cmake" <<END
cmake_minimum_required(VERSION 3.25)
include("$work/tree/cmake/googletest-cache.cmake")
unwinding_googletest_key(key name settings)
message("\${name}")
END
entry_name() { # [VARIABLE=VALUE | -DVARIABLE=VALUE]...: the entry's name for a tree configured so
    local word environment=() definitions=()
    for word in "$@"; do
        if [[ $word == -D* ]]; then definitions+=("$word"); else environment+=("$word"); fi
    done
    env -u CC -u CFLAGS "${environment[@]}" "$cmake" "${definitions[@]}" -P "$work/key.cmake" 2>&1
}
settings=(CC="$work/bin/cc" CFLAGS=-O2 -DCMAKE_CXX_COMPILER="$work/bin/c++" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_CXX_FLAGS=-Wall -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_CXX_STANDARD=17 -DCMAKE_CXX_STANDARD_REQUIRED=ON
    -DCMAKE_CXX_EXTENSIONS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DFETCHCONTENT_SOURCE_DIR_GOOGLETEST="$work/gtest-source" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake"
    -DCMAKE_TRY_COMPILE_PLATFORM_VARIABLES=UNWINDING_TARGET_TRIPLE -DUNWINDING_TARGET_TRIPLE=aarch64-linux-gnu)
# Each case: what differs, how many entries the two name, what is changed
# (run in $work) between the first and the second, and the second's settings
# on top of the first's, a word each. (CMake's own version, which the key
# holds too, takes another CMake to change.)
keys=(
    "the same settings twice|one||"
    "the C++ flags|two||-DCMAKE_CXX_FLAGS=-Wextra"
    "the build type's C++ flags|two||-DCMAKE_CXX_FLAGS_RELEASE=-O3"
    "the build type|two||-DCMAKE_BUILD_TYPE=Debug"
    "the C++ standard|two||-DCMAKE_CXX_STANDARD=20"
    "the C++ standard, required or not|two||-DCMAKE_CXX_STANDARD_REQUIRED=OFF"
    "the C++ extensions|two||-DCMAKE_CXX_EXTENSIONS=ON"
    "position-independent code|two||-DCMAKE_POSITION_INDEPENDENT_CODE=OFF"
    "the C flags|two||CFLAGS=-O3"
    "the C compiler, by CC|two||CC=$work/bin/other-cc"
    "the C compiler, by the toolchain|two||-DCMAKE_C_COMPILER=$work/bin/other-cc"
    "the C++ compiler|two||-DCMAKE_CXX_COMPILER=$work/bin/real-cc"
    "the C++ compiler's real path, with the same bytes and date|two|cp -p bin/real-c++ bin/real-c++-13; ln -sfn real-c++-13 bin/c++|"
    "what the compilers say of their version|two|printf 'c++ (Debian 12.2.0-15) 12.2.0\n' >bin/version|"
    "the C++ compiler's date|two|touch -d 2001-01-01 bin/real-c++|"
    "the C compiler's date|two|touch -d 2001-01-01 bin/real-cc|"
    "the C++ compiler proper's date|two|touch -d 2001-01-01 bin/cc1plus|"
    "the C compiler proper's date|two|touch -d 2001-01-01 bin/cc1|"
    "the assembler's date|two|touch -d 2001-01-01 bin/as|"
    "the toolchain file's text|two|echo '# another' >>toolchain.cmake|"
    "the toolchain file's text at another place|one|cp toolchain.cmake elsewhere/|-DCMAKE_TOOLCHAIN_FILE=$work/elsewhere/toolchain.cmake"
    "a setting the toolchain file reads|two||-DUNWINDING_TARGET_TRIPLE=riscv64-linux-gnu"
    "a file of GoogleTest's sources|two|echo 'int more;' >>gtest-source/gtest.cc|"
    "a file added to GoogleTest's sources|two|touch gtest-source/added.h|"
    "GoogleTest's sources at another place|two|cp -a gtest-source elsewhere/|-DFETCHCONTENT_SOURCE_DIR_GOOGLETEST=$work/elsewhere/gtest-source"
    "cmake/googletest-cache.cmake|two|echo '# another' >>tree/cmake/googletest-cache.cmake|"
    "cmake/googletest/CMakeLists.txt|two|echo '# another' >>tree/cmake/googletest/CMakeLists.txt|"
)
fixture
first_name=$(entry_name "${settings[@]}")
for case in "${keys[@]}"; do
    IFS='|' read -r name expected change second <<<"$case"
    fixture
    (cd "$work" && eval "$change")
    # shellcheck disable=SC2086 # (each word of the case's settings is one)
    second_name=$(entry_name "${settings[@]}" $second)
    if [[ $first_name != googletest-* || $second_name != googletest-* ]]; then
        fail "$name: no entry's name for the key: '$first_name', then '$second_name'"
    elif [[ $expected == two && $first_name == "$second_name" ]]; then
        fail "$name: both name the entry $first_name"
    elif [[ $expected == one && $first_name != "$second_name" ]]; then
        fail "$name: two entries, $first_name and $second_name, where there should be one"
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
echo "the good entry was used, and each of ${#cases[@]} bad ones refused; ${#keys[@]} pairs of settings named one entry or two, as the key's fields say; of ${#directories[@]} cache directories, those that others could write passed over"
