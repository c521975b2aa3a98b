#!/usr/bin/env bash
# Checks what the README says a compiler or its standard library does, on
# this machine's own: the README names the compiler's or library's version
# and the Debian release it comes with, and quotes what it prints, so the
# claim is held on each release the tests run on. A compiler or library that
# the README does not name fails the check too: its claim has not been
# written yet.
#
#   noexcept COMPILER [FLAG...]
#       tests/noexcept_exit.cpp, built at -O0 and at -O2, prints the line that
#       the README's table in "When a destructor throws during unwinding"
#       gives for this compiler and major version.
#   terminate-message COMPILER [FLAG...]
#       tests/uncaught.cpp, built, aborts with the message the README quotes
#       for its standard library: libstdc++'s in the first block of "What
#       if…" (the two lines after what-if-no-handler's creation lines),
#       libc++abi's in the table of "The two that end the program", by major
#       version.
#   unwinder PROGRAM UNWINDLIB
#       the build's program has the unwinder linked in that the README's "How
#       the unwinder works" names for its link's --unwindlib (libgcc, the
#       default: libgcc's; libunwind: LLVM's), and none loaded from a shared
#       library.
#   employee-size PROGRAM
#       PROGRAM (tests/employee_size.cpp, built by g++ for x86-64) prints the
#       size that the README's "What if…" table gives for sizeof(Employee)
#       "with g++ on x86-64": the block valgrind reports lost.
#   shared-libcxx-unwinder COMPILER
#       a program linked to the shared libc++ by COMPILER -stdlib=libc++
#       calls the unwinder in the shared library that the README's table in
#       "How the unwinder works" names for this libc++'s major version.
#
# The table's rows also name the Debian release; on Debian, the row's must be
# this machine's (/etc/os-release: 12, 13, or testing for one with no
# version number).
#
# usage: check_toolchain_claims.sh README CLAIM ARGS...
set -euo pipefail

readme=$1 claim=$2
shift 2
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/readme_block.sh"
source "$here/skip.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    printf '%s\n' "$@" >&2
    exit 1
}

# This machine's Debian release, as the README's tables name it ("" elsewhere).
release=''
if [[ -e /etc/debian_version && -r /etc/os-release ]]; then
    # shellcheck disable=SC1091
    release=$(. /etc/os-release && echo "${VERSION_ID:-testing}")
fi

