#!/usr/bin/env bash
# The morvath program under Wine, end to end: clips of every input format through the tool,
# each output read back by an independent reader (ffprobe for its tag, size and frame count,
# ffmpeg to decode it) and its frames compared with the byte formulas of this processor's
# level; the system splitter path; OpenDML output over several RIFF chunks; the snapshot;
# every error path with its message and exit code.
# Usage: run_tool_tests.sh WINE-RUN MORVATH.exe TOOL_FRAME_CHECK.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") checker=$(realpath "$3") work=$(realpath -m "$4")
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0 checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAILED: $*"; }

# Windows programs write to a file, never to a pipe: a wineserver that one of them starts
# inherits its standard handles and can keep a pipe open long after the program has ended.
wine() {
    "$wine_run" "$@" >"$work/wine.out" 2>&1 </dev/null
    local code=$?
    tr -d '\r' <"$work/wine.out"
    # A crash may still end with the expected exit code: its lines go to our own standard
    # error, where the test entry's fail patterns see them.
    grep -E 'wine: Unhandled|Unhandled exception: |terminate called' "$work/wine.out" >&2
    return $code
}

# run EXPECTED-EXIT MESSAGE-PATTERN DESCRIPTION -- ARGS...: the tool's exit code and, when a
# pattern is given, that its output says it.
run() {
    local expected=$1 pattern=$2 what=$3
    shift 4
    local output code
    output=$(wine "$tool" "$@")
    code=$?
    if [[ $code -ne $expected ]]; then
        fail "$what: exit $code, expected $expected; said: $output"
    elif [[ -n $pattern ]] && ! grep -qE -- "$pattern" <<<"$output"; then
        fail "$what: exit $code but the message lacks /$pattern/: $output"
    else
        pass "$what (exit $code)"
    fi
}

probe() {  # probe FILE ENTRY: one stream entry of ffprobe
    ffprobe -v error -count_frames -select_streams v:0 -show_entries "stream=$2" -of default=nw=1:nk=1 "$1"
}

# check_output IN.avi OUT.avi FORMAT W H FRAMES DEINTERLACE TAG: the independent read-back.
check_output() {
    local in=$1 out=$2 format=$3 w=$4 h=$5 frames=$6 deinterlace=$7 tag=$8 name=$9
    local got
    got=$(probe "$out" codec_tag_string)
    [[ $got == "$tag" ]] && pass "$name: ffprobe tag $got" || fail "$name: ffprobe tag '$got', expected $tag"
    got=$(probe "$out" width),$(probe "$out" height)
    [[ $got == "$w,$h" ]] && pass "$name: ffprobe size $got" || fail "$name: ffprobe size $got, expected $w,$h"
    got=$(probe "$out" nb_read_frames)
    [[ $got == "$frames" ]] && pass "$name: ffprobe counts $got frames" || fail "$name: ffprobe counts '$got' frames, expected $frames"
    local pix=yuyv422
    [[ $tag == UYVY ]] && pix=uyvy422
    if ffmpeg -nostdin -v error -y -i "$out" -f rawvideo -pix_fmt $pix "$name.out.raw" &&
        [[ $(stat -c %s "$name.out.raw") -eq $((frames * 2 * w * h)) ]]; then
        pass "$name: ffmpeg decodes every frame"
    else
        fail "$name: ffmpeg does not decode $frames frames"
    fi
    ffmpeg -nostdin -v error -y -i "$in" -map 0:v:0 -c:v copy -f rawvideo "$name.in.raw"
    local verdict
    verdict=$(wine "$checker" "$format" "$w" "$h" "$deinterlace" "$name.in.raw" "$name.out.raw")
    [[ $? -eq 0 ]] && pass "$name: $verdict" || fail "$name: $verdict"
}

W=88 H=36 N=6  # 88 = five and a half 16-pixel units: the line tails are exercised too
for format in YUY2 UYVY YV12 YVU9 Y41P; do
    run 0 "" "make a $format clip" -- --make-clip $format $W $H $N clip_$format.avi
    tag=YUY2
    [[ $format == UYVY ]] && tag=UYVY
    run 0 "6 frames of 88 x 36 '$format' -> '$tag'" "$format through the tool" -- --quiet clip_$format.avi out_$format.avi
    check_output clip_$format.avi out_$format.avi $format $W $H $N 1 $tag $format
