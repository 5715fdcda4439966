#!/usr/bin/env bash
# Morvath.ax registered and used in a Wine prefix of its own, a copy of the project's ready
# 64-bit prefix: regsvr32 of this build's module, which writes the registry view of its own
# architecture only (the 64-bit view, or the 32-bit one under Wow6432Node), the registry as
# the prefix's files hold it once wineserver has written them, the gtest cases of
# module_tests.exe (class object, counting, registry, filter mapper, activation in a graph,
# the platform's filters around the co-created filter) and the plain C client. With the
# other architecture's module beside it: both registered at once, each unregistering only its
# own; and install.cmd / uninstall.cmd handling both.
# Usage: run_module_tests.sh WINE-RUN MODULE.ax MODULE-TESTS.exe C-CLIENT.exe PREFIX READY-PREFIX
#                            ARCH(32|64) OTHER-MODULE.ax
# An OTHER-MODULE that is not built is skipped with a note, unless MORVATH_REQUIRE_BOTH=1
# (scripts/test builds both first and sets it).
set -uo pipefail
wine_run=$1 module=$2 tests=$3 client=$4 prefix=$5 arch=$6 other=${7:-}
ready=$(env -u MORVATH_WINEPREFIX "$wine_run" --prefix)

# The two architectures' module tests register the same two modules and run the same install
# scripts, each in a prefix of its own; with the runs side by side they take turns all the
# same (a 64-bit install.cmd once failed to start regsvr32 while the other ran).
exec 8>"$(dirname "$ready")/module-tests.lock"
flock 8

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
"$wine_run" --copy-prefix "$ready" "$prefix" || { echo "cannot copy the prefix"; exit 1; }
export MORVATH_WINEPREFIX=$prefix

clsid='{a08a121b-a6b5-4a33-a078-5e188a002f49}'
regfile=$prefix/system.reg
# The registry as the files hold it: no program of the prefix runs here, and a server asked to
# end writes its registry files before it exits. (Waiting for it to end by itself with -w
# costs its persistence time and the shutdown of the system processes, 7 s a time.)
flush_registry() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
# The keys of one registry view (64 or 32) as system.reg names them.
classes() { [[ $1 == 64 ]] && printf 'Software\\\\Classes' || printf 'Software\\\\Classes\\\\Wow6432Node'; }
class_key_in_reg_file() { grep -qiF "[$(classes "$1")\\\\CLSID\\\\$clsid]" "$regfile"; }
server_key_in_reg_file() {
    local key="[$(classes "$1")\\\\CLSID\\\\$clsid\\\\InprocServer32]"
    grep -qiF "$key" "$regfile" && grep -A4 -iF "$key" "$regfile" | grep -q '"ThreadingModel"="Both"'
}
# The server of a view names the module file ($2, by its file name and folder).
server_is() {
    local key="[$(classes "$1")\\\\CLSID\\\\$clsid\\\\InprocServer32]"
    local folder
    folder=$(basename "$(dirname "$(dirname "$2")")")  # win32 or win64
    grep -A4 -iF "$key" "$regfile" | grep '^@=' | grep -qiF "\\\\$folder\\\\bin\\\\Morvath.ax"
}
mapper_entry_in_reg_file() { grep -qiF "[$(classes "$1")\\\\CLSID\\\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\\\Instance\\\\$clsid]" "$regfile"; }
class_gone() { ! grep -qiF "[$(classes "$1")\\\\CLSID\\\\$clsid" "$regfile"; }
page_clsid='{94beb843-3482-497b-9075-159e1be5c74c}'
page_gone() { ! grep -qiF "[$(classes "$1")\\\\CLSID\\\\$page_clsid" "$regfile"; }
mapper_gone() { ! mapper_entry_in_reg_file "$1"; }
view_registered() { class_key_in_reg_file "$1" && server_key_in_reg_file "$1" && mapper_entry_in_reg_file "$1"; }
view_clear() { class_gone "$1" && mapper_gone "$1"; }
both_registered() { view_registered 64 && view_registered 32; }
both_clear() { view_clear 64 && view_clear 32; }
register_both() { "$wine_run" regsvr32 /s "$module" && "$wine_run" regsvr32 /s "$other"; }
servers_are_their_own() { server_is $own "$module" && server_is $theirs "$other"; }

own=$arch
theirs=$([[ $arch == 64 ]] && echo 32 || echo 64)

check "regsvr32 /s Morvath.ax ($own-bit) succeeds" "$wine_run" regsvr32 /s "$module"
flush_registry
check "the $own-bit view holds the class key" class_key_in_reg_file $own
check "the $own-bit view holds InprocServer32 with ThreadingModel Both" server_key_in_reg_file $own
check "the $own-bit view's server is this module" server_is $own "$module"
check "the $own-bit view holds the filter's category entry" mapper_entry_in_reg_file $own
check "the $theirs-bit view is untouched" view_clear $theirs
check "the $own-bit view holds the property page's class with its server" \
    grep -qiF "[$(classes $own)\\\\CLSID\\\\$page_clsid\\\\InprocServer32]" "$regfile"