# The lines of the README's section HEADING (to the next heading of its level
# or above, as readme_block reads it), blocks left out.
section() { # heading
    awk -v heading="$1" '
        /^```/ { fenced = !fenced; next }
        fenced { next }
        /^#+ / {
            depth = index($0, " ") - 1
            if (inside && depth <= inside) exit
            if ($0 == heading) { inside = depth; next }
        }
        inside { print }
    ' "$readme"
}
# The row of a table of SECTION whose first cell lists KEY ("g++ 14") among
# its comma-separated items: its cells, one a line, without the padding.
table_row() { # heading, key
    section "$1" | awk -F '|' -v key="$2" '
        /^ *\| / && NF > 3 {
            count = split($2, items, ",")
            for (i = 1; i <= count; i++) {
                item = items[i]
                gsub(/^ +| +$/, "", item)
                if (item == key) {
                    for (cell = 2; cell < NF; cell++) { text = $cell; gsub(/^ +| +$/, "", text); print text }
                    exit
                }
            }
        }'
}
# A cell's text without its backticks.
# shellcheck disable=SC2016 # Markdown's backquotes, not a command's
unquoted() { sed 's/^`//; s/`$//' <<<"$1"; }
# The row's release cell must list this machine's release.
check_release() { # heading, key, release cell
    [[ -n $release ]] || return 0
    [[ ", $3, " == *", $release, "* ]] ||
        fail "the README's row for $2 (under \"$1\") names Debian $3, but this is Debian $release"
}

# What COMPILER is: "g++ 12", "clang++ 19"; and with FLAGS, its standard
# library: "libstdc++" or "libc++abi 19".
compiler_key() { # compiler
    local version
    version=$("$1" -dumpversion)
    if "$1" --version | head -1 | grep -q clang; then
        echo "clang++ ${version%%.*}"
    else
        echo "g++ ${version%%.*}"
    fi
}
library_key() { # compiler flag...
    local version
    printf '#include <cstddef>\n#ifdef _LIBCPP_VERSION\nlibcxx _LIBCPP_VERSION\n#else\nlibstdcxx\n#endif\n' >"$work/which.cpp"
    read -r kind version < <("$@" -E -P "$work/which.cpp" | grep -E '^libs?t?d?c')
    if [[ $kind == libcxx ]]; then
        # 14000 until LLVM 15, then 190107: the major version first.
        ((version >= 100000)) && echo "libc++abi $((version / 10000))" || echo "libc++abi $((version / 1000))"
    else
        echo libstdc++
    fi
}

# COMPILER and FLAGS must be able to build a program: a compiler that is not
# installed, or libc++ that is not, is a skip.
need_compiler() { # compiler flag...
    local package=g++
    [[ $1 != *clang* ]] || package=clang
    skip_unless_installed "$1" "$package"
    if [[ " $* " == *" -stdlib=libc++ "* ]] && ! printf '#include <cstddef>\n' | "$@" -x c++ -fsyntax-only - 2>/dev/null; then
        skip_unless_installed /usr/include/c++/v1/cstddef libc++-dev
    fi
}

case $claim in
noexcept)
    need_compiler "$@"
    heading='### When a destructor throws during unwinding'
    key=$(compiler_key "$1")
    mapfile -t row < <(table_row "$heading" "$key")
    ((${#row[@]} == 3)) || fail "the README's table under \"$heading\" has no row for $key, the compiler here ($1)"
    check_release "$heading" "$key" "${row[1]}"
    expected=$(unquoted "${row[2]}")
    for level in -O0 -O2; do
        "$@" -std=c++17 "$level" "$here/noexcept_exit.cpp" -o "$work/noexcept_exit"
        printed=$("$work/noexcept_exit")
        [[ $printed == "$expected" ]] ||
            fail "$key at $level prints '$printed', where the README says '$expected' (under \"$heading\")"
        echo "$key at $level: $printed"
    done
    ;;
terminate-message)
    need_compiler "$@"
    library=$(library_key "$@")
    "$@" -std=c++17 "$here/uncaught.cpp" -o "$work/uncaught"
    status=0
    # (The braces take bash's own "Aborted" line.)
    { "$work/uncaught" >/dev/null 2>"$work/message"; } 2>/dev/null || status=$?
    ((status == 134)) || fail "tests/uncaught.cpp ended with status $status, not 134 (SIGABRT)"
    if [[ $library == libstdc++ ]]; then
        heading='## What if…'
        readme_block "$readme" "$heading" text | grep -A1 -m1 '^terminate called' >"$work/expected"
    else
        heading='### The two that end the program'
        mapfile -t row < <(table_row "$heading" "$library")
        ((${#row[@]} == 3)) || fail "the README's table under \"$heading\" has no row for $library, the library here"
        check_release "$heading" "$library" "${row[1]}"
        unquoted "${row[2]}" >"$work/expected"
    fi
    [[ -s $work/expected ]] || fail "the README quotes no terminate message for $library (under \"$heading\")"
    cmp -s "$work/expected" "$work/message" ||
        fail "$library's terminate message is not the README's (under \"$heading\"; the README's, then the printed):" \
            "$(cat "$work/expected")" "----" "$(cat "$work/message")"
    echo "$library: $(cat "$work/message")"
    ;;
unwinder)
    program=$1 unwindlib=${2:-}
    # libgcc's unwinder has uw_frame_state_for; LLVM's libunwind has __unw_* functions.
    symbols=$(nm "$program")
    heading='## How the unwinder works'
    case $unwindlib in
    libgcc)
        grep -qw uw_frame_state_for <<<"$symbols" ||
            fail "$program has no libgcc unwinder linked in (no uw_frame_state_for)"
        if grep -q ' __unw_' <<<"$symbols"; then
            fail "$program has LLVM's libunwind linked in"
        fi
        section "$heading" | grep -F libgcc >/dev/null || fail "the README's \"$heading\" names no libgcc"
        unwinder="libgcc's unwinder"
        ;;
    libunwind)
        grep -q ' __unw_' <<<"$symbols" || fail "$program has no LLVM libunwind linked in (no __unw_* functions)"
        if grep -qw uw_frame_state_for <<<"$symbols"; then
            fail "$program has libgcc's unwinder linked in"
        fi
        # The README's sentence on a build linked with --unwindlib=libunwind.
        said=$(section "$heading" | tr '\n' ' ' | grep -o '[^.]*--unwindlib=libunwind[^.]*' || true)
        [[ $said == *"LLVM's own unwinder"*"linked in"* ]] ||
            fail "the README's \"$heading\" does not say that --unwindlib=libunwind links LLVM's own unwinder in"
        unwinder="LLVM's libunwind"
        ;;
    *) fail "no such unwinder: ${unwindlib:-none given} (libgcc or libunwind)" ;;
    esac
    loaded=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -s -d ' ')
    [[ " $loaded " != *" libgcc_s.so.1 "* && " $loaded " != *" libunwind.so."* ]] ||
        fail "$program loads an unwinder from a shared library: $loaded"
    echo "$program: $unwinder linked in; shared libraries: $loaded"
    ;;
shared-libcxx-unwinder)
    need_compiler "$1" -stdlib=libc++
    # The library the README's table says such a program calls, for this libc++.
    heading='## How the unwinder works'
    library=$(library_key "$1" -stdlib=libc++)
    library=${library/libc++abi/libc++}
    mapfile -t row < <(table_row "$heading" "$library")
    ((${#row[@]} == 3)) || fail "the README's table under \"$heading\" has no row for $library, the library here"
    check_release "$heading" "$library" "${row[1]}"
    # shellcheck disable=SC2016 # Markdown's backquotes, not a command's
    named=$(grep -o '`[^`]*`' <<<"${row[2]}" | head -1 | tr -d '`')
    "$1" -stdlib=libc++ "$here/uncaught.cpp" -o "$work/uncaught"
    bound=$({ LD_DEBUG=bindings "$work/uncaught" 2>&1 >/dev/null || true; } 2>/dev/null | sed -n "s/.*to \([^ ]*\) .*symbol \`_Unwind_RaiseException'.*/\1/p" | sed -n 1p)
    [[ $(basename "$bound") == "$named" ]] ||
        fail "with $1 -stdlib=libc++, _Unwind_RaiseException is called in '${bound:-nothing}', not $named as the README says"
    echo "with $1 -stdlib=libc++: _Unwind_RaiseException is called in $bound"
    ;;
employee-size)
    heading='## What if…'
    said=$(section "$heading" | sed -n 's/.*(\([0-9]*\) with g++ on x86-64.*/\1/p' | sed -n 1p)
    [[ -n $said ]] || fail "the README's \"$heading\" gives no size of Employee \"with g++ on x86-64\""
    printed=$("$1")
    [[ $printed == "$said" ]] ||
        fail "sizeof(Employee) is $printed with g++ on x86-64, where the README's \"$heading\" says $said"
    echo "sizeof(Employee) with g++ on x86-64: $printed, as the README says"
    ;;
*)
    fail "usage: $0 README noexcept|terminate-message|unwinder|employee-size|shared-libcxx-unwinder ARGS..."
    ;;
esac
