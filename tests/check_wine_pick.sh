#!/usr/bin/env bash
# Checks the Wine programs that configuring picks (cmake/find-wine.cmake),
# through its own functions, with a Wine server of each kind on PATH as a
# decoy that must never be taken:
#
# - unwinding_narration_server, the server the narration under Wine starts,
#   in a made-up Wine directory: Debian's wineserver script beside
#   wineserver64 and wineserver32 (ELF headers alone), as a case installs
#   them, and this machine's C compiler, cc, and the 32-bit one,
#   i686-linux-gnu-gcc, as a case has them. As HACKING.md and its header
#   promise: wineserver64 with cc, else wineserver32 with
#   i686-linux-gnu-gcc; the server unwinding_find_wine found first where it
#   is a program itself; the one UNWINDING_WINE_NARRATION_SERVER names in
#   place of them all; and where none has its compiler, the reason with the
#   package that brings it.
# - unwinding_seh_narration_reason, whether the 64-bit Windows program is
#   narrated, for pairs of Wine's and gdbserver.exe's versions.
# - unwinding_find_wine on this machine, for each word size whose loader
#   Debian's packages put in /usr/lib/wine: that loader, and the server
#   beside it, which is the one it starts; and the narration's server picked
#   from there.
#
# usage: check_wine_pick.sh CMAKE SOURCE
set -euo pipefail

cmake=$(command -v "$1") source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "$*"
    failures=1
}

# ELF headers, as far as the pick reads them: the class (01: 32-bit, 02:
# 64-bit) and the machine (03: i386, 3e: x86-64), in hexadecimal.
elf() { # CLASS MACHINE FILE
    printf '%b' "\\x7fELF\\x$1\\x01\\x01$(printf '\\x00%.0s' {1..9})\\x03\\x00\\x$2\\x00" >"$3"
    chmod 755 "$3"
}
# The decoys, first on PATH: whatever the pick finds there is wrong.
mkdir "$work/decoys"
for name in wine wine64 wineserver; do
    printf '#!/bin/sh\necho "the decoy %s ran" >&2\nexit 1\n' "$name" >"$work/decoys/$name"
    chmod 755 "$work/decoys/$name"
done
elf 02 3e "$work/decoys/wineserver64"
elf 01 03 "$work/decoys/wineserver32"

# What configuring sets, but a script does not: the host's processor.
cat >"$work/pick.cmake" <<EOF
cmake_minimum_required(VERSION 3.25)
cmake_host_system_information(RESULT CMAKE_HOST_SYSTEM_PROCESSOR QUERY OS_PLATFORM)
include("$source/cmake/find-wine.cmake")
if(DEFINED WORD_SIZE)
    unwinding_find_wine(\${WORD_SIZE} loader server reason)
    message("loader: [\${loader}] server: [\${server}] reason: [\${reason}]")
endif()
unwinding_narration_server(server compiler reason)
message("narration: [\${server}] with [\${compiler}] reason: [\${reason}]")
EOF
pick() { # PATH CMAKE-ARGUMENTS...: what the functions pick, on one line
    local path=$1
    shift
    PATH=$path "$cmake" "$@" -P "$work/pick.cmake" 2>&1 | tr -s ' \n' ' '
}

# Each case: what is installed (servers in $work/wine, compilers in
# $work/bin), UNWINDING_WINE_NARRATION_SERVER, and what must be picked:
# "SERVER with COMPILER", or "reason: THE START OF IT".
wine=$work/wine bin=$work/bin
cases=(
    "Debian's, both servers, both compilers|wineserver wineserver64 wineserver32 cc i686-linux-gnu-gcc||$wine/wineserver64 with $bin/cc"
    "Debian's, the 32-bit server alone|wineserver wineserver32 cc i686-linux-gnu-gcc||$wine/wineserver32 with $bin/i686-linux-gnu-gcc"
    "Debian's, both servers, the 32-bit compiler alone|wineserver wineserver64 wineserver32 i686-linux-gnu-gcc||$wine/wineserver32 with $bin/i686-linux-gnu-gcc"
    "Debian's, the 32-bit server alone, cc alone|wineserver wineserver32 cc||reason: the Wine server $wine/wineserver32 is a 32-bit program, and the library that keeps the debug server's port to the loopback and to this user must be built for it, by a 32-bit x86 C compiler, i686-linux-gnu-gcc (Debian package gcc-i686-linux-gnu;"
    "Debian's, the 64-bit server alone, no compiler|wineserver wineserver64||reason: the Wine server $wine/wineserver64 is a 64-bit x86 program, and the library that keeps the debug server's port to the loopback and to this user must be built for it by this machine's C compiler, cc (Debian package gcc)"
    "Debian's script alone|wineserver cc i686-linux-gnu-gcc||reason: no Wine server program was found among $wine/wineserver;$wine/wineserver64;$wine/wineserver32"
    "the server found a program itself|wineserver=64 wineserver32 cc i686-linux-gnu-gcc||$wine/wineserver with $bin/cc"
    "UNWINDING_WINE_NARRATION_SERVER names the 32-bit one|wineserver wineserver64 wineserver32 cc i686-linux-gnu-gcc|$wine/wineserver32|$wine/wineserver32 with $bin/i686-linux-gnu-gcc"
    "UNWINDING_WINE_NARRATION_SERVER names one without its compiler|wineserver wineserver64 wineserver32 cc|$wine/wineserver32|reason: the Wine server $wine/wineserver32 is a 32-bit program"
)
if [[ $(uname -m) != x86_64 ]]; then
    echo "the cases are an x86-64 host's, and this is $(uname -m)" >&2
    exit 1
