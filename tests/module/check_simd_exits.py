"""Every SIMD routine of the module leaves the processor clean on each way out: after its last
MMX register use, emms (femms in the 3DNow! routines, where emms is the slower form and femms
the one the routine promises; femms elsewhere would fault on processors without 3DNow!), and
after its last non-temporal store, sfence. A missing one breaks no pixel test: the x86-64
build keeps these intrinsics in SSE registers and this processor has no 3DNow!. The 16- and
32-byte bodies use no MMX register but are held to the same sfence rule (movnt* and vmovnt*),
and a body that uses ymm registers must end that use with vzeroupper before it returns, so
that SSE code after it pays no transition penalty.

The check reads the disassembly of each routine in address order and, at every ret (or jump
out of the routine), asks whether an MMX register use or a movnt store came after the last
emms/femms or sfence before it. A call to a function that itself uses MMX registers or movnt
stores counts as such a use, so a body that the compiler keeps out of line is still covered.

On x86-64 the compiler carries the 8-byte intrinsics in SSE registers, so few MMX register
uses are left to see; there each routine of an 8-byte family must still hold the clearing
instruction it promises (or call the routine that does its MMX work and holds it), so that a
routine whose emms/femms went missing fails on both targets.

Usage: check_simd_exits.py OBJDUMP MODULE [ROUTINE...]
(the routines named after the module must be found in it too, beside the usual ones)
"""
import re
import subprocess
import sys

# The routines that must be found; any other function named with a variant suffix is checked too.
EXPECTED = [
    "BlendFrameMmx", "BlendFrameSse", "BlendFrame3DNowExt",
    "ConvertYV12Sse", "ConvertYVU9Sse", "ConvertY41PSse",
    "PackWorkFrameMmx",
    "BlendFrameSse2", "BlendFrameAvx2",
    "ConvertYV12Sse2", "ConvertYV12Avx2", "ConvertYVU9Sse2", "ConvertYVU9Avx2",
    "ConvertY41PSse2", "ConvertY41PAvx2",
    "PackWorkFrameSse2", "PackWorkFrameAvx2",
    "AdaptiveFrameMmx", "AdaptiveFrameSse", "AdaptiveFrame3DNowExt", "AdaptiveFrameSse2", "AdaptiveFrameAvx2",
    "AdaptivePlaneMmx", "AdaptivePlaneSse", "AdaptivePlaneSse2", "AdaptivePlaneAvx2",
    "ConvertNV12Sse", "ConvertNV12Sse2", "ConvertNV12Avx2", "ConvertI420Sse", "ConvertI420Sse2", "ConvertI420Avx2",
    "OnePassYV12Sse2", "OnePassYV12Avx2", "OnePassI420Sse2", "OnePassI420Avx2", "OnePassNV12Sse2", "OnePassNV12Avx2",
    "OnePassYVU9Sse2", "OnePassYVU9Avx2", "OnePassY41PSse2", "OnePassY41PAvx2",
]
VARIANT_NAME = re.compile(r"^([A-Za-z0-9_]+(?:Mmx|Sse|Sse2|Avx2|3DNow|3DNowExt))\(")

