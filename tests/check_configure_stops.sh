#!/usr/bin/env bash
# Checks configures that must stop with one error, whose message says what to
# do, and no errors of CMake's own after it: a cross build whose compiler is
# not installed (the toolchain file names the package), and, in a copy of the
# sources, a contrast without its golden transcript and a golden without its
# contrast (examples/CMakeLists.txt names the file).
#
# usage: check_configure_stops.sh CMAKE GENERATOR SOURCE_DIR WORK_DIR
set -euo pipefail

cmake=$1 generator=$2 source_dir=$3 work=$4
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
rm -rf "$work"
mkdir -p "$work"

# A copy of the sources, without their build trees, with one change.
copy_with() { # name, file to add below the copy, its text
    local copy=$work/$1-sources
    mkdir -p "$copy"
    for entry in "$source_dir"/*; do
        [[ $(basename "$entry") == build ]] || cp -R "$entry" "$copy/"
    done
    printf '%s\n' "$3" >"$copy/$2"
    echo "$copy"
}
without_golden=$(copy_with without-golden examples/what-if-nothing-at-all.cpp "int main() { return 0; }")
sed -i 's/^unwinding_add_contrast(what-if-catch-by-value)$/&\nunwinding_add_contrast(what-if-nothing-at-all)/' \
    "$without_golden/examples/CMakeLists.txt"
without_contrast=$(copy_with without-contrast examples/what-if-nobody-calls.txt "a golden that no contrast calls for")

# name  how it is configured  the message (on one line)
cases=(
    "linux-cross|-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/linux-cross.cmake -DUNWINDING_TARGET_TRIPLE=nowhere-linux-gnu|$source_dir|nowhere-linux-gnu-g++ is not installed (Debian package g++-nowhere-linux-gnu)"
    "mingw-w64|-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/mingw-w64.cmake -DUNWINDING_WINDOWS_PROCESSOR=no_where|$source_dir|no_where-w64-mingw32-g++-posix is not installed (Debian package g++-mingw-w64-no-where-posix)"
    "contrast-without-golden|-DBUILD_TESTING=OFF|$without_golden|The contrast what-if-nothing-at-all has no golden transcript: write $without_golden/examples/what-if-nothing-at-all.txt by hand"
    "golden-without-contrast|-DBUILD_TESTING=OFF|$without_contrast|examples/what-if-nobody-calls.txt belongs to no contrast: add unwinding_add_contrast(what-if-nobody-calls)"
)
configure() { # name, options, sources
    local status=0
    read -r -a options <<<"$2"
    "$cmake" -G "$generator" -S "$3" -B "$work/$1" "${options[@]}" >"$work/$1.log" 2>&1 || status=$?
    echo "$status" >"$work/$1.status"
}
# The configures run side by side, then are checked in order; but the second
# of the copies, which would only find what the first found of the same
# compiler (its identification and the project's checks of its flags, most
# of a configure's time), starts from what the first found: the entries of
# its cache, but for those that name its own tree and sources, and the
# compiler's files that CMake keeps in CMakeFiles/VERSION.
seeded() { # from, to
    mkdir -p "$work/$2/CMakeFiles"
    cp -R "$work/$1"/CMakeFiles/[0-9]* "$work/$2/CMakeFiles/"
    grep -v -e '^#' -e '^//' -e '^$' -e '^CMAKE_HOME_DIRECTORY:' -e '^CMAKE_CACHEFILE_DIR:' \
        -e '^CMAKE_FIND_PACKAGE_REDIRECTS_DIR:' -e '^unwinding-demo_' "$work/$1/CMakeCache.txt" >"$work/$2/CMakeCache.txt"
}
first_copy=""
for entry in "${cases[@]}"; do
    IFS='|' read -r name options sources message <<<"$entry"
    if [[ $sources == "$source_dir" ]]; then
        configure "$name" "--fresh $options" "$sources" &
    elif [[ -z $first_copy ]]; then
        first_copy=$name
        configure "$name" "--fresh $options" "$sources" &
        first=$!
    else
        wait "$first"
        seeded "$first_copy" "$name"
        configure "$name" "$options" "$sources" &
    fi
done
wait
for entry in "${cases[@]}"; do
    IFS='|' read -r name options sources message <<<"$entry"
    failed_before=$failed status=$(<"$work/$name.status")
    # CMake wraps long messages: compare the words, not the lines.
    words=$(tr -s ' \n' '  ' <"$work/$name.log")
    check "$name: configuring fails" test "$status" -ne 0
    check "$name: the message says what to do" grep -qF "$message" <<<"$words"
    check "$name: it is the only error" test "$(grep -c 'CMake Error' "$work/$name.log")" -eq 1
    if ((failed != failed_before)); then
        cat "$work/$name.log" >&2
    fi
done
checks_done
