#!/usr/bin/env bash
# The release zip as a Windows user takes it: scripts/package on the two builds, its name and
# contents, its checksums, the project version in both modules' version resources and in both
# tools' --version; then, unpacked in a Wine prefix of its own (a copy of the ready prefix,
# where nothing is registered), install.cmd, a host program of each architecture that makes a
# graph with the filter created by class identifier from the installed module, the packaged
# tools on an ffmpeg-made clip, and uninstall.cmd.
# Usage: package_test.sh WINE-RUN PACKAGE WIN32-BUILD WIN64-BUILD HOST64.exe HOST32.exe WORK-DIR
set -uo pipefail
wine_run=$(realpath "$1") package=$(realpath "$2") build32=$(realpath -m "$3") build64=$(realpath -m "$4")
host64=$(realpath -m "$5") host32=$(realpath -m "$6") work=$(realpath -m "$7")
root=$(dirname "$(dirname "$package")")
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
fresh_work "$work"

winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
# Windows programs write to a file; a crash shows on our standard error.
wine() {
    "$wine_run" "$@" >"$work/wine.out" 2>&1 </dev/null
    local code=$?
    tr -d '\r' <"$work/wine.out"
    grep -E 'wine: Unhandled|Unhandled exception: |terminate called' "$work/wine.out" >&2
    return $code
}

version=$(sed -n 's/^project(Morvath VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
zip=$(MORVATH_PACKAGE_BUILT=1 MORVATH_WIN32_BUILD=$build32 MORVATH_WIN64_BUILD=$build64 "$package" "$work")
if [[ $? -ne 0 || $zip != "$work/morvath-$version-windows.zip" || ! -f $zip ]]; then
    fail "scripts/package made no morvath-$version-windows.zip: '$zip'"
    finish "package checks"
fi
pass "scripts/package made $(basename "$zip")"
python3 -m zipfile -e "$zip" unpacked
dir=$work/unpacked/morvath-$version
listing=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="README.txt SHA256SUMS include/morvath.h install.cmd uninstall.cmd win32/Morvath.ax win32/morvath.exe win64/Morvath.ax win64/morvath.exe "
[[ $listing == "$expected" ]] && pass "the zip holds one folder of $expected" || fail "the zip holds: $listing"
(cd "$dir" && sha256sum --quiet -c SHA256SUMS) && [[ $(wc -l <"$dir/SHA256SUMS") -eq 8 ]] &&
    pass "SHA256SUMS covers the other eight files" || fail "SHA256SUMS does not match: $(cat "$dir/SHA256SUMS")"
for arch in win32 win64; do
    cmp -s "$dir/$arch/Morvath.ax" "$([[ $arch == win32 ]] && echo "$build32" || echo "$build64")/bin/Morvath.ax" &&
        pass "$arch/Morvath.ax is the built module" || fail "$arch/Morvath.ax differs from the build's"
done
grep -q $'\r$' "$dir/install.cmd" && ! grep -qv $'\r$' "$dir/install.cmd" && pass "install.cmd has Windows line ends" ||
    fail "install.cmd lacks CR LF line ends"

# The version resource: the fixed file version and the FileVersion string.
for arch in win32 win64; do
    got=$(python3 - "$dir/$arch/Morvath.ax" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
ms, ls = struct.unpack_from("<II", data, fixed + 8)
key = "FileVersion".encode("utf-16-le") + b"\0\0"
at = data.find(key) + len(key)
at += (4 - at % 4) % 4 if at % 4 else 0
text = data[at:at + 64].decode("utf-16-le", "replace").split("\0")[0]
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16} {text}")
PY
)
    [[ $got == "$version $version" ]] && pass "$arch/Morvath.ax: version resource $got" ||
        fail "$arch/Morvath.ax: version resource '$got', the project's $version"
    got=$(wine "$dir/$arch/morvath.exe" --version)
    [[ $got == "morvath $version" ]] && pass "$arch/morvath.exe --version: $got" || fail "$arch/morvath.exe --version: '$got'"
done

