#!/usr/bin/env bash
# Runs the demo under gdb, which narrates its exception (watch/narrate.py):
# natively, with a launcher under qemu-user, whose gdb stub gdb talks to, or a
# Windows program under Wine's gdbserver.exe.
# It needs no terminal. gdb reads no start-up file (-nx), so a ~/.gdbinit
# cannot change what it does, and nothing from standard input.
#
# usage: run.sh [--events FILE] [Wine's options] GDB SOURCE_DIR [LAUNCHER...] PROGRAM
#   --events    also writes each event, one per line, to FILE (for the tests)
#   Wine's options  run the Windows PROGRAM under Wine: narrate-unwinding's
#               --wine-loader, --wine-server, --wine-prefix, --gdbserver,
#               --loopback-only and --timeout (counted from the debug
#               server's start), given to it as they are
#   GDB         gdb, or gdb-multiarch for another processor's program, or
#               i686-w64-mingw32-gdb for a 32-bit Windows program
#   SOURCE_DIR  the program's sources, named relative to it
#   LAUNCHER    qemu-NAME -L ROOT, for another processor's program
# Exits with status 77 when GDB, the launcher or gdbserver.exe is not installed.
# A narration ended by SIGHUP, SIGINT or SIGTERM, sent to this script or to
# gdb, fails and says it was interrupted: with status 128 + the signal where
# the signal came here. gdb dies with this script (a parent-death signal).
# gdb acts on SIGHUP and SIGTERM only while it runs the program: one that
# reaches gdb after the program has ended, while the narration writes its
# last lines, is not seen, and the narration, whole by then, succeeds.
#
# Under Wine, gdb, the Wine session and its debug server run in a network
# namespace of their own, whose loopback no other user can reach: as root, a
# network namespace alone; as another user, one in a user namespace of this
# user's, where the kernel allows it (not in a chroot), keeping the
# capabilities it grants there until the narration has brought its loopback
# up. Where neither can be made, the debug server's port is on this
# machine's loopback, and only the loopback-only library keeps other users
# out: the narration says so on standard error.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

options=()
gdbserver=
while [[ $1 =~ ^--(events|timeout|wine-loader|wine-server|wine-prefix|gdbserver|loopback-only)$ ]]; do
    options+=("$1" "$2")
    if [[ $1 == --gdbserver ]]; then
        gdbserver=$2
    fi
    shift 2
done
gdb=$1 source_dir=$2
shift 2
program=${!#}
launcher=("${@:1:$#-1}")

# Debian names each package after its program, but for MinGW's gdb.
package=$gdb
if [[ $gdb == *-w64-mingw32-gdb ]]; then
    package='gdb-mingw-w64'
fi
# shellcheck source=tests/skip.sh
source "$here/../tests/skip.sh"
skip_unless_installed "$gdb" "$package"
if ((${#launcher[@]})); then
    skip_unless_installed "${launcher[0]}" qemu-user
fi
if [[ -n $gdbserver ]]; then
    skip_unless_installed "$gdbserver" gdb-mingw-w64-target
fi

command=(narrate-unwinding --source-dir "$source_dir" "${options[@]}")
if ((${#launcher[@]})); then
    command+=(--launcher "${launcher[*]}")
fi
# gdb ends with status 0 when SIGTERM or SIGHUP ends it, so the narration
# says that it has finished on descriptor 3, a file of this script's own
# (deleted at once, so that nothing is left of it).
finished=$(mktemp)
exec 3<>"$finished"
rm -f "$finished"
command+=(--finished 3)

isolated=()
if [[ -n $gdbserver ]]; then
    if [[ $EUID -eq 0 ]]; then
        namespace=(unshare --net)
    else
        namespace=(unshare --user --map-current-user --keep-caps --net)
    fi
    if "${namespace[@]}" true 2>/dev/null; then
        isolated=("${namespace[@]}")
        command+=(--network-namespace)
    fi
fi

gdb_pid=
# shellcheck source=watch/forward_signals.sh
source "$here/forward_signals.sh"
forward_signals "run.sh: the narration was interrupted" gdb_pid
# gdb splits the command's words as a shell does; no debuginfod server is asked
# for anyone's debug information.
env -u DEBUGINFOD_URLS "${isolated[@]}" setpriv --pdeathsig TERM "$gdb" -batch -nx -x "$here/narrate.py" \
    -ex "$(printf '%q ' "${command[@]}")" "$program" </dev/null &
gdb_pid=$!
status=0
wait "$gdb_pid" || status=$?
if [[ $status -gt 128 && $status -le 192 ]]; then
    echo "run.sh: the narration was interrupted: gdb was ended by SIG$(kill -l "$status")" >&2
elif [[ $status -eq 0 && $(cat /dev/fd/3) != finished ]]; then
    echo "run.sh: the narration was interrupted: gdb ended before it had finished" >&2
    status=1
fi
exit "$status"
