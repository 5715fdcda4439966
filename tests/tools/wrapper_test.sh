#!/usr/bin/env bash
# The Linux side of starting a Windows program: wine-run's choice of loader from the program's
# own header (crafted headers beside the built program), its refusal of a file that is no
# program, the unrandomized address layout of the Wine process it becomes, and the project
# folder that wine-run and tools/morvath find however they are named.
# Usage: wrapper_test.sh WINE-RUN MORVATH.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") work=$(realpath -m "$3")
root=$(dirname "$(dirname "$wine_run")")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"
unset MORVATH_EXE MORVATH_WIN32_BUILD MORVATH_WIN64_BUILD


# header FILE SIZE [OFFSET MACHINE]: a file of SIZE bytes starting "MZ", its PE header's offset
# at 60 and there "PE\0\0" and the machine (both left out where OFFSET is "-"); a SIZE below the
# header's end cuts it short.
header() {
    python3 - "$@" <<'PY'
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
offset = sys.argv[3] if len(sys.argv) > 3 else "-"
b = bytearray(b"MZ" + bytes(max(size, 64) - 2))
if offset != "-":
    at, machine = int(offset), int(sys.argv[4], 16)
    b[60:64] = struct.pack("<I", at)
    pe = b"PE\0\0" + struct.pack("<H", machine)
    fits = pe[:max(0, len(b) - at)]
    b[at:at + len(fits)] = fits
open(path, "wb").write(bytes(b[:size]))
PY
}

# The loader of each header: the one of its architecture, the generic one where the machine is
# another (or missing), a refusal where there is no PE header. The header usually follows the
# DOS header at once; where it lies further on (past the first 512 bytes, or across their end)
# it is read there all the same.
wine64=/usr/lib/wine/wine64 wine32=/usr/lib/wine/wine
[[ -x $wine64 ]] || wine64=wine
[[ -x $wine32 ]] || wine32=wine
refused=refused
cases=(
    # name          size  offset machine expected
    "x86-64         4096  128    8664    $wine64"
    "i686           4096  128    014c    $wine32"
    "arm64          4096  128    aa64    wine"
    "far-header     4096  1024   8664    $wine64"
    "block-end      4096  506    8664    $wine64"
    "across-block   4096  508    8664    $wine64"
    "at-the-end     1030  1024   014c    $wine32"
    "no-machine     1026  1024   8664    wine"
    "past-the-end   600   1024   8664    $refused"
    "huge-offset    4096  4294967290 8664 $refused"
    "dos-header-only 40   -      -       $refused"
    "no-pe-header   4096  -      -       $refused"
)
for entry in "${cases[@]}"; do
    read -r name size offset machine expected <<<"$entry"
    file=$work/$name.exe
    if [[ $offset == - ]]; then header "$file" "$size"; else header "$file" "$size" "$offset" "$machine"; fi
    said=$("$wine_run" --loader "$file" 2>&1)
    code=$?
    if [[ $expected == "$refused" ]]; then
        [[ $code -eq 126 && $said == "wine-run: $file is no Windows program (no PE header): Wine cannot start it" ]] &&
            pass "loader of $name: refused" || fail "loader of $name: exit $code, said '$said' (expected the refusal)"
    else
        [[ $code -eq 0 && $said == "$expected" ]] && pass "loader of $name: $said" ||
            fail "loader of $name: exit $code, said '$said', expected $expected"
    fi
done
printf 'MZ' >not_a_program.txt
said=$("$wine_run" --loader "$work/not_a_program.txt" 2>&1)
[[ $said == wine ]] && pass "a name without .exe goes to the generic loader unread" || fail "a name without .exe: said '$said'"

# The built program, its machine read here on its own.
machine=$(python3 -c 'import struct, sys
b = open(sys.argv[1], "rb").read(4096)
at = struct.unpack_from("<I", b, 60)[0]
print("%04x" % struct.unpack_from("<H", b, at + 4)[0])' "$tool")
expected=wine
[[ $machine == 8664 ]] && expected=$wine64
[[ $machine == 014c ]] && expected=$wine32
said=$("$wine_run" --loader "$tool" 2>&1)
[[ $said == "$expected" ]] && pass "loader of the built program (machine $machine): $said" ||
    fail "loader of the built program (machine $machine): '$said', expected $expected"

# The Wine process that wine-run becomes (the same process id: every step execs the next)
# runs with the layout unrandomized where the system lets a process ask for it, and starts
# all the same where it does not. The program (Wine's cmd, which the prefix holds as a 64-bit
# program) waits for a line on its input, read from a FIFO that this test holds open.
"$wine_run" cmd /c exit 0 </dev/null >/dev/null 2>&1  # the prefix, made on first use
cmd_exe=$("$wine_run" --prefix)/drive_c/windows/system32/cmd.exe
mkfifo gate
"$wine_run" "$cmd_exe" /c "set /p line=" <gate >cmd.out 2>&1 &
program=$!
exec 3>gate
for ((i = 0; i < 500; i++)); do
    [[ $(readlink "/proc/$program/exe" 2>/dev/null) == */wine64* ]] && break
    sleep 0.02
done
personality=$(cat "/proc/$program/personality" 2>/dev/null)
echo line >&3
exec 3>&-
wait $program
code=$?
if ((i == 500)); then
    fail "the Wine process never started (last seen as $(readlink "/proc/$program/exe" 2>/dev/null))"
elif setarch -R true 2>/dev/null; then
    (( (16#${personality:-0} & 16#0040000) != 0 && code == 0 )) &&
        pass "the program runs with the layout unrandomized (personality $personality)" ||
        fail "the program's personality is ${personality:-unknown}, exit $code: the layout was left randomized"
else
    ((code == 0)) && pass "this system refuses the unrandomized layout: the program runs as it is" ||
        fail "this system refuses the unrandomized layout, and the program did not run (exit $code)"
fi

# The project folder, from each way of naming the wrappers: as the project's scripts do, by a
# relative path, through "." and ".." and "//", and through a link to the project's folder
# (whose own name then stands, as cd leaves it).
ln -s "$root" project
expect_prefix=$root/build/wineprefix64
expect_which=$(cd "$root" && bash tools/morvath --which 2>&1)
for form in "$root/scripts/wine-run" "$root/scripts/../scripts/wine-run" "$root//scripts/wine-run" \
            "$root/./scripts/wine-run" "relative" "$work/project/scripts/wine-run"; do
    if [[ $form == relative ]]; then
        got=$(cd "$root/scripts" && env -u MORVATH_WINEPREFIX ./wine-run --prefix 2>&1)
        got_which=$(cd "$root" && env -u MORVATH_WINEPREFIX tools/morvath --which 2>&1)
    else
        got=$(env -u MORVATH_WINEPREFIX "$form" --prefix 2>&1)
        got_which=$(env -u MORVATH_WINEPREFIX "${form%/scripts/wine-run}/tools/morvath" --which 2>&1)
    fi
    want_prefix=$expect_prefix want_which=$expect_which
    if [[ $form == $work/project/* ]]; then
        want_prefix=$work/project/build/wineprefix64
        want_which=${expect_which//$root/$work/project}
    fi
    [[ $got == "$want_prefix" ]] && pass "wine-run named as $form: prefix $got" ||
        fail "wine-run named as $form: prefix '$got', expected $want_prefix"
    [[ $got_which == "$want_which" ]] && pass "tools/morvath named like it: $got_which" ||
        fail "tools/morvath named like $form: '$got_which', expected '$want_which'"
done

rm -f project  # nothing that walks the build folder meets the project again through it

finish "wrapper checks"
