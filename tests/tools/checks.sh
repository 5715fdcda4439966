# What the tool test scripts share, sourced by each: a fresh work folder, the counting of
# checks, ffmpeg quiet and without a terminal, and the summary line that ends a script.

# fresh_work DIR: DIR made empty, and the working folder.
fresh_work() {
    rm -rf "$1"
    mkdir -p "$1"
    cd "$1" || exit 1
}

failures=0 checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAILED: $*"; }
ff() { ffmpeg -nostdin -v error -y "$@"; }

# finish WHAT: "WHAT: N passed, N failed", and the script's exit: non-zero on any failure.
finish() {
    echo "$1: $((checks - failures)) passed, $failures failed"
    exit $((failures == 0 ? 0 : 1))
}
