// Byte counts of the frames that the filter's routines read and write, in 64 bits so that no
// size a peer can announce wraps around. The filter refuses types whose counts do not fit in
// a signed 32-bit integer and checks every sample buffer against them before a routine runs.
#pragma once

#include <cstdint>
#include <cstring>

// Bytes of one input frame of the named format ("YUY2", "UYVY", "YV12", "I420", "NV12",
// "YVU9", "Y41P"), as much as the frame routine reads from a sample; -1 for any other name.
// The planar chroma planes hold (W * H) >> 2 or >> 4 bytes each ("NV12" the room of both
// 4:2:0 planes), "Y41P" lines W + W / 2 bytes; the conversions read no further, also for odd
// sizes.
inline int64_t InputFrameBytes(const char* format, int64_t width, int64_t height) {
    const int64_t luma = width * height;
    if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0)
        return 2 * luma;
    if (std::strcmp(format, "YV12") == 0 || std::strcmp(format, "I420") == 0 || std::strcmp(format, "NV12") == 0)
        return luma + 2 * (luma >> 2);
    if (std::strcmp(format, "YVU9") == 0)
        return luma + 2 * (luma >> 4);
    if (std::strcmp(format, "Y41P") == 0)
        return height * (width + (width >> 1));
    return -1;
}

// Bytes of the 4:2:0 WorkFrame: W * H * 12 / 8.
inline int64_t WorkFrameBytes(int64_t width, int64_t height) { return width * height * 12 / 8; }

// Bytes of an output frame of H lines of 2W image bytes spaced pitch apart.
inline int64_t OutputFrameBytes(int64_t width, int64_t height, int64_t pitch) {
    return (height - 1) * pitch + 2 * width;
}

inline bool IsPackedFormat(const char* format) {
    return std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0;
}