check "module_tests.exe passes" env MORVATH_REGISTERED_BY_REGSVR32=1 "$wine_run" "$tests"
check "the plain C client creates, switches and releases the filter" "$wine_run" "$client"

check "regsvr32 /u /s Morvath.ax succeeds" "$wine_run" regsvr32 /u /s "$module"
flush_registry
check "the class key and its subkeys are gone from the $own-bit view" class_gone $own
check "the category entry is gone from the $own-bit view" mapper_gone $own
check "the property page's class key is gone from the $own-bit view" page_gone $own
check "regsvr32 /u /s succeeds when nothing is registered" "$wine_run" regsvr32 /u /s "$module"

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

if [[ -n $other && -f $other ]]; then
    # Both modules at once, one per view; each regsvr32 /u removes its own view only.
    check "regsvr32 of both modules succeeds" register_both
    flush_registry
    check "both views hold the whole registration" both_registered
    check "each view's server is its own architecture's module" servers_are_their_own
    check "the C client co-creates the filter while both are registered" "$wine_run" "$client"
    check "regsvr32 /u of this module succeeds" "$wine_run" regsvr32 /u /s "$module"
    flush_registry
    check "its view is clear" view_clear $own
    check "the $theirs-bit registration stays whole" view_registered $theirs
    check "the $theirs-bit server is still the other module" server_is $theirs "$other"
    check "regsvr32 /u of the other module succeeds" "$wine_run" regsvr32 /u /s "$other"
    flush_registry
    check "both views are clear" both_clear

    # The scripts for Windows users: on a 64-bit system both modules, each in its own view.
    check "install.cmd registers the filter" "$wine_run" cmd /c "$(winpath "$scripts/install.cmd")"
    flush_registry
    check "after install.cmd both views hold the registration" both_registered
    check "uninstall.cmd removes the registration" "$wine_run" cmd /c "$(winpath "$scripts/uninstall.cmd")"
    flush_registry
    check "after uninstall.cmd both views are clear" both_clear
elif [[ ${MORVATH_REQUIRE_BOTH:-0} == 1 ]]; then
    check "the other architecture's module is built ($other)" false
else
    echo "skipped: both modules at once and install.cmd: the other architecture's module is not built ($other)"
fi

# On a 32-bit system (a 32-bit prefix, no WoW64) install.cmd registers the 32-bit module alone.
if [[ $arch == 32 ]]; then
    ready32=$(dirname "$ready")/wineprefix32 prefix32=$prefix-32bit-system
    if [[ ! -f $ready32/system.reg ]]; then
        MORVATH_WINEARCH=win32 MORVATH_WINEPREFIX=$ready32 "$wine_run" cmd /c exit 0 >/dev/null 2>&1
    fi
    WINEPREFIX=$ready32 wineserver -w 2>/dev/null || true
    rm -rf "$prefix32"
    "$wine_run" --copy-prefix "$ready32" "$prefix32"
    run32() { MORVATH_WINEARCH=win32 MORVATH_WINEPREFIX=$prefix32 "$wine_run" "$@" >"$prefix32.out" 2>&1 </dev/null; local code=$?; tr -d '\r' <"$prefix32.out"; return $code; }
    regfile=$prefix32/system.reg
    flush_registry() { WINEPREFIX=$prefix32 wineserver -k 2>/dev/null || true; }
    said_32_bit_only() { grep -q 'registered the 32-bit' <<<"$said" && ! grep -q '64-bit' <<<"$said"; }
    system_registered() { view_registered 64 && server_is 64 "$module"; }
    said=$(run32 cmd /c "$(winpath "$scripts/install.cmd")")
    check "install.cmd on a 32-bit system succeeds" test $? -eq 0
    flush_registry
    check "it registers the 32-bit module alone" said_32_bit_only
    # A 32-bit system's classes are its only view, the one 64-bit Windows names 64.
    check "the system's view holds the registration, its server the 32-bit module" system_registered
    run32 cmd /c "$(winpath "$scripts/uninstall.cmd")" >/dev/null
    check "uninstall.cmd on a 32-bit system succeeds" test $? -eq 0
    flush_registry
    check "after uninstall.cmd the registration is gone" view_clear 64
    WINEPREFIX=$prefix32 wineserver -k 2>/dev/null
    rm -rf "$prefix32" "$prefix32.out"
fi

WINEPREFIX=$prefix wineserver -k 2>/dev/null
rm -rf "$prefix"
echo "module checks: $failures failed"
[[ $failures -eq 0 ]]