# The three places that list the tool's options agree: --help, the README's option table and
# the release's README.txt name the same options (each in its first column) and the same
# input formats (quoted FourCCs, the compressed kinds and their containers).
help=$(wine "$dir/win64/morvath.exe" --help)
readme_tool=$(sed -n '/^## The tool/,/^## [^T]/p' "$root/README.md")
readme_txt=$(tr -d '\r' <"$dir/README.txt")
options_of() {  # options_of KIND TEXT: the options named in the first column, sorted
    case $1 in
        help) grep -E '^  -' <<<"$2" | sed 's/^  //; s/  .*//' ;;
        table) grep -E '^\| `-' <<<"$2" | cut -d'|' -f2 ;;
        txt) grep -E '^    -' <<<"$2" | sed 's/^    //; s/  .*//' ;;
    esac | grep -oE '(^|[ `])-[-a-z]+' | tr -d ' `' | LC_ALL=C sort -u | tr '\n' ' '
}
formats_of() { grep -oE '"[A-Z0-9]{4}"|H\.264|MPEG-2|MJPEG|\<DV\>|\<MP4\>|\<MKV\>' <<<"$1" | LC_ALL=C sort -u | tr '\n' ' '; }
from_help=$(options_of help "$help") from_table=$(options_of table "$readme_tool") from_txt=$(options_of txt "$readme_txt")
[[ -n $from_help && $from_help == "$from_table" && $from_help == "$from_txt" ]] &&
    pass "--help, the README's table and README.txt name the same options: $from_help" ||
    fail "the options differ: --help '$from_help', README table '$from_table', README.txt '$from_txt'"
from_help=$(formats_of "$help") from_table=$(formats_of "$readme_tool") from_txt=$(formats_of "$readme_txt")
[[ -n $from_help && $from_help == "$from_table" && $from_help == "$from_txt" ]] &&
    pass "--help, the README's tool section and README.txt name the same input formats: $from_help" ||
    fail "the formats differ: --help '$from_help', README '$from_table', README.txt '$from_txt'"

# A prefix of its own, in which nothing is registered yet.
ready=$(env -u MORVATH_WINEPREFIX "$wine_run" --prefix)
if [[ ! -f $ready/system.reg ]]; then
    env -u MORVATH_WINEPREFIX "$wine_run" cmd /c exit 0 >/dev/null 2>&1
fi
prefix=$work/prefix
WINEPREFIX=$ready wineserver -w 2>/dev/null || true
"$wine_run" --copy-prefix "$ready" "$prefix" || { fail "cannot copy the prefix"; finish "package checks"; }
export MORVATH_WINEPREFIX=$prefix
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null; rm -rf "$prefix"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 8 -c:v rawvideo -pix_fmt yuyv422 clip.avi
said=$(wine "$host64" "$(winpath clip.avi)")
[[ $said == *0x80040154* ]] && pass "before install.cmd the class is not registered" || fail "before install.cmd: $said"
said=$(wine cmd /c "$(winpath "$dir/install.cmd")")
[[ $? -eq 0 ]] && pass "install.cmd: $(tr '\n' ' ' <<<"$said")" || fail "install.cmd failed: $said"
for bits in 64 32; do
    host=$host64
    [[ $bits == 32 ]] && host=$host32
    said=$(wine "$host" "$(winpath clip.avi)")
    module=$(winpath "$dir/win$bits/Morvath.ax")
    if [[ $? -eq 0 ]] && grep -qiF "through $module with the" <<<"$said"; then
        pass "a $bits-bit host's graph with the installed filter: $said"
    else
        fail "a $bits-bit host's graph: $said (expected the module $module)"
    fi
    run_said=$(wine "$dir/win$bits/morvath.exe" --quiet -y clip.avi out$bits.avi)
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 out$bits.avi)
    [[ $run_said == "morvath: 8 frames of 96 x 64 'YUY2' -> 'YUY2'"* && $frames == 8 ]] &&
        pass "the packaged win$bits/morvath.exe on an ffmpeg clip: ffprobe counts $frames frames" ||
        fail "the packaged win$bits/morvath.exe: $run_said; ffprobe counts '$frames' frames"
done
cmp -s out32.avi out64.avi && pass "both packaged tools write the same bytes" || fail "the packaged tools' outputs differ"
said=$(wine cmd /c "$(winpath "$dir/uninstall.cmd")")
[[ $? -eq 0 ]] && pass "uninstall.cmd: $(tr '\n' ' ' <<<"$said")" || fail "uninstall.cmd failed: $said"
said=$(wine "$host64" "$(winpath clip.avi)")
[[ $said == *0x80040154* ]] && pass "after uninstall.cmd the class is not registered" || fail "after uninstall.cmd: $said"
finish "package checks"
