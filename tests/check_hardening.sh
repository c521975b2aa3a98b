#!/usr/bin/env bash
# Checks that an ELF executable carries the hardening distributions ship with,
# reading the binary itself and the compile commands that built it.
#
# usage: check_hardening.sh EXECUTABLE COMPILE_COMMANDS_JSON SOURCE_DIR
set -euo pipefail

program=$1 commands=$2 source_dir=$3
failed=0
check() { # description, then a command that succeeds when the property holds
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "MISSING: $what" >&2
        failed=1
    fi
}

header=$(readelf -hW "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
symbols=$(readelf --dyn-syms -W "$program")

check "position independent executable" \
    grep -q 'Type: *DYN' <<<"$header"
check "PIE flag in the dynamic section" \
    grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic"
check "RELRO segment" \
    grep -q 'GNU_RELRO' <<<"$segments"
check "immediate binding (full RELRO)" \
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic"
check "non-executable stack" \
    grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +' <<<"$segments"
check "stack protector in use" \
    grep -q '__stack_chk_fail' <<<"$symbols"
# What fortification changes depends on which libc calls the code makes, so
# the flag is read from the commands that compiled the program's sources.
check "every source compiled with -D_FORTIFY_SOURCE=2 and optimisation" \
    python3 - "$commands" "$source_dir/src/" <<'PY'
import json, sys
entries = [e for e in json.load(open(sys.argv[1])) if e["file"].startswith(sys.argv[2])]
ok = bool(entries) and all(
    "-D_FORTIFY_SOURCE=2" in e["command"] and any(f in e["command"].split() for f in ("-O1", "-O2", "-O3", "-Os"))
    for e in entries)
sys.exit(0 if ok else 1)
PY
exit "$failed"
