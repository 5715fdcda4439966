#!/usr/bin/env bash
# The morvath program under Wine, end to end: clips of every input format through the tool,
# each output read back by an independent reader (ffprobe for its tag, size and frame count,
# ffmpeg to decode it) and its frames compared with the byte formulas of this processor's
# level; the system splitter path; OpenDML output over several RIFF chunks; the snapshot;
# every error path with its message and exit code; row order against ffmpeg's decoding;
# interrupts by real signals; what --help and the README list.
# Usage: run_tool_tests.sh WINE-RUN MORVATH.exe TOOL_FRAME_CHECK.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") checker=$(realpath "$3") work=$(realpath -m "$4")
root=$(dirname "$(dirname "$wine_run")")
umount "$work/small_disk" 2>/dev/null  # left mounted by a run that was stopped half way
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"

# Windows programs write to a file, never to a pipe: a wineserver that one of them starts
# inherits its standard handles and can keep a pipe open long after the program has ended.
wine() {
    "$wine_run" "$@" >"$work/wine.out" 2>&1 </dev/null
    local code=$?
    # Wine's parser, failing to read a file, leaves GStreamer's complaints (and a blank line
    # after each) on the process's standard error: not the program's lines.
    tr -d '\r' <"$work/wine.out" | grep -v -e '^([a-z0-9]*:[0-9]*): GStreamer-CRITICAL' -e '^$'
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
    elif ! one_line_error "$code" "$output"; then
        fail "$what: the error is not one 'morvath:' line (then the hint, after a command-line error only): $output"
    else
        pass "$what (exit $code)"
    fi
}