done

# Deinterlacing off: the frames come through unchanged.
run 0 "" "YUY2 with --no-deinterlace" -- --quiet --no-deinterlace clip_YUY2.avi copy_YUY2.avi
check_output clip_YUY2.avi copy_YUY2.avi YUY2 $W $H $N 0 YUY2 copy
cmp -s copy.in.raw copy.out.raw && pass "copy: output bytes equal input bytes" || fail "copy: output differs from input"

# The system's File Source and AVI Splitter in front of the filter.
for format in YUY2 UYVY YV12; do
    tag=YUY2
    [[ $format == UYVY ]] && tag=UYVY
    run 0 "6 frames" "$format through the system splitter" -- --quiet --system-splitter clip_$format.avi sys_$format.avi
    check_output clip_$format.avi sys_$format.avi $format $W $H $N 1 $tag sys_$format
done

# An input from another writer: ffmpeg's own OpenDML file.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt yuyv422 ffmpeg_yuy2.avi
run 0 "5 frames of 64 x 48 'YUY2'" "an AVI written by ffmpeg" -- --quiet ffmpeg_yuy2.avi out_ffmpeg.avi
check_output ffmpeg_yuy2.avi out_ffmpeg.avi YUY2 64 48 5 1 YUY2 ffmpeg

# OpenDML output over several RIFF chunks (a small RIFF size stands in for 1 GiB).
run 0 "" "make a 40-frame clip" -- --make-clip YUY2 $W $H 40 long.avi
run 0 "40 frames" "output over RIFF chunks of 64 KiB" -- --quiet --riff-size 65536 long.avi riffs.avi
check_output long.avi riffs.avi YUY2 $W $H 40 1 YUY2 riffs
layout=$(python3 - riffs.avi <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
riffs, at = [], 0
while at + 12 <= len(data):
    cid, size = struct.unpack_from("<4sI", data, at)
    riffs.append((data[at + 8:at + 12].decode(), size))
    at += 8 + size + (size & 1)
indx = data.find(b"indx")
entries = struct.unpack_from("<I", data, indx + 12)[0]
print(" ".join(t for t, _ in riffs), "| super index entries:", entries,
      "| largest RIFF:", max(s + 8 for _, s in riffs), "| ix00 chunks:", data.count(b"ix00"),
      "| idx1 chunks:", data.count(b"idx1"))
PY
)
if [[ $layout =~ ^AVI\ +(AVIX\ )+\|\ super\ index\ entries:\ ([0-9]+) ]] &&
    [[ ${BASH_REMATCH[2]} -eq $(($(wc -w <<<"${layout%%|*}"))) ]] && [[ $layout =~ idx1\ chunks:\ 1$ ]]; then
    pass "riffs: $layout"
else
    fail "riffs: unexpected layout: $layout"
fi
largest=$(sed -n 's/.*largest RIFF: \([0-9]*\).*/\1/p' <<<"$layout")
[[ -n $largest && $largest -le 65536 ]] && pass "riffs: no RIFF over 65536 bytes" || fail "riffs: a RIFF of $largest bytes"

# The before/after still.
run 0 "" "snapshot of frame 2" -- --quiet --snapshot 2 still.png clip_YV12.avi snap_YV12.avi
got=$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 still.png 2>/dev/null)
[[ $got == "png,$((2 * W)),$H" ]] && pass "snapshot: a PNG of both frames side by side ($got)" || fail "snapshot: '$got'"

# A progress line only on a terminal (script gives the program one; Wine's console may draw
# spaces as cursor moves, so those are dropped before looking).
if command -v script >/dev/null; then
    timeout 60 script -qec "'$wine_run' '$tool' clip_YUY2.avi tty.avi" /dev/null </dev/null >tty.out 2>&1
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' tty.out | tr '\r' '\n' | tr -d ' ' | grep -q 'frame[0-9]*of6' &&
        pass "a progress line on a terminal" || fail "no progress line on a terminal: $(tr -d '\r' <tty.out | head -c 300)"
