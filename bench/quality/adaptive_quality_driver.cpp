// Mean luma PSNR of deinterlaced clips against their progressive truth, for bench/adaptive-quality.
//   driver routines W H FRAMES INTERLACED.gray TRUTH.gray   one column per routine of ours
//   driver file W H FRAMES OUTPUT.gray TRUTH.gray           a clip deinterlaced elsewhere
// Gray clips are raw 8-bit luma; truth frame 2n is compared with output frame n. Our routines
// run on packed 4:2:2 frames made from the luma (chroma 128), as the filter runs them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dil_adaptive.h"
#include "dil_kni.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

double Psnr(const uint8_t* x, size_t xStep, const uint8_t* truth, size_t pixels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const double d = double(x[i * xStep]) - double(truth[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(pixels) / sum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s routines|file W H FRAMES CLIP.gray TRUTH.gray\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
    const size_t pixels = size_t(w) * h;
    const std::vector<uint8_t> clip = ReadAll(argv[5]), truth = ReadAll(argv[6]);
    if (clip.size() < pixels * frames || truth.size() < pixels * (2 * frames - 1)) {
        std::fprintf(stderr, "clips too short\n");
        return 1;
    }
    if (std::strcmp(argv[1], "file") == 0) {
        double sum = 0;
        for (int n = 0; n < frames; ++n)
            sum += Psnr(clip.data() + n * pixels, 1, truth.data() + 2 * n * pixels, pixels);
        std::printf("%.2f\n", sum / frames);
        return 0;
    }
    struct Routine {
        const char* name;
        FrameRoutine routine;
    };
    const Routine routines[] = {{"weave", CopyFrame},
                                {"BlendFramePlain", BlendFramePlain},
                                {"BlendFrameSse", BlendFrameSse},
                                {"AdaptiveFramePlain", AdaptiveFramePlain},
                                {"AdaptiveFrameSse", AdaptiveFrameSse}};
    EngineRecord record{};
    record.Engine.ImageWidth = w;
    record.Engine.ImageHeight = h;
    record.Engine.OutputPitch = 2 * w;
    SetKeptField(record, 0);
    std::vector<uint8_t> packed(2 * pixels), out(2 * pixels);
    for (const Routine& r : routines) {
        double sum = 0;
        for (int n = 0; n < frames; ++n) {
            for (size_t i = 0; i < pixels; ++i) {
                packed[2 * i] = clip[n * pixels + i];
                packed[2 * i + 1] = 128;
            }
            r.routine(record, out.data(), packed.data());
            sum += Psnr(out.data(), 2, truth.data() + 2 * n * pixels, pixels);
        }
        std::printf("%s %.2f\n", r.name, sum / frames);
    }
    return 0;
}
