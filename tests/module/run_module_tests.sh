#!/usr/bin/env bash
# Morvath.ax registered and used in a Wine prefix of its own, a copy of the project's ready
# prefix: regsvr32, the registry as the prefix's files hold it once wineserver has written
# them, the gtest cases of module_tests.exe (class object, counting, registry, filter mapper,
# activation in a graph) and the plain C client.
# Usage: run_module_tests.sh WINE-RUN MODULE.ax MODULE-TESTS.exe C-CLIENT.exe PREFIX READY-PREFIX
set -uo pipefail
wine_run=$1 module=$2 tests=$3 client=$4 prefix=$5 ready=$6

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# The ready prefix is made on first use of the wrapper.
if [[ ! -f $ready/system.reg ]]; then
    env -u MORVATH_WINEPREFIX MORVATH_WINEPREFIX="$ready" "$wine_run" cmd /c exit 0 >/dev/null 2>&1
fi
WINEPREFIX=$prefix wineserver -k 2>/dev/null
rm -rf "$prefix"
# The ready prefix's server writes its registry files when it exits: let it finish first, so
# the copy does not catch a file being replaced.
WINEPREFIX=$ready wineserver -w 2>/dev/null || true
cp -a "$ready" "$prefix" || { echo "cannot copy the prefix"; exit 1; }
rm -f "$prefix/.update-timestamp.lock"
export MORVATH_WINEPREFIX=$prefix

clsid='{a08a121b-a6b5-4a33-a078-5e188a002f49}'
regfile=$prefix/system.reg
flush_registry() { WINEPREFIX=$prefix wineserver -w; }
class_key_in_reg_file() { grep -qiF "[Software\\\\Classes\\\\CLSID\\\\$clsid]" "$regfile"; }
server_key_in_reg_file() {
    grep -qiF "[Software\\\\Classes\\\\CLSID\\\\$clsid\\\\InprocServer32]" "$regfile" &&
        grep -A4 -iF "[Software\\\\Classes\\\\CLSID\\\\$clsid\\\\InprocServer32]" "$regfile" | grep -q '"ThreadingModel"="Both"'
}
mapper_entry_in_reg_file() { grep -qiF "Instance\\\\$clsid]" "$regfile"; }

check "regsvr32 /s Morvath.ax succeeds" "$wine_run" regsvr32 /s "$module"
flush_registry
check "the prefix's registry file holds the class key" class_key_in_reg_file
check "the prefix's registry file holds InprocServer32 with ThreadingModel Both" server_key_in_reg_file
check "the prefix's registry file holds the filter's category entry" mapper_entry_in_reg_file
page_clsid='{94beb843-3482-497b-9075-159e1be5c74c}'
check "the prefix's registry file holds the property page's class with its server" \
    grep -qiF "[Software\\\\Classes\\\\CLSID\\\\$page_clsid\\\\InprocServer32]" "$regfile"

check "module_tests.exe passes" env MORVATH_REGISTERED_BY_REGSVR32=1 "$wine_run" "$tests"
check "the plain C client creates, switches and releases the filter" "$wine_run" "$client"

check "regsvr32 /u /s Morvath.ax succeeds" "$wine_run" regsvr32 /u /s "$module"
flush_registry
check "the class key and its subkeys are gone from the registry file" bash -c "! grep -qiF 'CLSID\\\\$clsid' '$regfile'"
check "the category entry is gone from the registry file" bash -c "! grep -qiF 'Instance\\\\$clsid]' '$regfile'"
check "the property page's class key is gone from the registry file" bash -c "! grep -qiF 'CLSID\\\\$page_clsid' '$regfile'"
check "regsvr32 /u /s succeeds when nothing is registered" "$wine_run" regsvr32 /u /s "$module"

# The scripts for Windows users wrap the same registration.
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
check "install.cmd registers the filter" "$wine_run" cmd /c "$(winpath "$scripts/install.cmd")"
flush_registry
check "after install.cmd the registry file holds the class key" class_key_in_reg_file
check "uninstall.cmd removes the registration" "$wine_run" cmd /c "$(winpath "$scripts/uninstall.cmd")"
flush_registry
check "after uninstall.cmd the class key is gone" bash -c "! grep -qiF 'CLSID\\\\$clsid' '$regfile'"

WINEPREFIX=$prefix wineserver -k 2>/dev/null
rm -rf "$prefix"
echo "module checks: $failures failed"
[[ $failures -eq 0 ]]
