#!/usr/bin/env bash
# The clips of the field-matching graph tests, made by ffmpeg: 320 x 240 "YUY2" AVI files for
# the platform's AVI Splitter and the raw frames they hold or were made from.
#   film.avi, film.interlaced.yuyv  3:2 pulldown (telecine=pattern=23) of 24 film frames
#   film.source.yuyv                the film frames
#   progressive.avi                 12 progressive frames with motion (each one instant)
#   bff.avi, bff.interlaced.yuyv    12 frames woven bottom field first from 60p (interleave_bottom)
#   tff.interlaced.yuyv             the same source woven top field first
#   film_i420.avi, bff_i420.avi     the film and bottom-first clips as planar "I420"
# The picture: colour bars under a moving test pattern, so that every frame moves.
# Usage: make_field_match_clips.sh FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
scene() {  # scene RATE: the lavfi graph
  echo "smptebars=size=320x240:rate=$1[b];testsrc2=size=80x60:rate=$1[o];[b][o]overlay=x='mod(t*200\,240)':y=60"
}
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i "$(scene 24)" -frames:v 24 -pix_fmt yuyv422 -f rawvideo "$out/film.source.yuyv"
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 24 -i "$out/film.source.yuyv" \
  -vf format=yuv422p,telecine=pattern=23,format=yuyv422 -f rawvideo "$out/film.interlaced.yuyv"
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 30 -i "$out/film.interlaced.yuyv" -c:v rawvideo "$out/film.avi"
ff -f lavfi -i "$(scene 30)" -frames:v 12 -pix_fmt yuyv422 -c:v rawvideo "$out/progressive.avi"
ff -f lavfi -i "$(scene 30)" -frames:v 12 -pix_fmt yuyv422 -f rawvideo "$out/progressive.yuyv"
for order in bottom top; do
  ff -f lavfi -i "$(scene 60)" -frames:v 24 -vf format=yuv422p,tinterlace=mode=interleave_$order,format=yuyv422 \
    -f rawvideo "$out/${order:0:1}ff.interlaced.yuyv"
done
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 30 -i "$out/bff.interlaced.yuyv" -c:v rawvideo "$out/bff.avi"
# The same film and bottom-first clips as "I420" (planar 4:2:0, through the WorkFrame road).
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 30 -i "$out/film.interlaced.yuyv" -pix_fmt yuv420p -c:v rawvideo "$out/film_i420.avi"
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 30 -i "$out/bff.interlaced.yuyv" -pix_fmt yuv420p -c:v rawvideo "$out/bff_i420.avi"
