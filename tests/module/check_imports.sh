#!/usr/bin/env bash
# Every Windows binary we ship depends only on DLLs that every Windows has: the compiler's
# runtime is linked in statically, since a user's machine has no mingw runtime DLL.
# Usage: check_imports.sh OBJDUMP BINARY...
set -uo pipefail
objdump=$1
shift
allowed='^(kernel32|user32|advapi32|ole32|oleaut32|msvcrt)\.dll$'
status=0
for binary in "$@"; do
    dlls=$("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
    [[ -n $dlls ]] || { echo "FAILED: $binary: no import table read"; status=1; continue; }
    for dll in $dlls; do
        if [[ ! $dll =~ $allowed ]]; then
            echo "FAILED: $(basename "$binary") imports $dll"
            status=1
        fi
    done
    echo "$(basename "$binary"): $(echo $dlls)"
    # The module exports exactly the four entry points, undecorated.
    if [[ $binary == *.ax ]]; then
        exports=$("$objdump" -p "$binary" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[ *[0-9]+\]/ {print $NF}' | sort | tr '\n' ' ')
        if [[ $exports != "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]]; then
            echo "FAILED: $(basename "$binary") exports: $exports"
            status=1
        else
            echo "$(basename "$binary") exports: $exports"
        fi
    fi
done
exit $status
