#!/usr/bin/env bash
# fuzz/capture_types.sh [OUT]: the media types that the platform's splitters offer, captured as
# inputs of fuzz_media_type into OUT (default fuzz/platform_types, committed: a few hundred
# bytes each, so that making the seeds needs no Wine). Clips made by ffmpeg: uncompressed AVI
# for the AVI Splitter, and H.264 in MP4 and MKV, MPEG-2 in program and transport streams,
# MJPEG and DV in AVI for the GStreamer splitter; each through the 32-bit and the 64-bit
# capture_types.exe of build/win32 and build/win64 (scripts/test builds them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/fuzz/platform_types}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
ff() { ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 5 "$@"; }
ff -c:v rawvideo -pix_fmt yuyv422 "$work/yuy2.avi"
ff -c:v rawvideo -pix_fmt uyvy422 "$work/uyvy.avi"
ff -c:v rawvideo -pix_fmt yuv420p -vtag YV12 "$work/yv12.avi"
ff -c:v rawvideo -pix_fmt yuv420p "$work/i420.avi"
ff -c:v libx264 -pix_fmt yuv420p "$work/h264.mp4"
ff -c:v libx264 -pix_fmt yuv420p "$work/h264.mkv"
ff -c:v mpeg2video -f vob "$work/mpeg2.mpg"
ff -c:v mpeg2video -f mpegts "$work/mpeg2.ts"
ff -c:v mjpeg "$work/mjpeg.avi"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 3 -c:v dvvideo -pix_fmt yuv420p \
  "$work/dv.avi"
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
for arch in win32 win64; do
  program=$root/build/$arch/tests/parsers/capture_types.exe
  [[ -f $program ]] || { echo "capture_types: $program is not built"; exit 2; }
  for clip in "$work"/*; do
    name=$(basename "$clip")
    "$root/scripts/wine-run" "$program" "$(winpath "$clip")" "$(winpath "$out/${name//./_}.$arch")" ||
      echo "capture_types: $name: no type ($arch)"
  done
done
# Many clips decode to the same types: keep one file of each.
(cd "$out" && md5sum -- * | sort | awk 'seen[$1]++ {print $2}' | xargs -r rm -f --)
echo "capture_types: $(ls "$out" | wc -l) distinct types in $out"
