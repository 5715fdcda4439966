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
// lines half a frame later, so every moving edge combs. Lines are stored in the format's row
// order, so every format shows the same picture the same way up.
std::vector<uint8_t> MakeClipFrame(uint32_t fourCC, int32_t width, int32_t height, int32_t frame);

// Row order, as the filter and other readers of AVI files take it: "Y41P" frames are stored
// bottom-up (the first line in memory is the picture's last), the other four top-down.
bool IsBottomUpFourCC(uint32_t fourCC);

// "I420" and "IYUV": "YV12" with the two chroma planes in the other order (U before V).
bool IsI420FourCC(uint32_t fourCC);
// Exchanges the two chroma planes of a 4:2:0 planar frame in place (I420 <-> YV12).
void ExchangeChromaPlanes(uint8_t* frame, int32_t width, int32_t height);

// "YUV9" (as ffmpeg writes yuv410p): "YVU9" with the two chroma planes in the other order.
bool IsYuv9FourCC(uint32_t fourCC);
// Exchanges the two chroma planes of a 4:1:0 planar frame in place (YUV9 <-> YVU9).
void ExchangeChromaPlanes410(uint8_t* frame, int32_t width, int32_t height);

// Converts a frame of `fourCC`, in its own row order, to top-down 8-bit RGB (3 bytes per
// pixel, BT.601 studio range). False for a format it does not know.
bool FrameToRgb(uint32_t fourCC, int32_t width, int32_t height, const uint8_t* frame, std::vector<uint8_t>& rgb);

// Writes two RGB pictures of the same size side by side (before on the left) as a PNG.
bool WriteSideBySidePng(const std::wstring& path, int32_t width, int32_t height, const std::vector<uint8_t>& left,
                        const std::vector<uint8_t>& right);
