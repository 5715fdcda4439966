// A small writer of uncompressed AVI files (one video stream, an index, one chunk per frame)
// for tests that feed the platform's File Source and AVI Splitter. Portable C++, no Windows
// header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AviTestVideo {
    char FourCC[5];                 // "YUY2", "UYVY", "YV12", ...
    int32_t Width;
    int32_t Height;                 // written positive: YUV lines are top-down either way
    uint16_t BitCount;              // 16 for the packed 4:2:2 formats, 12 for "YV12"
    uint32_t FramesPerSecond;       // whole frames per second
    std::vector<std::vector<uint8_t>> Frames;  // each one whole frame of the format
};

// The whole file in memory.
std::vector<uint8_t> BuildAviTestFile(const AviTestVideo& video);

// Writes it to path; false when the file cannot be written.
bool WriteAviTestFile(const std::string& path, const AviTestVideo& video);
