#!/usr/bin/env bash
# The motion mode through the tool on ffmpeg-made photographs that turn slowly (moving edges at
# every angle), interlaced from a 60p truth: the output has the input's frame count (twice at the
# field rate) and its luma stays close to the truth, by the PSNR of the clip's mean squared error.
# A garden: the floors sit between the motion rule that only looked back and searched no slopes
# (47.3 dB at the frame rate, 47.1 at the field rate) and the rules that read the frame after and
# follow edges (50.7 to 50.9 and 50.8 to 51.0). Thin filaments on a dark ground (their edges cross the kept lines
# steeply): the floors sit between the rule that followed edges of one pixel a line only (41.7
# and 41.9) and the wide edge search (43.2 and 43.3).
# Usage: rotating_photo_test.sh WINE-RUN MORVATH.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") work=$(realpath -m "$3")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"
photos=/usr/share/backgrounds/mate/nature
for name in Garden TwoWings; do
    [[ -f $photos/$name.jpg ]] || { echo "FAILED: $photos/$name.jpg is missing (Debian's mate-backgrounds)"; exit 1; }
done

# clip NAME SCALE: NAME.avi interlaced top first from 40 frames of the photograph at SCALE turning
# 0.004 radians a frame, with its truths NAME.truth60 (every field's instant) and NAME.truth30.
clip() {
    ff -loop 1 -framerate 60 -i "$photos/$1.jpg" -vf "scale=$2,rotate=a='0.004*n':ow=720:oh=480,format=yuyv422" \
      -frames:v 40 -f rawvideo "$1.truth60"
    ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r 60 -i "$1.truth60" \
      -vf tinterlace=mode=interleave_top,format=yuyv422 -c:v rawvideo -vtag YUY2 "$1.avi"
    ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r 60 -i "$1.truth60" -vf "select='not(mod(n\,2))'" \
      -fps_mode passthrough -f rawvideo "$1.truth30"
}
clip Garden 960:640
clip TwoWings 1080:720

# check CLIP RATE TRUTH TRUTH-RATE FRAMES FLOOR
check() {
    local name=$1
    shift
    local rate=$1 truth=$2 truthRate=$3 frames=$4 floor=$5
    cp "$name.avi" in.avi
    "$wine_run" "$tool" --quiet -y --mode motion --rate "$rate" in.avi "out-$rate.avi" >tool.out 2>&1 </dev/null ||
        { fail "$name, $rate rate: exit $?: $(tr -d '\r' <tool.out)"; return; }
    local count
    count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "out-$rate.avi")
    [[ $count == "$frames" ]] && pass "$name, $rate rate: $count frames" || fail "$name, $rate rate: $count frames, not $frames"
    ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r "$truthRate" -i "$truth" -r "$truthRate" -i "out-$rate.avi" \
        -lavfi "[0:v]format=yuv422p,extractplanes=y[a];[1:v]format=yuv422p,extractplanes=y[b];[a][b]psnr=stats_file=$rate.psnr" \
        -f null -
    local psnr
    psnr=$(python3 -c "
import math, sys
m = [float(l.split('mse_avg:')[1].split()[0]) for l in open('$rate.psnr')]
print('%.2f' % (10 * math.log10(255 * 255 / max(sum(m) / len(m), 1e-10))))")
    if python3 -c "import sys; sys.exit(0 if $psnr >= $floor else 1)"; then
        pass "$name, $rate rate: $psnr dB against the truth (floor $floor)"
    else
        fail "$name, $rate rate: $psnr dB against the truth, below $floor"
    fi
}
check Garden frame Garden.truth30 30 20 49
check Garden field Garden.truth60 60 40 49
check TwoWings frame TwoWings.truth30 30 20 42.5
check TwoWings field TwoWings.truth60 60 40 42.6

finish "rotating photograph checks"
