// Compares the frames of a raw output file with what the byte formulas of the processor's
// level predict for the frames of a raw input file (both as an independent demuxer wrote
// them: whole frames back to back).
// Usage: tool_frame_check FORMAT WIDTH HEIGHT DEINTERLACE(0|1) INPUT.raw OUTPUT.raw
// Exit 0 when every frame matches; 1 with the first difference otherwise; 2 on bad input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "graph/expected_frames.h"

static std::vector<uint8_t> ReadAll(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: tool_frame_check FORMAT WIDTH HEIGHT DEINTERLACE INPUT.raw OUTPUT.raw\n");
        return 2;
    }
    const std::string format = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const bool deinterlace = std::atoi(argv[4]) != 0;
    const std::vector<uint8_t> input = ReadAll(argv[5]), output = ReadAll(argv[6]);
    const size_t inBytes = InputFrameSize(format, width, height), outBytes = size_t(2 * width * height);
    if (inBytes == 0 || input.empty() || input.size() % inBytes || output.size() % outBytes) {
        std::fprintf(stderr, "frame_check: %zu input bytes, %zu output bytes do not make whole frames\n", input.size(),
                     output.size());
        return 2;
    }
    const size_t frames = input.size() / inBytes;
    if (output.size() / outBytes != frames) {
        std::printf("frame_check: %zu input frames but %zu output frames\n", frames, output.size() / outBytes);
        return 1;
    }
    const int level = QueryCpuLevel();
    for (size_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(format, width, height, level, deinterlace, &input[i * inBytes]);
        const std::string difference = CompareFrame(expected, &output[i * outBytes], outBytes, width, height, 2 * width);
        if (!difference.empty()) {
            std::printf("frame_check: %s frame %zu at level %d: %s\n", format.c_str(), i, level, difference.c_str());
            return 1;
        }
    }
    std::printf("frame_check: %zu %s frames match the level %d formulas\n", frames, format.c_str(), level);
    return 0;
}
