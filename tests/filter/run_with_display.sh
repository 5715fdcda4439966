#!/usr/bin/env bash
# Runs one Windows test program under Wine with an X server of its own (Xvfb on a display
# number it picks itself) and a Wine prefix of its own, a copy of the project's ready prefix,
# so that the prefix's desktop process starts with that display. The program's picture of
# the property frame (a BMP) is converted to PNG.
# Usage: run_with_display.sh WINE-RUN PROGRAM.exe PREFIX PICTURE.png (the ready prefix is wine-run's)
set -uo pipefail
wine_run=$1 program=$2 prefix=$3 picture=$4
ready=$(env -u MORVATH_WINEPREFIX "$wine_run" --prefix)

command -v Xvfb >/dev/null || { echo "Xvfb is not installed (scripts/setup installs it)"; exit 1; }

if [[ ! -f $ready/system.reg ]]; then
    env MORVATH_WINEPREFIX="$ready" "$wine_run" cmd /c exit 0 >/dev/null 2>&1
fi
WINEPREFIX=$prefix wineserver -k 2>/dev/null
rm -rf "$prefix"
WINEPREFIX=$ready wineserver -w 2>/dev/null || true
"$wine_run" --copy-prefix "$ready" "$prefix" || { echo "cannot copy the prefix"; exit 1; }

# -displayfd: the server takes a free display number and writes it once it accepts clients.
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -f "$number_file"
    rm -rf "$prefix"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -s $number_file ]] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
    sleep 0.1
done
display=$(head -n1 "$number_file")
[[ -n $display ]] || { echo "Xvfb gave no display number"; exit 1; }

bmp=${picture%.png}.bmp
rm -f "$bmp" "$picture"
MORVATH_DISPLAY=":$display" MORVATH_WINEPREFIX="$prefix" \
    MORVATH_SCREENSHOT="Z:$(printf '%s' "$bmp" | tr / '\\')" "$wine_run" "$program"
status=$?

if [[ -f $bmp ]]; then
    ffmpeg -loglevel error -y -i "$bmp" "$picture" && echo "picture of the frame: $picture"
fi
exit $status
