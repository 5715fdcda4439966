// Pictures for people: synthetic interlaced clips in the five input formats, and frames of
// any of those formats (and of the packed output) turned into RGB for a PNG still.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "avi_file.h"

// The five formats the filter accepts, by FourCC.
bool IsFilterInputFourCC(uint32_t fourCC);
// Bits per pixel of a format, as its bitmap header states them.
uint16_t BitCountOf(uint32_t fourCC);

// One frame of the synthetic clip in `fourCC` (W a multiple of 8, H of 4): a moving bar and
// a moving disc over a gradient, the even lines drawn at the frame's instant and the odd
// lines half a frame later, so every moving edge combs.
std::vector<uint8_t> MakeClipFrame(uint32_t fourCC, int32_t width, int32_t height, int32_t frame);

// Converts a top-down frame of `fourCC` to 8-bit RGB (3 bytes per pixel, BT.601 studio range).
// False for a format it does not know.
bool FrameToRgb(uint32_t fourCC, int32_t width, int32_t height, const uint8_t* frame, std::vector<uint8_t>& rgb);

// Writes two RGB pictures of the same size side by side (before on the left) as a PNG.
bool WriteSideBySidePng(const std::wstring& path, int32_t width, int32_t height, const std::vector<uint8_t>& left,
                        const std::vector<uint8_t>& right);
