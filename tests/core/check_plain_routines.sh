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
  AdaptiveFramePlain AdaptivePlanePlain ConvertYV12AdaptivePlain
  ConvertYVU9AdaptivePlain ConvertY41PAdaptivePlain AdaptiveRoutineForLevel SetKeptField
  MotionFramePlain MotionUyvyFramePlain MotionWorkFramePlain MotionY41PWorkFramePlain MotionRoutineForLevel
  ConvertNV12Plain ConvertI420Plain ConvertNV12Progressive ConvertI420Progressive
  ConvertNV12AdaptivePlain ConvertI420AdaptivePlain WorkFrameFormat
  OnePassYV12Plain OnePassI420Plain OnePassNV12Plain OnePassYVU9Plain OnePassY41PPlain OnePassRoutineForLevel
  CombFieldsPlain OrderEvidencePlain FieldMatchRoutinesForLevel FieldMatchPlaneOf
)

# One pass over the disassembly: each routine's instructions (every function whose symbol
# names it, up to the blank line that ends the function) are counted and searched as they go
# by. (A bare movq is a 64-bit integer move on x86-64; the MMX and SSE forms name a register.)
"$objdump" -d -C --no-show-raw-insn "$exe" | awk -v names="${routines[*]}" -v exe="$exe" '
  BEGIN {
    count = split(names, routine, " ")
    simd = "%mm[0-7]|%[xy]mm|emms|femms|pavg|movnt|prefetch|pshuf|punpck|paddb|pand|psrl"
  }
  /^[0-9a-f]+ <.*>:$/ {
    inside = 0
    for (i = 1; i <= count; ++i)
      if (index($0, "<" routine[i] "(") > 0) { inside = i; found[i] = 1; break }
    next
  }
  inside && NF == 0 { inside = 0 }
  inside {
    ++instructions[inside]
    if ($0 ~ simd && hits[inside]++ < 5) shown[inside] = shown[inside] $0 "\n"
  }
  END {
    status = 0
    for (i = 1; i <= count; ++i) {
      if (!found[i] || !instructions[i]) {
        print "FAIL: " routine[i] " not found in " exe
        status = 1
      } else if (hits[i]) {
        print "FAIL: " routine[i] " uses SIMD instructions:"
        printf "%s", shown[i]
        status = 1
      } else {
        print "ok: " routine[i] " (" instructions[i] " instructions)"
      }
    }
    exit status
  }'
