#!/usr/bin/env bash
# Checks that a Windows executable is a self-contained 32-bit console program:
# PE32 for i386, console subsystem, and only system DLLs imported.
#
# usage: check_imports.sh OBJDUMP EXECUTABLE
set -euo pipefail

objdump=$1 program=$2
headers=$("$objdump" -p "$program")
failed=0

grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image" >&2; failed=1; }
grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || { echo "not a console program" >&2; failed=1; }

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
echo "imports:" $imports
for dll in $imports; do
    case $dll in
    # advapi32.dll gives the stack protector its random canary.
    kernel32.dll | msvcrt.dll | advapi32.dll) ;;
    *)
        echo "imports a DLL that Windows does not ship: $dll" >&2
        failed=1
        ;;
    esac
done
[[ -n $imports ]] || { echo "no imports found" >&2; failed=1; }
exit "$failed"