fi
# A progress line only on a terminal.
run 0 "" "no progress line off a terminal" -- clip_YUY2.avi plain.avi
output=$(wine "$tool" clip_YUY2.avi plain.avi)
grep -q "frame .* of" <<<"$output" && fail "a progress line went to a pipe" || pass "no progress line in a pipe"

# Errors: each with its message and exit code.
mkdir -p a_directory
head -c 5000 /dev/urandom >noise.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mjpeg mjpeg.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt yuv420p i420.avi
mkdir -p lonely && cp "$tool" lonely/
run 2 "cannot read missing.avi" "a missing input" -- missing.avi out.avi
run 2 "cannot read a_directory" "a directory as input" -- a_directory out.avi
run 3 "not an uncompressed AVI file.*RIFF" "noise as input" -- noise.avi out.avi
run 3 "not an uncompressed AVI file.*compressed \('MJPG'\)" "a compressed AVI" -- mjpeg.avi out.avi
run 4 "filter does not accept 'I420' input" "an uncompressed format the filter refuses" -- i420.avi out.avi
run 4 "filter does not accept 'UYVY' input with deinterlacing off" "UYVY with --no-deinterlace" -- --no-deinterlace clip_UYVY.avi out.avi
run 4 "AVI Splitter does not deliver 'YVU9'" "YVU9 with --system-splitter" -- --system-splitter clip_YVU9.avi out.avi
tool_saved=$tool
tool=lonely/$(basename "$tool_saved")
run 5 "cannot create the filter from .*Morvath.ax: 0x8007007E \(.+\)" "no Morvath.ax beside the program" -- --quiet clip_YUY2.avi out.avi
tool=$tool_saved
run 6 "cannot create the output file" "an output in a missing folder" -- --quiet clip_YUY2.avi no/such/folder/out.avi
run 1 "unknown or incomplete option --frobnicate" "an unknown option" -- --frobnicate clip_YUY2.avi out.avi
run 1 "Exit codes:" "a missing output argument" -- clip_YUY2.avi
run 1 "the input has 6 frames" "a snapshot past the end" -- --snapshot 6 x.png clip_YUY2.avi out.avi
run 0 "Exit codes:" "--help names the exit codes" -- --help

# Hostile inputs: damaged copies of a clip are read as far as they are sound, or refused as
# not an uncompressed AVI file; never a crash.
damage() {  # damage IN OUT WHAT: one damaged copy
    python3 - "$@" <<'PY'
import struct, sys
src, dst, what = sys.argv[1:4]
b = bytearray(open(src, "rb").read())
if what == "huge-ix00":      # a standard index claiming 2^31 entries in a chunk of 4 GiB
    at = b.find(b"ix00")
    struct.pack_into("<I", b, at + 4, 0xFFFFFFF0)
    struct.pack_into("<I", b, at + 12, 0x7FFFFFFF)
elif what == "fast-rate":    # a stream rate of 2^32 - 1 frames a second
    at = b.find(b"strh") + 8
    struct.pack_into("<II", b, at + 20, 1, 0xFFFFFFFF)
elif what == "zero-width":
    struct.pack_into("<i", b, b.find(b"strf") + 12, 0)
elif what == "empty":
    b = bytearray()
open(dst, "wb").write(b)
PY
}
for what in huge-ix00 fast-rate zero-width empty; do damage clip_YUY2.avi hostile_$what.avi $what; done
run 0 "6 frames of 88 x 36 'YUY2'" "a standard index of 2^31 entries (the legacy index is used)" -- --quiet hostile_huge-ix00.avi out.avi
run 0 "6 frames of 88 x 36 'YUY2'" "a stream rate of 2^32 - 1 frames a second" -- --quiet hostile_fast-rate.avi out.avi
run 3 "not an uncompressed AVI file.*frame size 0 x 36 is not valid" "a bitmap header of width 0" -- hostile_zero-width.avi out.avi
run 3 "not an uncompressed AVI file.*RIFF" "an empty file" -- hostile_empty.avi out.avi

echo "tool checks: $((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