# An error is one line starting "morvath: " (notes before it start so too), followed by
# "see morvath --help" exactly when the command line was wrong (exit 1).
one_line_error() {
    local code=$1 output=$2
    [[ $code -eq 0 ]] && return 0
    if [[ $code -eq 1 ]]; then
        [[ $(tail -n 1 <<<"$output") == "see morvath --help" ]] || return 1
        output=$(head -n -1 <<<"$output")
    fi
    [[ -n $output ]] && ! grep -qv '^morvath: ' <<<"$output"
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
    run 0 "6 frames of 88 x 36 '$format' -> '$tag'" "$format through the tool" -- --quiet --mode blend clip_$format.avi out_$format.avi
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
    run 0 "6 frames" "$format through the system splitter" -- --quiet --mode blend --system-splitter clip_$format.avi sys_$format.avi
    check_output clip_$format.avi sys_$format.avi $format $W $H $N 1 $tag sys_$format
done

# An input from another writer: ffmpeg's own OpenDML file.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v rawvideo -pix_fmt yuyv422 ffmpeg_yuy2.avi
run 0 "5 frames of 64 x 48 'YUY2'" "an AVI written by ffmpeg" -- --quiet --mode blend ffmpeg_yuy2.avi out_ffmpeg.avi
check_output ffmpeg_yuy2.avi out_ffmpeg.avi YUY2 64 48 5 1 YUY2 ffmpeg

# OpenDML output over several RIFF chunks (a small RIFF size stands in for 1 GiB).
run 0 "" "make a 40-frame clip" -- --make-clip YUY2 $W $H 40 long.avi
run 0 "40 frames" "output over RIFF chunks of 64 KiB" -- --quiet --mode blend --riff-size 65536 long.avi riffs.avi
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

# An existing output is overwritten in place and cut where the new file ends: over a longer
# file of other bytes (and over a shorter one) with -y, the bytes of a fresh output, one RIFF
# or several.
for riffs in "" "--riff-size 65536"; do
    head -c $(($(stat -c %s riffs.avi) * 3)) /dev/urandom >over_long.avi
    head -c 1000 /dev/urandom >over_short.avi
    run 0 "40 frames" "over a longer existing output${riffs:+ ($riffs)}" -- --quiet -y --mode blend $riffs long.avi over_long.avi
    run 0 "40 frames" "over a shorter existing output${riffs:+ ($riffs)}" -- --quiet -y --mode blend $riffs long.avi over_short.avi
    run 0 "40 frames" "a fresh output${riffs:+ ($riffs)}" -- --quiet --mode blend $riffs long.avi over_fresh.avi
    cmp -s over_fresh.avi over_long.avi && cmp -s over_fresh.avi over_short.avi &&
        pass "an existing output ends with the new bytes${riffs:+ ($riffs)}" ||
        fail "an existing output overwritten with -y differs from a fresh one${riffs:+ ($riffs)}"
    rm -f over_long.avi over_short.avi over_fresh.avi
done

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
output=$(wine "$tool" -y clip_YUY2.avi plain.avi)
grep -q "frame .* of" <<<"$output" && fail "a progress line went to a pipe" || pass "no progress line in a pipe"
# Progress goes to standard error only: with just standard output on a terminal, none.
if command -v script >/dev/null; then
    timeout 60 script -qec "'$wine_run' '$tool' -y clip_YUY2.avi tty.avi 2>tty.err" /dev/null </dev/null >tty.out 2>&1
    ! grep -q 'frame' tty.err && ! tr -d ' ' <tty.out | grep -q 'frame[0-9]*of6' &&
        pass "no progress line when only standard output is a terminal" || fail "progress with stderr off a terminal"
fi

# "I420" (ffmpeg's yuv420p) and "NV12" go to the filter as what they are: ffmpeg makes both
# from the "YV12" clip (the same picture in the other layouts), and the tool's outputs of all
# three are the same frames. The I420 output also matches the formulas for the same frames
# laid out as "YV12".
ffmpeg -nostdin -v error -y -i clip_YV12.avi -c:v rawvideo -pix_fmt yuv420p i420.avi
ffmpeg -nostdin -v error -y -i clip_YV12.avi -c:v rawvideo -pix_fmt nv12 nv12_clip.avi
[[ $(probe i420.avi codec_tag_string) == I420 ]] && pass "ffmpeg wrote an I420 clip" || fail "ffmpeg's yuv420p clip is not tagged I420"
[[ $(probe nv12_clip.avi codec_tag_string) == NV12 ]] && pass "ffmpeg wrote an NV12 clip" || fail "ffmpeg's nv12 clip is not tagged NV12"
run 0 "6 frames of 88 x 36 'I420' -> 'YUY2'" "I420 through the tool" -- --quiet --mode blend i420.avi out_I420.avi
run 0 "6 frames of 88 x 36 'NV12' -> 'YUY2'" "NV12 through the tool" -- --quiet --mode blend nv12_clip.avi out_NV12.avi
run 0 "6 frames" "I420 through the system splitter" -- --quiet --mode blend --system-splitter i420.avi sys_I420.avi
for name in I420 NV12; do
    for out in out_$name.avi sys_$name.avi; do
        [[ -f $out ]] || continue
        ffmpeg -nostdin -v error -y -i $out -f rawvideo -pix_fmt yuyv422 $out.raw
        ffmpeg -nostdin -v error -y -i out_YV12.avi -f rawvideo -pix_fmt yuyv422 out_YV12.avi.raw
        cmp -s out_YV12.avi.raw $out.raw && pass "$out: the frames of the YV12 clip's output" ||
            fail "$out: its frames differ from the YV12 clip's output"
    done
done
ffmpeg -nostdin -v error -y -i i420.avi -map 0:v:0 -c:v copy -f rawvideo i420.in.raw
swap_chroma() {  # swap_chroma IN.raw OUT.raw W H SUBSAMPLING(2|4): U, V planes -> V, U
    python3 - "$@" <<'PY'
import sys
src, dst, w, h, s = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
data, luma, chroma = open(src, "rb").read(), w * h, ((w + s - 1) // s) * ((h + s - 1) // s)
frame, out = luma + 2 * chroma, bytearray()
for at in range(0, len(data), frame):
    f = data[at:at + frame]
    out += f[:luma] + f[luma + chroma:] + f[luma:luma + chroma]
open(dst, "wb").write(out)
PY
}
swap_chroma i420.in.raw I420.in.raw $W $H 2
ffmpeg -nostdin -v error -y -i out_I420.avi -f rawvideo -pix_fmt yuyv422 I420.out.raw
verdict=$(wine "$checker" YV12 $W $H 1 I420.in.raw I420.out.raw)
[[ $? -eq 0 ]] && pass "I420: $verdict" || fail "I420: $verdict"

# "YUV9" (ffmpeg's yuv410p) goes to the filter as "YVU9" with its chroma planes exchanged.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=$W"x"$H:rate=30 -frames:v $N -c:v rawvideo -pix_fmt yuv410p yuv9.avi
run 0 "6 frames of 88 x 36 'YUV9' -> 'YUY2'" "YUV9 through the tool" -- --quiet --mode blend yuv9.avi out_YUV9.avi
ffmpeg -nostdin -v error -y -i yuv9.avi -map 0:v:0 -c:v copy -f rawvideo yuv9.in.raw
swap_chroma yuv9.in.raw YUV9.in.raw $W $H 4
ffmpeg -nostdin -v error -y -i out_YUV9.avi -f rawvideo -pix_fmt yuyv422 YUV9.out.raw
verdict=$(wine "$checker" YVU9 $W $H 1 YUV9.in.raw YUV9.out.raw)
[[ $? -eq 0 ]] && pass "YUV9: $verdict" || fail "YUV9: $verdict"

# A "YUY2" stream copied from another container carries a bit count of 24: taken, with a note,
# because every frame chunk holds exactly one "YUY2" frame; with a header two lines shorter
# the chunks hold more than a frame, and the contradiction is refused.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 4 -c:v rawvideo -pix_fmt yuyv422 copied.mkv
ffmpeg -nostdin -v error -y -i copied.mkv -c:v copy copied.avi
strf_bits() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print(struct.unpack_from("<H", d, d.find(b"strf") + 22)[0])' "$1"; }
bits=$(strf_bits copied.avi)
[[ $bits == 24 ]] && pass "ffmpeg's stream copy states a bit count of 24" || fail "the stream copy states a bit count of $bits"
run 0 "bit count of 24 contradicts 'YUY2'.*read as 'YUY2'" "a stream-copied YUY2 file" -- --quiet --mode blend copied.avi out_copied.avi
check_output copied.avi out_copied.avi YUY2 64 48 4 1 YUY2 copied
python3 -c 'import sys; d=bytearray(open(sys.argv[1],"rb").read()); d[d.find(b"strf") + 16] = 46; open(sys.argv[2],"wb").write(d)' copied.avi copied46.avi
run 3 "bit count of 24 contradicts 'YUY2'" "a bit count that the chunks do not bear out" -- --quiet copied46.avi unmade.avi

# Row order: a clip made in each format decodes (by ffmpeg) to the same luma as the "YUY2"
# clip of the same scene, so "Y41P" is stored bottom-up as ffmpeg reads it.
ffmpeg -nostdin -v error -y -i clip_YUY2.avi -f rawvideo -pix_fmt gray clip_YUY2.gray
for format in UYVY YV12 YVU9 Y41P; do
    ffmpeg -nostdin -v error -y -i clip_$format.avi -f rawvideo -pix_fmt gray clip_$format.gray
    cmp -s clip_YUY2.gray clip_$format.gray && pass "$format clip: ffmpeg shows the YUY2 clip's picture" ||
        fail "$format clip: ffmpeg's decoding differs from the YUY2 clip (row order?)"
done
# The snapshot's "before" half against ffmpeg's decoding of the same frame, and against that
# decoding upside down: the first must be far closer.
psnr() {  # psnr A.png B.png: the average PSNR in dB
    ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | sed 's/inf/99/'
}
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=$W"x"$H:rate=30 -frames:v 4 -c:v y41p y41p_ffmpeg.avi
for clip in y41p_ffmpeg i420 nv12_clip clip_Y41P; do
    run 0 "" "snapshot of $clip" -- --quiet --snapshot 2 snap_$clip.png $clip.avi snapout_$clip.avi
    ffmpeg -nostdin -v error -y -i snap_$clip.png -vf crop=$W:$H:0:0 before_$clip.png
    ffmpeg -nostdin -v error -y -i $clip.avi -vf "select=eq(n\,2)" -frames:v 1 ffmpeg_$clip.png
    ffmpeg -nostdin -v error -y -i ffmpeg_$clip.png -vf vflip ffmpeg_flipped_$clip.png
    upright=$(psnr before_$clip.png ffmpeg_$clip.png) flipped=$(psnr before_$clip.png ffmpeg_flipped_$clip.png)
    if awk -v a="$upright" -v b="$flipped" 'BEGIN { exit !(a > 24 && a > b + 6) }'; then
        pass "snapshot of $clip: like ffmpeg's frame ($upright dB; upside down $flipped dB)"
    else
        fail "snapshot of $clip: $upright dB from ffmpeg's frame, $flipped dB from it upside down"
    fi
done

# The output states the input's exact frame rate.
strh_rate() {  # strh_rate FILE: dwRate/dwScale of the first stream
    python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
at = d.find(b"strh") + 8
scale, rate = struct.unpack_from("<II", d, at + 20)
print(f"{rate}/{scale}")
PY
}
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 3 -c:v rawvideo -pix_fmt yuyv422 rate30.avi
run 0 "" "a 30/1 input" -- --quiet rate30.avi out_rate30.avi
for pair in "rate30 out_rate30" "clip_YUY2 out_YUY2" "ffmpeg_yuy2 out_ffmpeg"; do
    set -- $pair
    [[ $(strh_rate $2.avi) == "$(strh_rate $1.avi)" ]] && pass "$2: the input's rate $(strh_rate $1.avi)" ||
        fail "$2: rate $(strh_rate $2.avi), the input's $(strh_rate $1.avi)"
done

# Inputs cut short: converted as far as they go, or refused when no frame is left; audio.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 30 -c:v rawvideo -pix_fmt yuyv422 whole.avi
head -c $(($(stat -c %s whole.avi) / 2)) whole.avi >half.avi
run 0 "input ends after frame 1[0-9] of 30 \(file truncated\)" "an ffmpeg file cut in half" -- --quiet half.avi out_half.avi
said=$(sed -n 's/.*after frame \([0-9]*\) of.*/\1/p' <<<"$(wine "$tool" --quiet -y half.avi out_half.avi)")
[[ -n $said && $(probe out_half.avi nb_read_frames) == "$said" ]] && pass "half: ffprobe counts the $said frames said" ||
    fail "half: ffprobe counts $(probe out_half.avi nb_read_frames), the tool said '$said'"
python3 - whole.avi headers.avi <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(d[:d.find(b"movi") + 4 + 8 + 100])  # a few bytes of the first frame
PY
run 2 "input ends before its first frame of 30 \(file truncated\)" "a file cut inside its first frame" -- --quiet headers.avi out_headers.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 \
    -t 0.2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le with_audio.avi
run 0 "audio is not copied" "an input with audio" -- --quiet with_audio.avi out_audio.avi
# Video that is not stream 0: ffmpeg maps the audio first, so the frames are '01dc' chunks.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 \
    -t 0.2 -map 1:a -map 0:v -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le audio_first.avi
chunks=$(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(d.count(b"00dc"), d.count(b"01dc") > 0)' audio_first.avi)
[[ $chunks == "0 True" ]] && pass "audio first: the frames are 01dc chunks" || fail "audio first: chunks '$chunks'"
run 0 "5 frames of 64 x 48 'YUY2'" "video as the second stream" -- --quiet --mode blend audio_first.avi out_audio_first.avi
check_output audio_first.avi out_audio_first.avi YUY2 64 48 5 1 YUY2 audio_first

# Compressed input through the platform's own parser and decoders (under Wine: its GStreamer
# splitter with GStreamer's libav decoders): ffmpeg-made files of the kinds people have. Each
# decoded frame is converted (the count is ffprobe's), and the picture is that of the same
# file decoded by ffmpeg into an uncompressed AVI and run through the tool: decoders round
# differently, so the mean luma PSNR between the two must pass 40 dB. Wine's parser inserts
# GStreamer's own deinterlacer where the stream says it is interlaced (DV, interlaced H.264 in
# MP4), which hands over twice the frames, already progressive: those rows expect twice the
# count. MPEG program and transport streams, whose first frames Wine's parser drops, are
# refused with the command that makes an uncompressed AVI of them.
decoded_psnr() {  # decoded_psnr A.avi B.avi: ffmpeg's mean luma PSNR
    ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi "[0:v]format=gray[a];[1:v]format=gray[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1 | sed 's/inf/99/'
}
lavfi_source="testsrc2=size=352x240:rate=30000/1001"
# Each row: name, container, encoding, output frames per input frame, and the layout of
# ffmpeg's uncompressed AVI (MJPEG's full-range samples kept as they are, as the platform's
# decoder hands them over).
for row in "h264_mp4|mp4|-c:v libx264 -pix_fmt yuv420p|1|yuv420p" "h264_mkv|mkv|-c:v libx264 -pix_fmt yuv420p|1|yuv420p" \
           "h264_interlaced_mkv|mkv|-c:v libx264 -flags +ilme+ildct -pix_fmt yuv420p|1|yuv420p" \
           "h264_interlaced_mp4|mp4|-c:v libx264 -flags +ilme+ildct -pix_fmt yuv420p|2|" \
           "mjpeg_avi|avi|-c:v mjpeg -pix_fmt yuvj420p|1|yuvj420p" "dv_avi|avi|-s 720x480 -c:v dvvideo -pix_fmt yuv411p|2|"; do
    IFS='|' read -r name extension encode factor layout <<<"$row"
    ffmpeg -nostdin -v error -y -f lavfi -i "$lavfi_source" -frames:v 12 $encode coded_$name.$extension
    frames=$(probe coded_$name.$extension nb_read_frames)
    size=$(probe coded_$name.$extension width)x$(probe coded_$name.$extension height)
    run 0 "$((frames * factor)) frames of ${size/x/ x } 'I420' -> 'YUY2'" "$name through the platform's decoder" -- \
        --quiet -y --mode blend coded_$name.$extension decoded_$name.avi
    got=$(probe decoded_$name.avi nb_read_frames)
    [[ $got == $((frames * factor)) ]] && pass "$name: ffprobe counts $got frames in the output ($frames in the input)" ||
        fail "$name: ffprobe counts $got frames in the output, $frames in the input"
    [[ $factor == 2 ]] && continue  # already deinterlaced by the platform: not ffmpeg's frames
    ffmpeg -nostdin -v error -y -i coded_$name.$extension -map 0:v:0 -c:v rawvideo -pix_fmt $layout uncoded_$name.avi
    run 0 "" "$name decoded by ffmpeg" -- --quiet -y --mode blend uncoded_$name.avi uncoded_out_$name.avi
    db=$(decoded_psnr decoded_$name.avi uncoded_out_$name.avi)
    awk -v d="$db" 'BEGIN { exit !(d > 40) }' && pass "$name: $db dB from ffmpeg's decoding through the tool" ||
        fail "$name: only '$db' dB from ffmpeg's decoding through the tool"
done
ffmpeg -nostdin -v error -y -f lavfi -i "$lavfi_source" -frames:v 12 -c:v mpeg2video -flags +ilme+ildct -f vob coded_mpeg2.mpg
ffmpeg -nostdin -v error -y -f lavfi -i "$lavfi_source" -frames:v 12 -c:v mpeg2video -flags +ilme+ildct -f mpegts coded_mpeg2.ts
for clip in coded_mpeg2.mpg:program coded_mpeg2.ts:transport; do
    IFS=: read -r file kind <<<"$clip"
    run 3 "^morvath: $file is an MPEG $kind stream, whose first frames Wine's parser drops; make an uncompressed AVI of it: ffmpeg " \
        "an MPEG-2 $kind stream, refused" -- --quiet -y $file unmade.avi
    hint=$(wine "$tool" -y $file unmade.avi | sed -n 's/.*make an uncompressed AVI of it: //p')
    rm -f uncompressed.avi
    if (eval "${hint/ffmpeg /ffmpeg -nostdin -v error -y }") && [[ $(probe uncompressed.avi nb_read_frames) == 12 ]]; then
        run 0 "12 frames of 352 x 240 'YUY2'" "the AVI that the $kind stream's hint made" -- --quiet -y uncompressed.avi out_uncompressed.avi
    else
        fail "MPEG-2 $kind stream: the hint's command '$hint' made no AVI of 12 frames"
    fi
done
head -c 5000 /dev/urandom >coded_noise.bin
run 3 "^morvath: coded_noise.bin is not an uncompressed AVI file .*, and no decoder of this system reads it .*: ffmpeg -i coded_noise.bin " \
    "a file that nothing decodes" -- --quiet -y coded_noise.bin unmade.avi
run 1 "--snapshot needs an uncompressed AVI input" "--snapshot with a compressed input" -- --quiet -y --snapshot 1 x.png \
    coded_h264_mkv.mkv unmade.avi
run 0 "24 frames of 352 x 240 'I420'" "H.264 to a Y4M pipe at the field rate" -- --quiet -y --rate field coded_h264_mkv.mkv decoded.y4m
[[ $(head -c 64 decoded.y4m | head -n 1) == "YUV4MPEG2 W352 H240 F60000:1001 Ip A0:0 C422" ]] &&
    pass "the decoded H.264's Y4M: its exact rate doubled" ||
    fail "the decoded H.264's Y4M header: $(head -c 64 decoded.y4m | head -n 1)"

# Interrupts: a real signal to the running program. Wine gives a SIGINT to the program as
# Ctrl-C; the wrapper passes SIGTERM and SIGHUP on as SIGINT. The program is held (SIGSTOP)
# once it has written frames, so that the signal lands before the end of the run however
# fast the machine is. The output must hold every frame the tool says it wrote.
# Long enough that a run outlasts the few hundred milliseconds between seeing its first frames
# written and holding it, on a fast machine too (3000 frames took 0.19 s here).
many=20000
run 0 "" "make a $many-frame clip" -- --make-clip YUY2 $W $H $many many.avi
set -m  # background jobs keep SIGINT (a shell without job control ignores it in them)
# windows_process TOOL OUTPUT: the process of the Windows program TOOL writing OUTPUT (its
# title is the program's Windows path and its arguments).
windows_process() {
    local title="Z:${1//\//\\} " p
    for p in $(pgrep -f -- "$2"); do
        [[ $(tr '\0' ' ' </proc/$p/cmdline 2>/dev/null) == "$title"*"$2"* ]] && { echo $p; return 0; }
    done
    return 1
}
# stop_file_of PID: the stop file that the wrapper gave the process, as a Linux path.
stop_file_of() {
    local file
    file=$(tr '\0' '\n' </proc/$1/environ 2>/dev/null | sed -n 's/^MORVATH_STOP_FILE=Z://p')
    printf '%s' "${file//\\//}"
}
interrupt() {  # interrupt SIGNAL HOW [INPUT FRAMES W H]: HOW is "program" (wine-run) or "wrapper" (tools/morvath)
    local signal=$1 how=$2 input=${3:-many.avi} total=${4:-$many} W=${5:-$W} H=${6:-$H}
    local name=int_$1_$2_${input%.*} pid target code said
    rm -f $name.avi
    if [[ $how == program ]]; then
        "$wine_run" "$tool" --quiet $input $name.avi >$name.out 2>&1 </dev/null &
    else
        MORVATH_EXE=$tool "$root/tools/morvath" --quiet $input $name.avi >$name.out 2>&1 </dev/null &
    fi
    pid=$!
    target=$pid
    for _ in $(seq 600); do
        [[ $how == wrapper ]] && target=$(pgrep -P $pid -n || echo $pid)
        [[ $(stat -c %s $name.avi 2>/dev/null || echo 0) -gt 200000 ]] && break
        sleep 0.05
    done
    if [[ $how == wrapper ]]; then
        # Wine runs the program in a process of its own, launched by the start.exe that the
        # wrapper waits for: that one is held. It goes on once the wrapper's trap has made the
        # stop file, where the program ends at its next frame, so that the run ends interrupted
        # however late a busy machine runs the trap.
        local held stop
        held=$(windows_process "$tool" $name.avi) || held=$target
        stop=$(stop_file_of $target)
        kill -STOP $held
        kill -$signal $pid
        for _ in $(seq 200); do
            [[ -n $stop && -e $stop ]] && break
            sleep 0.05
        done
        kill -CONT $held
    else
        kill -STOP $target
        kill -$signal $pid
        kill -CONT $target
    fi
    # With job control on, a wait ends when its job stops too (147, SIGSTOP), and the shell
    # learns that the job went on only once it runs again: wait until it has ended.
    while true; do
        wait $pid
        code=$?
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    said=$(sed -n "s/.*interrupted after \([0-9]*\) of $total frames.*/\1/p" $name.out)
    if [[ $code -eq 130 && -n $said ]]; then
        pass "SIG$signal to the $how ($input): exit 130, interrupted after $said of $total frames"
    else
        fail "SIG$signal to the $how: exit $code, said: $(tr -d '\r' <$name.out)"
        return
    fi
    [[ $(probe $name.avi nb_read_frames) == "$said" ]] && pass "SIG$signal: ffprobe counts the $said frames" ||
        fail "SIG$signal: ffprobe counts $(probe $name.avi nb_read_frames) frames, the tool said $said"
    ffmpeg -nostdin -v error -y -i $name.avi -f rawvideo -pix_fmt yuyv422 $name.raw &&
        [[ $(stat -c %s $name.raw) -eq $((said * 2 * W * H)) ]] && pass "SIG$signal: ffmpeg decodes the $said frames" ||
        fail "SIG$signal: ffmpeg does not decode $said frames"
    [[ $how == program ]] || { ! grep -q $'\r' $name.out && pass "SIG$signal to the $how: LF line ends" ||
        fail "SIG$signal to the $how: CR in the output"; }
    rm -f $name.avi $name.raw
}
# The program's machine type in its PE header: 8664 for x86-64.
pe_machine() { python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(); print("%x" % struct.unpack_from("<H", b, struct.unpack_from("<I", b, 60)[0] + 4)[0])' "$1"; }
if [[ $(pe_machine "$tool") == 8664 ]]; then
    # Wine passes a SIGINT on to a 32-bit console program as Ctrl-C but not to a 64-bit one;
    # the wrapper's stop file covers it (the wrapper rows below).
    echo "skipped: SIGINT straight to the 64-bit program (Wine passes it on to 32-bit programs only)"
else
    interrupt INT program
fi
interrupt INT wrapper
interrupt TERM wrapper
interrupt HUP wrapper
# While the platform's parser and decoder read a compressed file.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x120:rate=25 -frames:v 6000 -c:v libx264 -preset ultrafast \
    -pix_fmt yuv420p long_h264.mkv
interrupt INT wrapper long_h264.mkv 6000 176 120
set +m

# Errors: each with its message and exit code (the hint follows on its own line, never the
# whole usage text).
mkdir -p a_directory
head -c 5000 /dev/urandom >noise.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mjpeg mjpeg.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt bgr24 rgb.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt nv12 nv12.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=63x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt yuv420p odd.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=63x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt yuyv422 odd_yuy2.avi
mkdir -p lonely && cp "$tool" lonely/
cp clip_YUY2.avi existing.avi
run 2 "cannot read missing.avi" "a missing input" -- missing.avi out.avi
run 2 "a_directory is a directory" "a directory as input" -- a_directory out.avi
run 3 "not an uncompressed AVI file.*RIFF" "noise as input" -- noise.avi out.avi
run 4 "filter does not accept 'RGB' input" "an uncompressed format the filter refuses" -- rgb.avi out.avi
run 0 "3 frames of 64 x 48 'NV12' -> 'YUY2'" "an NV12 input from ffmpeg" -- --quiet nv12.avi out_nv12_small.avi
run 4 "AVI Splitter does not deliver 'NV12'" "NV12 with --system-splitter" -- --system-splitter nv12.avi out.avi
# An odd width: refused with the ffmpeg command that crops it, which gives a file the tool takes.
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=63x48:rate=25 -frames:v 3 -c:v rawvideo -pix_fmt uyvy422 odd_uyvy.avi
for clip in odd:I420:YUY2 odd_yuy2:YUY2:YUY2 odd_uyvy:UYVY:UYVY; do
    IFS=: read -r name format tag <<<"$clip"
    run 4 "63 pixels wide; the packed 4:2:2 output needs an even width; crop it first: ffmpeg " "an odd-width $format input" -- $name.avi out.avi
    hint=$(wine "$tool" $name.avi out.avi | sed -n 's/.*crop it first: //p')
    rm -f cropped.avi
    if [[ $hint == ffmpeg\ * ]] && (eval "${hint/ffmpeg /ffmpeg -nostdin -v error -y }") && [[ -f cropped.avi ]]; then
        run 0 "3 frames of 62 x 48 '$tag' -> '$tag'" "the cropped $format file that the hint's command made" -- --quiet -y cropped.avi out_cropped.avi
    else
        fail "odd $format: the hint's command '$hint' made no file"
    fi
done
run 4 "filter does not accept 'UYVY' input with deinterlacing off" "UYVY with --no-deinterlace" -- --no-deinterlace clip_UYVY.avi out.avi
run 4 "AVI Splitter does not deliver 'YVU9'" "YVU9 with --system-splitter" -- --system-splitter clip_YVU9.avi out.avi
tool_saved=$tool
tool=lonely/$(basename "$tool_saved")
run 5 "cannot create the filter from .*Morvath.ax: 0x8007007E \(.+\)" "no Morvath.ax beside the program" -- --quiet clip_YUY2.avi out.avi
run 5 "cannot create the filter from .*Morvath.ax" "--cpu-level without Morvath.ax" -- --cpu-level
tool=$tool_saved
run 6 "cannot write the output no/such/folder/out.avi" "an output in a missing folder" -- --quiet clip_YUY2.avi no/such/folder/out.avi
run 6 "the output a_directory is a directory" "a directory as output" -- --quiet clip_YUY2.avi a_directory
run 6 "the output existing.avi exists; add -y" "an existing output without -y" -- --quiet clip_YUY2.avi existing.avi
cmp -s clip_YUY2.avi existing.avi && pass "the existing output is untouched" || fail "the existing output was changed"
run 6 "exists; add -y" "--make-clip onto an existing file without -y" -- --make-clip YUY2 8 4 1 existing.avi
run 0 "6 frames" "an existing output with -y" -- --quiet -y clip_YUY2.avi existing.avi
run 0 "6 frames" "an existing output with --overwrite" -- --quiet --overwrite clip_YUY2.avi existing.avi
run 1 "the output is the input" "the output is the input" -- --quiet -y clip_YUY2.avi ./clip_YUY2.avi
run 6 "cannot write the snapshot no/such/still.png" "a snapshot in a missing folder, before any conversion" -- --quiet --snapshot 1 no/such/still.png clip_YUY2.avi unmade.avi
[[ ! -e unmade.avi ]] && pass "no output made when the snapshot cannot be written" || fail "an output was made before the snapshot check"
cp still.png kept.png
run 6 "the snapshot kept.png exists; add -y" "an existing snapshot without -y" -- --quiet --snapshot 1 kept.png clip_YUY2.avi unmade.avi
cmp -s still.png kept.png && pass "the existing snapshot is untouched" || fail "the existing snapshot was changed"
[[ ! -e unmade.avi ]] && pass "no output made when the snapshot exists" || fail "an output was made beside an existing snapshot"
run 1 "unknown option --frobnicate" "an unknown option" -- --frobnicate clip_YUY2.avi out.avi
run 1 "unknown option --frobnicate" "an unknown option with a value" -- --frobnicate=1 clip_YUY2.avi out.avi
run 1 "--quiet takes no value" "a value for an option that takes none" -- --quiet=yes clip_YUY2.avi out.avi
run 1 "--mode needs blend, adaptive or motion" "an empty joined value" -- --mode= clip_YUY2.avi out.avi
run 1 "--riff-size needs a number" "a missing value at the end" -- clip_YUY2.avi out.avi --riff-size

# What an AVI file cannot be read from or written to, refused before anything runs: standard
# input or output, a pipe or FIFO, a device.
mkfifo a_fifo
run 1 "the input cannot be standard input \(-\)" "- as the input" -- - out.avi
run 2 "a_fifo is a pipe, not a file: an AVI file is read with seeks" "a FIFO as the input" -- a_fifo out.avi
run 6 "the output /dev/null is a device, not a file" "/dev/null as the output" -- -y clip_YUY2.avi /dev/null
run 6 "the output NUL is a device, not a file" "NUL as the output" -- -y clip_YUY2.avi NUL
run 6 "the output a_fifo is a pipe, not a file" "a FIFO as the output" -- -y clip_YUY2.avi a_fifo
run 6 "the snapshot /dev/null is a device" "/dev/null as the snapshot" -- -y --snapshot 1 /dev/null clip_YUY2.avi unmade.avi
run 6 "the output /dev/null is a device" "/dev/null for --make-clip" -- -y --make-clip YUY2 8 4 1 /dev/null
output=$("$wine_run" "$tool" <(cat clip_YUY2.avi) out.avi 2>&1 </dev/null)
code=$?
# Under Wine a /dev/fd name is opened by the Wine process, where that descriptor number may be
# one of Wine's own: the program then meets the pipe, cannot open the name, or reads something
# that is not the clip. Each is refused in one line, before anything is written.
[[ ( ( $code -eq 2 && $output =~ ^morvath:\ (/dev/fd/[0-9]+\ is\ a\ pipe,\ not\ a\ file|cannot\ read\ /dev/fd/[0-9]+:) ) ||
     ( $code -eq 3 && $output =~ ^morvath:\ /dev/fd/[0-9]+\ is\ not\ an\ uncompressed\ AVI\ file ) ) && $output != *$'\n'* ]] &&
    pass "a shell's <(...) as the input (exit 2): $output" || fail "<(...) as the input: exit $code, said: $output"
[[ ! -e unmade.avi && ! -e out.avi ]] && pass "nothing written for the refused names" || fail "a refused run wrote an output"
rm -f a_fifo
run 1 "missing OUTPUT" "a missing output argument" -- clip_YUY2.avi
run 1 "missing INPUT and OUTPUT" "no file names" -- --quiet
run 1 "snapshot needs a frame number of 0 or more" "a negative snapshot frame" -- --snapshot -1 x.png clip_YUY2.avi out.avi
run 1 "riff-size needs a number of bytes" "a RIFF size too small" -- --riff-size 100 clip_YUY2.avi out.avi
run 1 "the input has 6 frames" "a snapshot past the end" -- --snapshot 6 x.png clip_YUY2.avi out.avi
output=$(wine "$tool" clip_YUY2.avi)
[[ $(wc -l <<<"$output") -eq 2 && $(tail -n 1 <<<"$output") == "see morvath --help" ]] &&
    pass "an error is one line, then the hint" || fail "an error is not one line and a hint: $output"
run 0 "Exit codes:" "--help names the exit codes" -- --help
version=$(sed -n 's/^project(Morvath VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
run 0 "^morvath $version\$" "--version gives the project version" -- --version

# Every option that takes a value takes it joined with "=" and spaced alike: the same bytes.
# Each row's value differs from the default, and its output from the default's, so a value
# that is dropped shows. Word values are taken in any case.
run 0 "" "the default run of the YV12 clip" -- --quiet -y clip_YV12.avi value_default.avi
for row in "--mode adaptive" "--field-order bff" "--rate field" "--riff-size 4096" "--snapshot 2 value_still.png" \
           "--mode MOTION:--mode motion" "--field-order BFF:--field-order bff" "--rate Field:--rate field" \
           "--mode Blend:--mode blend"; do
    rows=$((${rows:-0} + 1))
    IFS=: read -r given plain <<<"$row"
    plain=${plain:-$given}
    read -r option value rest <<<"$given"
    joined=("$option=$value" $rest) spaced=($plain)
    name=value_${option#--}_$rows  # Wine finds an existing file whatever the case of its name
    run 0 "" "$option=$value" -- --quiet -y "${joined[@]}" clip_YV12.avi ${name}_joined.avi
    [[ -n $rest ]] && mv -f $rest ${name}_joined.png
    run 0 "" "${spaced[*]}" -- --quiet -y "${spaced[@]}" clip_YV12.avi ${name}_spaced.avi
    [[ -n $rest ]] && mv -f $rest ${name}_spaced.png
    same=1
    cmp -s ${name}_joined.avi ${name}_spaced.avi || same=0
    [[ -n $rest ]] && { cmp -s ${name}_joined.png ${name}_spaced.png || same=0; }
    if [[ $same == 0 ]]; then
        fail "$option=$value and ${spaced[*]} give different outputs"
    elif [[ -z $rest ]] && cmp -s ${name}_joined.avi value_default.avi && [[ $plain != "--mode motion" ]]; then
        fail "$option=$value gives the default's output: the value is not used"
    else
        pass "$option=$value gives the bytes of ${spaced[*]}"
    fi
done
cmp -s value_default.avi value_mode_6_spaced.avi && pass "the default mode is the motion mode" ||
    fail "the default run differs from --mode motion"
cmp -s value_default.avi value_mode_9_spaced.avi && fail "the default run is the blend" ||
    pass "the default run is not the blend"

# Off a terminal the program's own lines end in LF, through the wrapper and without it.
for how in wrapper program; do
    if [[ $how == wrapper ]]; then
        MORVATH_EXE=$tool "$root/tools/morvath" -y --quiet clip_YUY2.avi lf.avi >lf.out 2>lf.err </dev/null
    else
        "$wine_run" "$tool" -y --quiet --bogus clip_YUY2.avi lf.avi >lf.out 2>lf.err </dev/null
    fi
    [[ -s lf.out || -s lf.err ]] && ! grep -q $'\r' lf.out lf.err && pass "LF line ends from the $how" ||
        fail "the $how's lines: $(od -c lf.out lf.err | head -5)"
done

# A full disk: a small tmpfs where this machine lets the test mount one.
full=$work/small_disk
mkdir -p "$full"
if mount -t tmpfs -o size=200k tmpfs "$full" 2>/dev/null; then
    run 0 "" "make a 60-frame clip" -- --make-clip YUY2 $W $H 60 disk_clip.avi
    run 6 "^morvath: $full/out.avi: no space left on device; it holds the [0-9]+ of 60 frames that fit\$" \
        "a disk that fills during the run" -- --quiet disk_clip.avi "$full/out.avi"
    said=$(wine "$tool" --quiet -y disk_clip.avi "$full/out.avi" | sed -n 's/.*holds the \([0-9]*\) of.*/\1/p')
    got=$(probe "$full/out.avi" nb_read_frames)
    [[ -n $said && $said -gt 0 && $said -lt 60 && $got == "$said" ]] && pass "full disk: ffprobe counts the $said frames said" ||
        fail "full disk: ffprobe counts '$got' frames, the tool said '$said'"
    ffmpeg -nostdin -v error -y -i "$full/out.avi" -f rawvideo -pix_fmt yuyv422 full.raw &&
        [[ $(stat -c %s full.raw) -eq $((said * 2 * W * H)) ]] && pass "full disk: ffmpeg decodes the $said frames" ||
        fail "full disk: ffmpeg does not decode $said frames"
    rm -f "$full/out.avi"
    head -c $((200 * 1024 - 4096)) /dev/zero >"$full/filler" 2>/dev/null
    run 6 "^morvath: $full/out.avi: no space left on device; no file is left\$" "a disk without room for one frame" -- --quiet disk_clip.avi "$full/out.avi"
    [[ ! -e $full/out.avi ]] && pass "full disk: no file left when no frame fits" || fail "full disk: a file of no frame was left"
    run 6 "^morvath: $full/clip.avi: no space left on device" "--make-clip on a full disk" -- --make-clip YUY2 $W $H 60 "$full/clip.avi"
    [[ ! -e $full/clip.avi ]] && pass "full disk: --make-clip leaves no file" || fail "full disk: --make-clip left a file"
    umount "$full"
else
    echo "skipped: a full disk (this machine lets the test mount no tmpfs; the writer's unit test covers it)"
fi

# Where Wine cannot start a program (a file that is no Windows program), the wrapper says so
# in one line; Wine itself would end without a word.
printf 'no program' >not_a_program.exe
said=$("$wine_run" "$work/not_a_program.exe" 2>&1 </dev/null)
code=$?
[[ $code -eq 126 && $said == "wine-run: $work/not_a_program.exe is no Windows program (no PE header): Wine cannot start it" ]] &&
    pass "a file that is no program: wine-run says so (exit 126)" || fail "a file that is no program: exit $code, said '$said'"

# Every option the program parses is listed by --help and in the README's table.
help=$(wine "$tool" --help)
for option in $(grep -oE '^ *\{L"-[-a-z]+", (L"-[a-z]"|nullptr)' "$root/tools/main.cpp" | grep -oE '\-[-a-z]+'); do
    grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$help" && pass "--help lists $option" || fail "--help lacks $option"
    grep -qE -- "^\| .*\`$option[\` ]" "$root/README.md" && pass "the README table lists $option" ||
        fail "the README table lacks $option"
done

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
run 0 "6 frames of 88 x 36 'YUY2'" "a standard index of 2^31 entries (the legacy index is used)" -- --quiet -y hostile_huge-ix00.avi out.avi
run 0 "6 frames of 88 x 36 'YUY2'" "a stream rate of 2^32 - 1 frames a second" -- --quiet -y hostile_fast-rate.avi out.avi
run 3 "not an uncompressed AVI file.*frame size 0 x 36 is not valid" "a bitmap header of width 0" -- hostile_zero-width.avi out.avi
run 3 "not an uncompressed AVI file.*RIFF" "an empty file" -- -y hostile_empty.avi out.avi

# The adaptive mode against the blend, on a clip that ffmpeg interlaces from a progressive
# source (frame n holds the top field of source frame 2n and the bottom field of 2n + 1): the
# mean luma PSNR of each output against source frame 2n, measured by ffmpeg. A quality check:
# the adaptive mode keeps the still detail that the blend softens.
psnr() {  # psnr OUT.avi TRUTH.avi: ffmpeg's mean luma PSNR of the pair
    ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi "[0:v]format=gray[a];[1:v]format=gray[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}
for source in testsrc2; do
    ffmpeg -nostdin -v error -y -f lavfi -i "$source=size=352x240:rate=60" -frames:v 24 -vf tinterlace=mode=interleave_top \
        -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 interlaced_$source.avi
    ffmpeg -nostdin -v error -y -f lavfi -i "$source=size=352x240:rate=60" -frames:v 24 -vf "select=not(mod(n\,2))" \
        -vsync 0 -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 truth_$source.avi
    for mode in blend adaptive; do
        run 0 "24 frames of 352 x 240 'YUY2'" "$source with --mode $mode" -- --quiet -y --mode $mode \
            interlaced_$source.avi ${mode}_$source.avi
    done
    blend=$(psnr blend_$source.avi truth_$source.avi)
    adaptive=$(psnr adaptive_$source.avi truth_$source.avi)
    if [[ -n $blend && -n $adaptive ]] && awk -v a="$adaptive" -v b="$blend" 'BEGIN { exit !(a > b + 2) }'; then
        pass "$source: adaptive $adaptive dB beats the blend's $blend dB by more than 2 dB"
    else
        fail "$source: adaptive '$adaptive' dB against the blend's '$blend' dB"
    fi
done
for f in YUY2 UYVY YV12 YVU9 Y41P; do
    run 0 "$N frames of $W x $H '$f'" "$f with --mode adaptive" -- --quiet -y --mode adaptive clip_$f.avi adaptive_$f.avi
    [[ $(probe adaptive_$f.avi nb_read_frames) == "$N" ]] && pass "$f adaptive: ffprobe counts $N frames" ||
        fail "$f adaptive: ffprobe counts $(probe adaptive_$f.avi nb_read_frames) frames"
done
run 1 "--mode needs blend, adaptive or motion" "an unknown mode" -- --mode bob clip_YUY2.avi out.avi

# The motion mode against the adaptive mode where most of the picture stands still: a real
# photograph (a Debian package's, installed by scripts/setup) with a small square moving over
# it, 60 frames a second, interlaced by ffmpeg; luma PSNR against source frame 2n over the
# region that never moves (the top 184 lines) and over the whole frame. Where the picture is
# still the woven line is the true one, which a rule that looks only at one frame throws away
# wherever it combs against its neighbours; the first frame, with nothing before it, counts too.
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
if [[ -f $photo ]]; then
    ffmpeg -nostdin -v error -y -loop 1 -framerate 60 -i "$photo" -f lavfi -i "color=white:s=32x32:r=60" -frames:v 24 \
        -filter_complex "[0:v]scale=352:240[bg];[bg][1:v]overlay=x='8+4*n':y=196[v]" -map "[v]" \
        -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 still60.avi
    ffmpeg -nostdin -v error -y -i still60.avi -vf tinterlace=mode=interleave_top -c:v rawvideo -pix_fmt yuyv422 \
        -vtag YUY2 interlaced_still.avi
    ffmpeg -nostdin -v error -y -i still60.avi -vf "select=not(mod(n\,2))" -vsync 0 -c:v rawvideo -pix_fmt yuyv422 \
        -vtag YUY2 truth_still.avi
    for mode in adaptive motion; do
        run 0 "12 frames of 352 x 240 'YUY2'" "a still photograph with --mode $mode" -- --quiet -y --mode $mode \
            interlaced_still.avi ${mode}_still.avi
    done
    region_psnr() {  # region_psnr OUT.avi TRUTH.avi CROP: the mean luma PSNR of that crop
        ffmpeg -nostdin -v info -i "$1" -i "$2" \
            -lavfi "[0:v]format=gray,$3[a];[1:v]format=gray,$3[b];[a][b]psnr" -f null - 2>&1 |
            sed -e 's/PSNR y:inf/PSNR y:99/' -n -e 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1  # inf: exactly the truth
    }
    adaptive=$(region_psnr adaptive_still.avi truth_still.avi crop=352:184:0:0)
    motion=$(region_psnr motion_still.avi truth_still.avi crop=352:184:0:0)
    whole_adaptive=$(psnr adaptive_still.avi truth_still.avi) whole_motion=$(psnr motion_still.avi truth_still.avi)
    if [[ -n $adaptive && -n $motion ]] && awk -v m="$motion" -v a="$adaptive" 'BEGIN { exit !(m > a + 5) }'; then
        pass "still photograph: the motion mode's $motion dB beats the adaptive mode's $adaptive dB by more than 5 dB where it stands still (whole frame: $whole_motion against $whole_adaptive dB)"
    else
        fail "still photograph: the motion mode's '$motion' dB against the adaptive mode's '$adaptive' dB where it stands still (whole frame: '$whole_motion' against '$whole_adaptive' dB)"
    fi
else
    fail "no photograph at $photo (scripts/setup installs mate-backgrounds)"
fi
run 0 "" "--field-order bff" -- --quiet -y --mode motion --field-order bff clip_YUY2.avi motion_bff.avi
run 1 "--field-order needs auto, tff or bff" "an unknown field order" -- --field-order top clip_YUY2.avi out.avi

# The field rate: one output frame for each field, at twice the input's exact rate, on clips
# that ffmpeg interlaces from 60p sources (frame n: top field of source frame 2n, bottom field
# of 2n + 1). Output frame 2n + 1 must show the later field: it is nearer source frame 2n + 1
# than source frame 2n, and output frame 2n the other way round.
psnr_selected() {  # psnr_selected OUT.avi OUT-SELECT TRUTH.avi TRUTH-SELECT: luma PSNR of the chosen frames
    ffmpeg -nostdin -v info -i "$1" -i "$3" \
        -lavfi "[0:v]select=$2,setpts=N,format=gray[a];[1:v]select=$4,setpts=N,format=gray[b];[a][b]psnr" \
        -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}
even='not(mod(n\,2))' odd='mod(n\,2)'
for rates in "60000/1001 30000/1001 60000/1001" "50 25/1 50/1"; do
    set -- $rates
    name=field_${3%%/*}
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x240:rate=$1" -frames:v 10 \
        -vf tinterlace=mode=interleave_top -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 ${name}_in.avi
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=352x240:rate=$1" -frames:v 20 \
        -c:v rawvideo -pix_fmt yuyv422 -vtag YUY2 ${name}_truth.avi
    [[ $(strh_rate ${name}_in.avi) == "$2" ]] || fail "$name: ffmpeg wrote the interlaced clip at $(strh_rate ${name}_in.avi), not $2"
    run 0 "20 frames of 352 x 240 'YUY2'" "$name: --rate field" -- --quiet -y --mode adaptive --rate field \
        ${name}_in.avi ${name}.avi
    got=$(strh_rate ${name}.avi)
    [[ $got == "$3" ]] && pass "$name: the stream header states $got" || fail "$name: the stream header states $got, not $3"
    got=$(probe ${name}.avi r_frame_rate)
    [[ $got == "$3" ]] && pass "$name: ffprobe reads the rate $got" || fail "$name: ffprobe reads the rate $got, not $3"
    got=$(probe ${name}.avi nb_read_frames)
    [[ $got == 20 ]] && pass "$name: ffprobe counts 20 frames for 10 input frames" || fail "$name: ffprobe counts '$got' frames"
    if ffmpeg -nostdin -v error -y -i ${name}.avi -f rawvideo -pix_fmt yuyv422 ${name}.raw &&
        [[ $(stat -c %s ${name}.raw) -eq $((20 * 2 * 352 * 240)) ]]; then
        pass "$name: ffmpeg decodes every frame"
    else
        fail "$name: ffmpeg does not decode 20 frames"
    fi
    later_right=$(psnr_selected ${name}.avi "$odd" ${name}_truth.avi "$odd")
    later_wrong=$(psnr_selected ${name}.avi "$odd" ${name}_truth.avi "$even")
    first_right=$(psnr_selected ${name}.avi "$even" ${name}_truth.avi "$even")
    first_wrong=$(psnr_selected ${name}.avi "$even" ${name}_truth.avi "$odd")
    if [[ -n $later_right && -n $later_wrong && -n $first_right && -n $first_wrong ]] &&
        awk -v a="$later_right" -v b="$later_wrong" -v c="$first_right" -v d="$first_wrong" \
            'BEGIN { exit !(a > b + 3 && c > d + 3) }'; then
        pass "$name: frames 2n + 1 show source frames 2n + 1 ($later_right dB; 2n: $later_wrong dB), frames 2n source frames 2n ($first_right dB; 2n + 1: $first_wrong dB)"
    else
        fail "$name: frames 2n + 1 against source 2n + 1 '$later_right' dB, 2n '$later_wrong' dB; frames 2n against 2n '$first_right' dB, 2n + 1 '$first_wrong' dB"
    fi
done
# A rate whose numerator cannot double: the scale halves instead (4000000000/2 at the field
# rate is 4000000000/1).
python3 - clip_YUY2.avi huge_rate.avi <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(b"strh") + 8
struct.pack_into("<II", d, at + 20, 2, 4000000000)
open(sys.argv[2], "wb").write(d)
PY
run 0 "12 frames" "a rate of 4000000000/2 at the field rate" -- --quiet -y --rate field huge_rate.avi huge_rate_out.avi
got=$(strh_rate huge_rate_out.avi)
[[ $got == 4000000000/1 ]] && pass "4000000000/2 at the field rate: the output states $got" ||
    fail "4000000000/2 at the field rate: the output states $got, not 4000000000/1"
run 0 "20 frames" "--snapshot counts output frames at the field rate" -- --quiet -y --mode adaptive --rate field \
    --snapshot 19 field_snapshot.png field_60000_in.avi field_snapshot.avi
run 1 "the output has 20 frames \(0 to 19\)" "--snapshot past the doubled stream" -- --quiet -y --mode adaptive \
    --rate field --snapshot 20 field_snapshot.png field_60000_in.avi field_snapshot.avi
run 0 "stays at the frame rate" "--rate field with the blend" -- --quiet -y --mode blend --rate field field_60000_in.avi field_blend.avi
got=$(probe field_blend.avi nb_read_frames),$(strh_rate field_blend.avi)
[[ $got == "10,30000/1001" ]] && pass "the blend at --rate field: 10 frames at 30000/1001" ||
    fail "the blend at --rate field: $got, expected 10,30000/1001"
run 1 "--rate needs frame or field" "an unknown rate" -- --rate double clip_YUY2.avi out.avi

# Reading ahead and writing behind on threads of their own give exactly the bytes of the
# run on one thread: every format, each mode, both rates, AVI and Y4M, a compressed input.
for row in "YUY2 motion frame avi" "UYVY adaptive field avi" "YV12 motion field y4m" "YVU9 blend frame avi" \
           "Y41P motion frame y4m" "YUY2 motion field avi:many"; do
    IFS=: read -r settings clip <<<"$row"
    read -r format mode rate extension <<<"$settings"
    input=${clip:-clip_$format}.avi
    name=threads_${format}_${mode}_${rate}${clip:+_$clip}
    run 0 "" "$name, threaded" -- --quiet -y --mode $mode --rate $rate $input $name.$extension
    run 0 "" "$name, on one thread" -- --quiet -y --one-thread --mode $mode --rate $rate $input ${name}_one.$extension
    [[ -s $name.$extension ]] && cmp -s $name.$extension ${name}_one.$extension &&
        pass "$name: the threaded output is the one-thread output" || fail "$name: the threaded output differs from the one-thread output"
done
rm -f threads_*_many*
run 0 "" "H.264 in MKV, threaded" -- --quiet -y coded_h264_mkv.mkv threads_h264.avi
run 0 "" "H.264 in MKV, on one thread" -- --quiet -y --one-thread coded_h264_mkv.mkv threads_h264_one.avi
cmp -s threads_h264.avi threads_h264_one.avi && pass "H.264: the threaded output is the one-thread output" ||
    fail "H.264: the threaded output differs from the one-thread output"

# Y4M output: a name ending .y4m, or "-" for standard output (a pipe into ffmpeg), holds the
# frames of the AVI output as 4:2:2 planes, at the exact rate; a reader that closes the pipe
# early ends the run in one line with exit 6.
y4m_check() {  # y4m_check Y4M AVI W H FRAMES RATE NAME: ffprobe's reading, and the planes
    local got
    got=$(ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames,pix_fmt \
        -of default=nw=1:nk=1 "$1" | tr '\n' ' ')
    [[ $got == "$3 $4 yuv422p $6 $5 " ]] && pass "$7: ffprobe reads $got" || fail "$7: ffprobe reads '$got', expected $3 $4 yuv422p $6 $5"
    ffmpeg -nostdin -v error -y -i "$1" -f rawvideo -pix_fmt yuv422p $7.y4m.raw
    ffmpeg -nostdin -v error -y -i "$2" -f rawvideo -pix_fmt yuv422p $7.avi.raw
    [[ -s $7.y4m.raw ]] && cmp -s $7.y4m.raw $7.avi.raw && pass "$7: the frames of the AVI output" ||
        fail "$7: the frames differ from the AVI output's"
}
run 0 "20 frames" "the field rate to an AVI file" -- --quiet -y --rate field field_60000_in.avi y4m_field.avi
run 0 "20 frames of 352 x 240 'YUY2'.*: y4m_field.y4m" "the field rate to a .y4m file" -- --quiet -y --rate field \
    field_60000_in.avi y4m_field.y4m
[[ $(head -c 64 y4m_field.y4m | head -n 1) == "YUV4MPEG2 W352 H240 F60000:1001 Ip A0:0 C422" ]] &&
    pass "y4m: the header states progressive 4:2:2 at 60000/1001" || fail "y4m header: $(head -c 64 y4m_field.y4m | head -n 1)"
y4m_check y4m_field.y4m y4m_field.avi 352 240 20 60000/1001 y4m_field
run 0 "" "UYVY to an AVI file" -- --quiet -y clip_UYVY.avi y4m_uyvy.avi
"$wine_run" "$tool" --quiet clip_UYVY.avi - 2>y4m_pipe.err </dev/null | ffmpeg -nostdin -v error -y -f yuv4mpegpipe -i - \
    -c:v rawvideo -pix_fmt yuv422p y4m_pipe.nut
codes=${PIPESTATUS[*]}
[[ $codes == "0 0" ]] && pass "UYVY to standard output, piped into ffmpeg (exits $codes)" || fail "the pipe into ffmpeg: exits $codes; said $(cat y4m_pipe.err)"
grep -q "^morvath: 6 frames of 88 x 36 'UYVY' -> 'UYVY'.*: -$" y4m_pipe.err && pass "the summary goes to standard error beside a Y4M stream" ||
    fail "the summary beside a Y4M stream: $(cat y4m_pipe.err)"
y4m_check y4m_pipe.nut y4m_uyvy.avi 88 36 6 30000/1001 y4m_pipe
# An encoder that reads Y4M itself: x264, lossless in 4:2:2, gives back the AVI output's planes.
if command -v x264 >/dev/null; then
    "$wine_run" "$tool" --quiet clip_UYVY.avi - 2>y4m_x264.err </dev/null |
        x264 --demuxer y4m --quiet --qp 0 --output-csp i422 -o y4m_x264.264 - 2>y4m_x264.enc
    codes=${PIPESTATUS[*]}
    [[ $codes == "0 0" ]] && pass "standard output piped into x264 (exits $codes)" ||
        fail "the pipe into x264: exits $codes; said $(cat y4m_x264.err y4m_x264.enc)"
    # (the rate is not compared: a raw H.264 stream carries it as ticks that readers halve)
    got=$(ffprobe -v error -count_frames -show_entries stream=width,height,pix_fmt,nb_read_frames \
        -of default=nw=1:nk=1 y4m_x264.264 | tr '\n' ' ')
    [[ $got == "88 36 yuv422p 6 " ]] && pass "x264's stream: ffprobe reads $got" || fail "x264's stream: ffprobe reads '$got'"
    ffmpeg -nostdin -v error -y -i y4m_x264.264 -f rawvideo -pix_fmt yuv422p y4m_x264.raw
    [[ -s y4m_x264.raw ]] && cmp -s y4m_x264.raw y4m_pipe.avi.raw && pass "x264's lossless stream: the frames of the AVI output" ||
        fail "x264's lossless stream differs from the AVI output's frames"
else
    echo "skipped: the pipe into x264 (x264 is not installed; scripts/setup installs it)"
fi
timeout 60 "$wine_run" "$tool" --quiet many.avi - 2>y4m_closed.err </dev/null | head -c 100000 >/dev/null
codes=${PIPESTATUS[*]}
said=$(tr -d '\r' <y4m_closed.err)
[[ ${codes%% *} == 6 && $said =~ ^morvath:\ the\ output\'s\ reader\ closed\ the\ pipe\ after\ [0-9]+\ of\ $many\ frames$ ]] &&
    pass "a pipe closed early: exit 6, $said" || fail "a pipe closed early: exits $codes, said: $said"

# The motion mode at the field rate on "NV12" and "I420" clips that ffmpeg makes of a "YV12"
# clip: a still photograph with a square moving over it, interlaced by ffmpeg, so that what
# the mode remembers of the frame before shapes every output frame. The "YV12" clip is
# ffmpeg's "yuv420p" with its chroma planes exchanged (ffmpeg tags such bytes "YV12" as they
# are, and reads that tag with the planes exchanged): ffmpeg must decode it as the picture it
# came from. All three outputs, and "I420" through the system splitter, are the same frames,
# and they are not those of the adaptive mode.
if [[ -f $photo ]]; then
    ffmpeg -nostdin -v error -y -loop 1 -framerate 60 -i "$photo" -f lavfi -i "color=white:s=16x16:r=60" -frames:v 16 \
        -filter_complex "[0:v]scale=176:120[bg];[bg][1:v]overlay=x='8+4*n':y=90,tinterlace=mode=interleave_top[v]" \
        -map "[v]" -c:v rawvideo -pix_fmt yuv420p -f rawvideo motion_source.i420
    swap_chroma motion_source.i420 motion_source.yv12 176 120 2
    ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 176x120 -r 30 -i motion_source.yv12 \
        -c:v rawvideo -vtag YV12 motion_YV12.avi
    ffmpeg -nostdin -v error -y -i motion_YV12.avi -f rawvideo -pix_fmt yuv420p motion_YV12.decoded
    cmp -s motion_source.i420 motion_YV12.decoded && pass "motion YV12 clip: ffmpeg decodes the picture it was made of" ||
        fail "motion YV12 clip: ffmpeg decodes another picture (chroma planes?)"
    ffmpeg -nostdin -v error -y -i motion_YV12.avi -c:v rawvideo -pix_fmt yuv420p motion_I420.avi
    ffmpeg -nostdin -v error -y -i motion_YV12.avi -c:v rawvideo -pix_fmt nv12 motion_NV12.avi
    for format in YV12 I420 NV12; do
        [[ $(probe motion_$format.avi codec_tag_string) == "$format" ]] || fail "motion_$format.avi is tagged $(probe motion_$format.avi codec_tag_string)"
        run 0 "32 frames of 176 x 120 '$format' -> 'YUY2'" "$format with --mode motion --rate field" -- --quiet -y \
            --mode motion --rate field motion_$format.avi motion_field_$format.avi
    done
    run 0 "32 frames" "I420 through the system splitter with --mode motion --rate field" -- --quiet -y \
        --system-splitter --mode motion --rate field motion_I420.avi motion_field_sys_I420.avi
    run 0 "32 frames" "YV12 with --mode adaptive --rate field" -- --quiet -y --mode adaptive --rate field \
        motion_YV12.avi adaptive_field_YV12.avi
    for out in motion_field_YV12 motion_field_I420 motion_field_NV12 motion_field_sys_I420 adaptive_field_YV12; do
        ffmpeg -nostdin -v error -y -i $out.avi -f rawvideo -pix_fmt yuyv422 $out.raw
    done
    if [[ $(stat -c %s motion_field_YV12.raw) -eq $((32 * 2 * 176 * 120)) ]]; then
        pass "motion field YV12: ffmpeg decodes 32 frames"
    else
        fail "motion field YV12: ffmpeg decodes $(stat -c %s motion_field_YV12.raw) bytes, not 32 frames"
    fi
    for out in motion_field_I420 motion_field_NV12 motion_field_sys_I420; do
        cmp -s motion_field_YV12.raw $out.raw && pass "$out: the frames of the YV12 clip's output" ||
            fail "$out: its frames differ from the YV12 clip's output"
    done
    cmp -s motion_field_YV12.raw adaptive_field_YV12.raw && fail "the motion mode's frames are the adaptive mode's" ||
        pass "the motion mode's frames are not the adaptive mode's"
fi

finish "tool checks"