HEADER = re.compile(r"^([0-9a-f]+) <(.*)>:$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
MMX_REGISTER = re.compile(r"%mm[0-7]\b")
YMM_REGISTER = re.compile(r"%ymm[0-9]+\b")


def is_stream(mnemonic):
    return mnemonic.startswith("movnt") or mnemonic.startswith("vmovnt")
TARGET = re.compile(r"^([0-9a-f]+)\b")


def functions(listing):
    """(name, start, [(address, mnemonic, operands)]) for each function of the listing."""
    result = []
    current = None
    for text in listing.splitlines():
        header = HEADER.match(text)
        if header:
            current = (header.group(2), int(header.group(1), 16), [])
            result.append(current)
            continue
        line = LINE.match(text)
        if current and line:
            current[2].append((int(line.group(1), 16), line.group(2), line.group(3)))
    return result


def base_name(name):
    return name.split("(", 1)[0].split("::")[-1]


def main():
    objdump, module = sys.argv[1], sys.argv[2]
    expected = EXPECTED + sys.argv[3:]
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", module], check=True,
                             capture_output=True, text=True).stdout
    table = functions(listing)
    if not table:
        print(f"FAIL: no function found in the disassembly of {module}")
        return 1

    # What each function does itself, for the calls into it.
    by_start = {}
    clears = set()  # functions that hold an emms or femms of their own
    for name, start, body in table:
        if any(m in ("emms", "femms") for _, m, _ in body):
            clears.add(start)
        uses_mmx = any(MMX_REGISTER.search(ops) for _, _, ops in body)
        streams = any(is_stream(m) for _, m, _ in body)
        uses_ymm = any(YMM_REGISTER.search(ops) for _, _, ops in body)
        by_start[start] = (name, uses_mmx, streams, uses_ymm)

    routines = [(name, start, body) for name, start, body in table
                if base_name(name) in expected or VARIANT_NAME.match(name)]
    status = 0
    found = {base_name(name) for name, _, _ in routines}
    for missing in sorted(set(expected) - found):
        print(f"FAIL: {missing} not found in {module}")
        status = 1
    if not routines:
        print(f"FAIL: no SIMD routine found in {module}")
        return 1

    for name, start, body in routines:
        short = base_name(name)
        three_dnow = "3DNow" in short
        clear = "femms" if three_dnow else "emms"
        end = body[-1][0] + 1 if body else start
        mmx_since = None     # address of an MMX use after the last clearing instruction
        stream_since = None  # address of a movnt store after the last sfence
        ymm_since = None     # address of a ymm use after the last vzeroupper
        exits = 0
        problems = []
        for address, mnemonic, operands in body:
            target = TARGET.match(operands)
            target = int(target.group(1), 16) if target else None
            if mnemonic == clear:
                mmx_since = None
            elif mnemonic in ("emms", "femms"):
                problems.append(f"{mnemonic} at {address:x}: this routine ends MMX use with {clear}")
            if mnemonic == "sfence":
                stream_since = None
            if MMX_REGISTER.search(operands):
                mmx_since = address
            if is_stream(mnemonic):
                stream_since = address
            if mnemonic == "vzeroupper":
                ymm_since = None
            elif YMM_REGISTER.search(operands):
                ymm_since = address
            if mnemonic.startswith("call") and target in by_start:
                _, callee_mmx, callee_streams, callee_ymm = by_start[target]
                if callee_mmx:
                    mmx_since = address
                if callee_streams:
                    stream_since = address
                if callee_ymm:
                    ymm_since = address
            leaves = mnemonic.startswith("ret") or (
                mnemonic.startswith("jmp") and target is not None and not start <= target < end)
            if leaves:
                exits += 1
                if mmx_since is not None:
                    problems.append(f"{mnemonic} at {address:x} after the MMX use at {mmx_since:x} "
                                    f"with no {clear} between")
                if stream_since is not None:
                    problems.append(f"{mnemonic} at {address:x} after the non-temporal store at "
                                    f"{stream_since:x} with no sfence between")
                if ymm_since is not None:
                    problems.append(f"{mnemonic} at {address:x} after the ymm use at {ymm_since:x} "
                                    f"with no vzeroupper between")
        if exits == 0:
            problems.append("no ret found")
        # The routines of the 8-byte families promise the clearing instruction, in their own
        # body or in a routine they call for their MMX work (a conversion followed by the
        # adaptive pass); the 16- and 32-byte bodies use no MMX register at all.
        promises = re.search(r"(Mmx|Sse|3DNow|3DNowExt)$", short) is not None
        calls_clearing = any(mnemonic.startswith("call") and TARGET.match(operands) and
                             int(TARGET.match(operands).group(1), 16) in clears
                             for _, mnemonic, operands in body)
        if promises and not calls_clearing and not any(m == clear for _, m, _ in body):
            problems.append(f"no {clear} in the routine")
        if problems:
            status = 1
            print(f"FAIL: {short}:")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"ok: {short} ({len(body)} instructions, {exits} exits, {clear}"
                  f"{', sfence' if any(is_stream(m) for _, m, _ in body) else ''}"
                  f"{', vzeroupper' if any(YMM_REGISTER.search(o) for _, _, o in body) else ''})")
    return status


if __name__ == "__main__":
    sys.exit(main())
