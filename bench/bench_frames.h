// Frame buffers for the benchmarks: 64-byte aligned, filled with a fixed pseudo-random
// pattern so that no routine sees flat data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dil_kni.h"

struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t[], FreeBytes>;

inline Bytes MakeFrame(size_t size, uint32_t seed) {
    Bytes bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)));
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

// A packed 4:2:2 frame of width x height pixels: its bytes, and the record of a routine that
// writes it at its own pitch.
inline size_t PackedFrameBytes(int width, int height) { return 2 * static_cast<size_t>(width) * height; }
inline EngineRecord PackedFrameRecord(int width, int height) {
    EngineRecord record{};
    record.Engine.ImageWidth = width;
    record.Engine.ImageHeight = height;
    record.Engine.OutputPitch = 2 * width;
    return record;
}
