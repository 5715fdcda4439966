// What the filter's output frame must be, worked out byte by byte from the formulas of each
// processor level: the blends for packed 4:2:2 input, field keeping or three-line blending
// into a 4:2:0 work frame followed by packing for planar and 4:1:1 input. Never calls the
// routines under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of one input frame of the format as a peer delivers it (lines back to back).
size_t InputFrameSize(const std::string& format, int width, int height);

// The H lines of 2W bytes that the filter writes for this input frame, tightly packed.
// level is the CpuLevel the run was configured with; deinterlace false means a frame that is
// not deinterlaced: copied for packed input, every luma line kept for planar input.
std::vector<uint8_t> ExpectedOutputFrame(const std::string& format, int width, int height, int level,
                                         bool deinterlace, const uint8_t* source);

// The adaptive mode's frame: the lines of the kept field (0: source lines 0, 2, ...; 1: lines
// 1, 3, ...) as they are, each byte of the other field kept where it lies within 2 of the
// range of the kept bytes above and below it, else their rounding average; planar and 4:1:1
// input through the work frame with every line kept, then packed.
std::vector<uint8_t> ExpectedAdaptiveFrame(const std::string& format, int width, int height, int keptField,
                                           const uint8_t* source);

// Empty when the H lines of 2W bytes at `pitch` in `actual` equal `expected`; otherwise where
// the first difference is (line, byte, both values) and how many bytes differ.
std::string CompareFrame(const std::vector<uint8_t>& expected, const uint8_t* actual, size_t actualSize,
                         int width, int height, long pitch);
