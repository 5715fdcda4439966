#!/usr/bin/env bash
# The tool on ffmpeg-made clips that state no field order (plain AVI files): the one line it
# prints when the picture showed the order (bottom first, telecined film) or when it had to
# assume one (progressive frames), none where the order was given; and the telecined clip's
# output read back by ffmpeg: every frame one of the film frames, byte for byte.
# Usage: field_order_tool_test.sh WINE-RUN MORVATH.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") tool=$(realpath "$2") work=$(realpath -m "$3")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"
scene() { echo "smptebars=size=320x240:rate=$1[b];testsrc2=size=80x60:rate=$1[o];[b][o]overlay=x='mod(t*200\,240)':y=60"; }

ff -f lavfi -i "$(scene 60)" -frames:v 12 -vf format=yuv422p,tinterlace=mode=interleave_bottom,format=yuyv422 -c:v rawvideo bff.avi
ff -f lavfi -i "$(scene 24)" -frames:v 24 -pix_fmt yuyv422 -f rawvideo film.source.yuyv
ff -f rawvideo -pix_fmt yuyv422 -s 320x240 -r 24 -i film.source.yuyv -vf format=yuv422p,telecine=pattern=23,format=yuyv422 \
  -r 30 -c:v rawvideo film.avi
ff -f lavfi -i "$(scene 30)" -frames:v 12 -pix_fmt yuyv422 -c:v rawvideo progressive.avi

# tool EXPECTED-LINE-PATTERN|none DESCRIPTION ARGS...
tool() {
    local pattern=$1 what=$2
    shift 2
    "$wine_run" "$tool" --quiet -y --mode motion "$@" >tool.out 2>&1 </dev/null
    local code=$? output
    output=$(tr -d '\r' <tool.out)
    if [[ $code -ne 0 ]]; then
        fail "$what: exit $code: $output"
    elif [[ $pattern == none ]]; then
        grep -q "field order" <<<"$output" && fail "$what: a field-order line where the order was given: $output" ||
            pass "$what: no field-order line"
    elif grep -qE -- "$pattern" <<<"$output"; then
        pass "$what: $(grep 'field order' <<<"$output")"
    else
        fail "$what: no line /$pattern/ in: $output"
    fi
}
tool "^morvath: the file states no field order; the picture shows bottom field first$" "bottom first" bff.avi bff.out.avi
tool none "bottom first given" --field-order bff bff.avi bff.given.avi
tool "^morvath: the file states no field order; the picture shows top field first$" "telecined film" film.avi film.out.avi
tool "^morvath: the file states no field order and the picture shows none; top field first assumed" \
  "progressive frames" progressive.avi progressive.out.avi

ff -i film.out.avi -f rawvideo -pix_fmt yuyv422 film.out.yuyv
if python3 - <<'PY'
frame = 320 * 240 * 2
source = open('film.source.yuyv', 'rb').read()
films = {source[i:i + frame] for i in range(0, len(source), frame)}
out = open('film.out.yuyv', 'rb').read()
frames = [out[i:i + frame] for i in range(0, len(out), frame)]
raise SystemExit(0 if len(frames) == 30 and all(f in films for f in frames) else 1)
PY
then pass "telecined film: all 30 output frames are film frames"; else fail "telecined film: an output frame is no film frame"; fi

finish "field order checks"
