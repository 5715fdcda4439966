#!/usr/bin/env bash
# Disassembles the plain routines of an i686 or x86-64 executable and fails on any MMX, SSE or
# 3DNow! instruction or register in them: they must run on a processor of capability level 0,
# and on x86-64 they stay the same scalar code (the compiler is not to vectorise them with the
# SSE2 of that baseline).
# Usage: check_plain_routines.sh OBJDUMP EXECUTABLE
set -euo pipefail
objdump=$1
exe=$2

routines=(
  BlendFramePlain CopyFrame DetectCpuFeatures QueryCpuLevel
  ConvertYV12Plain ConvertYVU9Plain ConvertY41PPlain PackWorkFramePlain
  SetConversionGeometry SelectConversionRoutines SetupPacker ConfigureEngine
  SetupPackerForLevel ConfigureEngineForLevel TopDownPlaneStarts BottomUpPlaneStarts
  ConvertYV12Progressive ConvertYVU9Progressive ConvertY41PProgressive ProgressiveConversionRoutine
  AdaptiveFramePlain AdaptivePlanePlain AdaptiveWorkFramePlain ConvertYV12AdaptivePlain
  ConvertYVU9AdaptivePlain ConvertY41PAdaptivePlain AdaptiveRoutineForLevel SetKeptField
  ConvertNV12Plain ConvertI420Plain ConvertNV12Progressive ConvertI420Progressive
  ConvertNV12AdaptivePlain ConvertI420AdaptivePlain WorkFrameFormat
  OnePassYV12Plain OnePassI420Plain OnePassNV12Plain OnePassYVU9Plain OnePassY41PPlain OnePassRoutineForLevel
)

listing=$("$objdump" -d -C --no-show-raw-insn "$exe")
status=0
for routine in "${routines[@]}"; do
  body=$(awk -v name="$routine" '
    /^[0-9a-f]+ <.*>:$/ { inside = (index($0, "<" name "(") > 0); next }
    inside && NF == 0 { inside = 0 }
    inside { print }' <<<"$listing")
  if [[ -z $body ]]; then
    echo "FAIL: $routine not found in $exe"
    status=1
    continue
  fi
  # (A bare movq is a 64-bit integer move on x86-64; the MMX and SSE forms name a register.)
  simd=$(grep -E '%mm[0-7]|%[xy]mm|emms|femms|pavg|movnt|prefetch|pshuf|punpck|paddb|pand|psrl' <<<"$body" || true)
  if [[ -n $simd ]]; then
    echo "FAIL: $routine uses SIMD instructions:"
    echo "$simd" | head -n 5
    status=1
  else
    echo "ok: $routine ($(wc -l <<<"$body") instructions)"
  fi
done
exit $status