fi
for case in "${cases[@]}"; do
    IFS='|' read -r name installed named expected <<<"$case"
    rm -rf "$wine" "$bin"
    mkdir "$wine" "$bin"
    for thing in $installed; do
        case $thing in
        wineserver) printf '#!/bin/sh\n# (runs wineserver64, else wineserver32)\n' >"$wine/wineserver" ;;
        wineserver=64) elf 02 3e "$wine/wineserver" ;;
        wineserver64) elf 02 3e "$wine/wineserver64" ;;
        wineserver32) elf 01 03 "$wine/wineserver32" ;;
        *) printf '#!/bin/sh\n' >"$bin/$thing" && chmod 755 "$bin/$thing" ;;
        esac
    done
    answer=$(pick "$work/decoys:$bin" -DUNWINDING_WINESERVER="$wine/wineserver" \
        -DUNWINDING_WINE_NARRATION_SERVER="$named")
    if [[ $expected == reason:* ]]; then
        wanted="narration: [] with [] reason: [${expected#reason: }"
    else
        wanted="narration: [${expected% with *}] with [${expected#* with }] reason: []"
    fi
    if [[ $answer != "$wanted"* ]]; then
        fail "$name: the pick was not '$wanted': $answer"
    fi
done

# unwinding_seh_narration_reason: whether the 64-bit narration runs, from
# the versions of a made-up loader (a script that prints Wine's --version)
# and a made-up gdbserver.exe (gdbserver's own strings around its version);
# empty where it runs, else the start of the reason's last words. The
# versions measured: Debian 13's pair narrates, Debian 12's does not, nor
# either half of it with the other's.
cat >"$work/seh.cmake" <<EOF
include("$source/cmake/find-wine.cmake")
unwinding_seh_narration_reason("\${LOADER}" "\${GDBSERVER}" reason)
message("reason: [\${reason}]")
EOF
seh_cases=(
    "Debian 13's|wine-10.0 (Debian 10.0~repack-6)|16.1|"
    "later ones|wine-11.0 (Staging)|17.1|"
    "Debian 12's|wine-8.0 (Debian 8.0~repack-4)|10.1.90.20210103-git|here Wine is 8.0 and gdbserver.exe 10.1.90.20210103-git"
    "Debian 13's gdbserver.exe under Debian 12's Wine|wine-8.0 (Debian 8.0~repack-4)|16.1|here Wine is 8.0 and gdbserver.exe 16.1"
    "Debian 12's gdbserver.exe under Debian 13's Wine|wine-10.0 (Debian 10.0~repack-6)|10.1.90.20210103-git|here Wine is 10.0 and gdbserver.exe 10.1.90.20210103-git"
    "a Wine 9|wine-9.22|16.1|here Wine is 9.22"
    "a gdbserver.exe that states no version|wine-10.0|(none)|here Wine is 10.0 and gdbserver.exe states no version"
)
for case in "${seh_cases[@]}"; do
    IFS='|' read -r name wine_says version expected <<<"$case"
    printf '#!/bin/sh\necho "%s"\n' "$wine_says" >"$work/wine64"
    chmod 755 "$work/wine64"
    {
        printf 'MZ\0--version\0(GDB) \0GNU gdbserver %%s%%s\0'
        [[ $version == "(none)" ]] || printf '%s\0' "$version"
        printf 'Copyright (C) 2024 Free Software Foundation, Inc.\0'
    } >"$work/gdbserver.exe"
    answer=$("$cmake" -DLOADER="$work/wine64" -DGDBSERVER="$work/gdbserver.exe" -P "$work/seh.cmake" 2>&1 |
        tr -s ' \n' ' ')
    if [[ -z $expected && $answer != "reason: [] " ]]; then
        fail "$name: the 64-bit narration should run, and does not: $answer"
    elif [[ -n $expected && $answer != *"; $expected"* ]]; then
        fail "$name: the 64-bit narration should not run, saying '$expected': $answer"
    fi
done

# This machine's Wine, with the decoys first on PATH.
found=0
for word_size in 4 8; do
    loader=/usr/lib/wine/wine
    ((word_size == 8)) && loader=/usr/lib/wine/wine64
    [[ -x $loader ]] || continue
    found=1
    answer=$(pick "$work/decoys:$PATH" -DWORD_SIZE=$word_size)
    if [[ $answer != "loader: [$loader] server: [/usr/lib/wine/wineserver] reason: [] narration: [/usr/lib/wine/wineserver"* ]]; then
        fail "for $word_size-byte programs, not the loader $loader, the server beside it, and a server beside that for the narration: $answer"
    fi
done
if ((!found)); then
    echo "skipped: Wine's loaders are not installed in /usr/lib/wine (Debian packages wine32:i386, wine64)"
    exit 77
fi

if ((failures)); then
    exit 1
fi
echo "each of ${#cases[@]} sets of servers and compilers gave the narration its server, or the reason, each of ${#seh_cases[@]} pairs of Wine and gdbserver.exe versions the 64-bit narration or the reason, and this machine's Wine its loaders and the server beside them, with decoys first on PATH"
