#!/usr/bin/env bash
# The tool many times in a row on a loaded machine: every run must either succeed or say why
# in a "morvath:" line. Not part of the test run (it takes minutes and loads the machine on
# purpose); run it by hand after building both Windows presets.
# Usage: tests/tools/load_runs.sh [RUNS-PER-ARCHITECTURE] [LOAD-JOBS]   (default 300 and 4)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-300} load=${2:-4}
work=$(mktemp -d)
cd "$work" || exit 1
wine_run=$root/scripts/wine-run
for format in YUY2 YV12 Y41P; do
    "$wine_run" "$root/build/win64/bin/morvath.exe" -y --make-clip $format 64 48 6 clip_$format.avi >/dev/null 2>&1
done
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6 -c:v libx264 -pix_fmt yuv420p clip_h264.mkv
# The load: encodes that keep the processors busy, ended by their process ids.
loaders=()
for ((i = 0; i < load; i++)); do
    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 3600 -c:v libx264 -f null - &
    loaders+=($!)
done
trap 'kill "${loaders[@]}" 2>/dev/null; rm -rf "$work"' EXIT
ok=0 said=0 silent=0
modes=(blend adaptive motion) rates=(frame field) orders=(auto tff bff)
clips=(clip_YUY2.avi clip_YV12.avi clip_Y41P.avi clip_h264.mkv)
for bits in 64 32; do
    for ((i = 0; i < runs; i++)); do
        output=$("$wine_run" "$root/build/win$bits/bin/morvath.exe" -y --quiet --mode ${modes[i % 3]} \
            --rate ${rates[i / 3 % 2]} --field-order ${orders[i / 6 % 3]} ${clips[i % 4]} out.avi 2>&1 </dev/null)
        code=$?
        if [[ $code -eq 0 ]]; then
            ok=$((ok + 1))
        elif grep -q '^morvath: ' <<<"$output"; then
            said=$((said + 1))
            echo "run $i ($bits-bit): exit $code: $output"
        else
            silent=$((silent + 1))
            echo "run $i ($bits-bit): exit $code WITHOUT A WORD: $output"
        fi
    done
done
echo "load runs: $ok succeeded, $said failed saying why, $silent failed silently (load $(cut -d' ' -f1-3 /proc/loadavg))"
[[ $silent -eq 0 ]]
