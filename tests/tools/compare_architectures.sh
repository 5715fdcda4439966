#!/usr/bin/env bash
# The 32-bit and the 64-bit morvath program, each with its own Morvath.ax, run through the
# tools/morvath wrapper on the same inputs: the wrapper picks the 64-bit program by default
# and the 32-bit one with --32, both report the same processor level, and their output files
# (and snapshot stills) are byte-identical for every input format, through our AVI source and
# through the system's splitter, deinterlacing and copying.
# Usage: compare_architectures.sh WRAPPER WIN32-BUILD WIN64-BUILD WORK-DIR
set -uo pipefail
wrapper=$(realpath "$1") build32=$(realpath -m "$2") build64=$(realpath -m "$3") work=$(realpath -m "$4")
export MORVATH_WIN32_BUILD=$build32 MORVATH_WIN64_BUILD=$build64
for build in "$build32" "$build64"; do
    if [[ ! -f $build/bin/morvath.exe || ! -f $build/bin/Morvath.ax ]]; then
        echo "FAILED: $build/bin holds no morvath.exe and Morvath.ax: build both presets (win32, win64) first"
        exit 1
    fi
done
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"

# Windows programs write to a file, never to a pipe (a wineserver they start keeps it open).
morvath() {
    "$wrapper" "$@" >"$work/wine.out" 2>&1 </dev/null
    local code=$?
    tr -d '\r' <"$work/wine.out"
    grep -E 'wine: Unhandled|Unhandled exception: |terminate called' "$work/wine.out" >&2
    return $code
}

[[ $("$wrapper" --which) == "$build64/bin/morvath.exe" ]] && pass "the wrapper runs the 64-bit program by default" ||
    fail "the wrapper runs $("$wrapper" --which) by default"
[[ $("$wrapper" --32 --which) == "$build32/bin/morvath.exe" ]] && pass "--32 runs the 32-bit program" ||
    fail "--32 runs $("$wrapper" --32 --which)"
[[ $(MORVATH_WIN64_BUILD=$work/none "$wrapper" --which) == "$build32/bin/morvath.exe" ]] &&
    pass "without a 64-bit module the wrapper runs the 32-bit program" || fail "without a 64-bit module the wrapper does not fall back"

level64=$(morvath --cpu-level) level32=$(morvath --32 --cpu-level)
[[ -n $level64 && $level64 == "$level32" ]] && pass "both report processor level $level64" ||
    fail "the 64-bit program reports level '$level64', the 32-bit one '$level32'"

# same NAME ARGS...: both programs on the same arguments (OUT and OUT.png stand for each one's
# own output file and still); their exit codes and output bytes must match.
same() {
    local name=$1
    shift
    local bits code files=()
    for bits in 32 64; do
        local args=("${@//OUT/$name.$bits}")
        morvath --$bits --quiet "${args[@]}" >/dev/null
        code=$?
        [[ $code -eq 0 ]] || { fail "$name: the $bits-bit program exits $code"; return; }
    done
    for out in "$name".32*; do
        if cmp -s "$out" "${out/.32/.64}"; then
            pass "$name: $(basename "${out/.32/}") byte-identical ($(stat -c %s "$out") bytes)"
        else
            fail "$name: ${out} and ${out/.32/.64} differ: $(cmp "$out" "${out/.32/.64}" | head -1)"
        fi
    done
}

W=88 H=36 N=5  # 88: the 16-pixel units leave a tail on every line
for format in YUY2 UYVY YV12 YVU9 Y41P; do
    morvath --make-clip $format $W $H $N clip_$format.avi >/dev/null || fail "make a $format clip"
    same "$format" clip_$format.avi OUT.avi
done
same "YUY2 copied" --no-deinterlace clip_YUY2.avi OUT.avi
same "YUY2 with a still" --snapshot 2 OUT.png clip_YUY2.avi OUT.avi
morvath --make-clip YV12 720 480 3 clip_sd.avi >/dev/null || fail "make a 720 x 480 clip"
for format in YUY2 YV12; do
    same "$format through the system splitter" --system-splitter clip_$format.avi OUT.avi
done
same "720 x 480 YV12 through the system splitter" --system-splitter clip_sd.avi OUT.avi

finish "architecture comparison"
