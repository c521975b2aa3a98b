#!/usr/bin/env bash
# Tries the loopback-only library (loopback_only.c) as another user would
# attack the debug server it guards, on a small server of its own
# (loopback_only_probe.c) run with the library preloaded, as Wine's server is,
# once over IPv4 and once over IPv6. The server asks for every interface; it
# must be bound to the loopback (127.0.0.1, ::1). Then, before it accepts
# anything, the user nobody:
#   hangs up   connects, sends the packets that would have gdbserver.exe
#              delete a file and write another, and closes at once (its end
#              of the connection is then listed with uid 0, not nobody's);
#   floods     connects and closes at once, 100 times;
#   holds      connects, sends a packet and keeps the connection open;
# and this user connects and sends a line, keeping the connection open.
# The server must be handed this user's connection alone, with its line,
# and the library must have noted each of nobody's connections as refused,
# with its reason. Acting as nobody takes root (setpriv).
#
# usage: check_loopback_only.sh LIBRARY PROBE
set -euo pipefail
library=$1 probe=$2

work=$(mktemp -d)
holder=
cleanup() {
    if [[ -n $holder ]]; then
        kill "$holder" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$*" >&2
    if [[ -e $work/refused ]]; then
        echo "the library's notes:" >&2
        cat "$work/refused" >&2
    fi
    exit 1
}
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# gdb's remote packets: no acknowledgements, then delete a file, open
# another for writing, write to it and close it.
packet() { # TEXT
    local sum=0 i
    for ((i = 0; i < ${#1}; i++)); do
        sum=$(((sum + $(printf '%d' "'${1:i:1}")) % 256))
    done
    printf '$%s#%02x' "$1" "$sum"
}
victim=$(printf '/root/victim' | od -An -tx1 | tr -d ' \n')
packets=$(packet QStartNoAckMode)$(packet "vFile:unlink:$victim")$(packet "vFile:open:$victim,241,1b6")
packets+=$(packet vFile:pwrite:0,0,owned)$(packet vFile:close:0)

attack() { # FAMILY (ipv4 or ipv6), its loopback address, the kernel's table of its TCP sockets
    local family=$1 loopback=$2 table=$3 word address port connected
    rm -f "$work/input" "$work/output" "$work/refused"
    mkfifo "$work/input"
    LD_PRELOAD=$library LOOPBACK_ONLY_LOG=$work/refused "$probe" "$family" <"$work/input" >"$work/output" &
    local probe_pid=$!
    exec {to_probe}>"$work/input"
    for _ in {1..100}; do
        [[ -s $work/output ]] && break
        sleep 0.05
    done
    read -r word address port <"$work/output" || true
    if [[ $word != bound ]]; then
        fail "the probe did not start ($family)"
    fi
    if [[ $address != "$loopback" ]]; then
        fail "a socket bound to every $family interface was left on $address, not moved to the loopback"
    fi

    # (Each bash of nobody's expands its own arguments.)
    # shellcheck disable=SC2016
    local connect='exec 3<>"/dev/tcp/$1/$2"'
    # shellcheck disable=SC2016
    as_nobody bash -c "$connect"' && printf %s "$3" >&3' - "$loopback" "$port" "$packets" ||
        fail "nobody could not connect to the probe's port $port ($family)"
    as_nobody bash -c 'for _ in {1..100}; do '"$connect"' && exec 3>&-; done' - "$loopback" "$port" ||
        fail "nobody could not flood the probe's port $port ($family)"
    coproc HOLDER {
        # (The process is the one that holds the connection, to the end, for its kill.)
        # shellcheck disable=SC2016
        exec setpriv --reuid=nobody --regid=nogroup --clear-groups bash -c \
            "$connect"' && printf "\$qSupported#37" >&3 && echo connected && exec sleep 60' - "$loopback" "$port" \
            2>/dev/null
    }
    holder=$HOLDER_PID
    read -r -t 5 connected <&"${HOLDER[0]}" || true
    [[ ${connected:-} == connected ]] || fail "nobody's held connection was not made ($family)"
    # A closed end waits for the last acknowledgement in FIN-WAIT-1, where its
    # row still names its owner; once acknowledged, it is listed as no one's.
    closing() {
        awk -v port="$(printf ':%04X' "$port")" 'FNR > 1 && $4 == "04" && substr($3, length($3) - 4) == port {
                found = 1
            } END { exit !found }' "$table"
    }
    for _ in {1..100}; do
        closing || break
        sleep 0.05
    done
    ! closing || fail "nobody's closed connections were not acknowledged within 5 s ($family)"
    local own
    exec {own}<>"/dev/tcp/$loopback/$port"
    printf 'this user\n' >&"$own"

    echo accept >&"$to_probe"
    wait "$probe_pid" || fail "the probe failed ($family)"
    exec {own}>&- {to_probe}>&-
    kill "$holder" 2>/dev/null || true
    holder=

    local expected
    expected="accepted $(printf 'this user\n' | od -An -tx1 | tr -d ' \n')"
    if [[ $(tail -n +2 "$work/output") != "$expected" ]]; then
        echo "over $family, the server was handed other connections than this user's (what each sent, in" \
            "hexadecimal):" >&2
        tail -n +2 "$work/output" >&2
        fail "(expected: $expected)"
    fi
    local nobody hung_up held
    nobody=$(id -u nobody)
    notes() { grep -c -E "^refused ${loopback//./\\.} port [0-9]+: $1\$" "$work/refused" || true; }
    hung_up=$(notes 'its end has hung up, or no process holds it')
    held=$(notes "it belongs to uid $nobody")
    if [[ $hung_up -ne 101 || $held -ne 1 || $(wc -l <"$work/refused") -ne 102 ]]; then
        fail "over $family, the library did not note nobody's 102 connections as refused, 101 hung up and 1" \
            "held (it noted $hung_up hung up, $held held by uid $nobody)"
    fi
}

attack ipv4 127.0.0.1 /proc/net/tcp
attack ipv6 ::1 /proc/net/tcp6
