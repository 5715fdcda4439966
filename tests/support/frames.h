// Frames and media types of the input formats: plane layout, byte counts, seeded content.
#pragma once

#include <streams.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One plane of a frame: where it starts, the bytes of one line, the number of lines. Lines
// follow each other without gaps.
struct FramePlane {
    size_t offset;
    size_t lineBytes;
    size_t lines;
};

// Layout of one frame of `fourcc` ("YUY2", "UYVY", "YV12", "I420", "IYUV", "NV12", "YVU9",
// "Y41P") at width × |height|:
//   YUY2, UYVY  one plane of 2W bytes per line
//   YV12        Y (W × H), then V and U, each (W/2) × (H/2)
//   I420, IYUV  Y, then U and V, each (W/2) × (H/2)
//   NV12        Y, then one plane of (W/2) U V pairs per line, H/2 lines
//   YVU9        Y (W × H), then V and U, each (W/4) × (H/4)
//   Y41P        one plane of W + W/2 bytes per line (12 bytes per 8 pixels)
struct FrameLayout {
    size_t bytes = 0;
    std::vector<FramePlane> planes;
};

bool IsKnownFormat(const std::string& fourcc);
FrameLayout LayoutOf(const std::string& fourcc, long width, long height);
size_t FrameBytes(const std::string& fourcc, long width, long height);
DWORD FourCCOf(const std::string& fourcc);
GUID SubtypeOf(const std::string& fourcc);  // MEDIASUBTYPE_<fourcc>
WORD BitCountOf(const std::string& fourcc);  // 16, 12, 9 or 12

// MEDIATYPE_Video / FORMAT_VideoInfo with a whole VIDEOINFOHEADER: biWidth = width, biHeight
// = height as given (negative for a top-down frame), the format's bit count and compression,
// biSizeImage and fixed-size samples of one frame, rectangles of the whole picture.
CMediaType MakeVideoType(const std::string& fourcc, long width, long height,
                         REFERENCE_TIME frameDuration = 333333);

// Seeded random bytes for a whole frame; the same seed gives the same frame.
std::vector<uint8_t> MakeRandomFrame(size_t bytes, uint32_t seed);
