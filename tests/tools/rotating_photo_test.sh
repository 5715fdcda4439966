#!/usr/bin/env bash
# The motion mode through the tool on an ffmpeg-made photograph that turns slowly (moving edges at
# every angle), interlaced from a 60p truth: the output has the input's frame count (twice at the
# field rate) and its luma stays close to the truth, by the PSNR of the clip's mean squared error.
# The floors sit between the motion rule that only looked back and searched no slopes (47.3 dB at
# the frame rate, 47.1 at the field rate, on this clip) and the rule that reads the frame after
# and follows edges (50.7 and 50.8).
# Usage: rotating_photo_test.sh WINE-RUN MORVATH.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") work=$(realpath -m "$3")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
[[ -f $photo ]] || { echo "FAILED: $photo is missing (Debian's mate-backgrounds)"; exit 1; }

ff -loop 1 -framerate 60 -i "$photo" -vf "scale=960:640,rotate=a='0.004*n':ow=720:oh=480,format=yuyv422" \
  -frames:v 40 -f rawvideo truth60.yuyv
ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r 60 -i truth60.yuyv -vf tinterlace=mode=interleave_top,format=yuyv422 \
  -c:v rawvideo -vtag YUY2 in.avi
ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r 60 -i truth60.yuyv -vf "select='not(mod(n\,2))'" -fps_mode passthrough \
  -f rawvideo truth30.yuyv

# check RATE TRUTH TRUTH-RATE FRAMES FLOOR
check() {
    local rate=$1 truth=$2 truthRate=$3 frames=$4 floor=$5
    "$wine_run" "$tool" --quiet -y --mode motion --rate "$rate" in.avi "out-$rate.avi" >tool.out 2>&1 </dev/null ||
        { fail "$rate rate: exit $?: $(tr -d '\r' <tool.out)"; return; }
    local count
    count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "out-$rate.avi")
    [[ $count == "$frames" ]] && pass "$rate rate: $count frames" || fail "$rate rate: $count frames, not $frames"
    ff -f rawvideo -pix_fmt yuyv422 -s 720x480 -r "$truthRate" -i "$truth" -r "$truthRate" -i "out-$rate.avi" \
        -lavfi "[0:v]format=yuv422p,extractplanes=y[a];[1:v]format=yuv422p,extractplanes=y[b];[a][b]psnr=stats_file=$rate.psnr" \
        -f null -
    local psnr
    psnr=$(python3 -c "
import math, sys
m = [float(l.split('mse_avg:')[1].split()[0]) for l in open('$rate.psnr')]
print('%.2f' % (10 * math.log10(255 * 255 / max(sum(m) / len(m), 1e-10))))")
    if python3 -c "import sys; sys.exit(0 if $psnr >= $floor else 1)"; then
        pass "$rate rate: $psnr dB against the truth (floor $floor)"
    else
        fail "$rate rate: $psnr dB against the truth, below $floor"
    fi
}
check frame truth30.yuyv 30 20 49
check field truth60.yuyv 60 40 49

finish "rotating photograph checks"
