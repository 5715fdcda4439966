// Mean luma PSNR of deinterlaced clips against their progressive truth, for bench/adaptive-quality.
//   driver routines W H FRAMES INTERLACED.gray TRUTH.gray   one column per routine of ours
//   driver file W H FRAMES OUTPUT.gray TRUTH.gray           a clip deinterlaced elsewhere
//   driver fields W H FRAMES INTERLACED.gray TRUTH.gray     field rate: two pictures per frame,
//                                                           against source frames 2n and 2n + 1
//   driver fieldfile W H FRAMES OUTPUT.gray TRUTH.gray      field rate, deinterlaced elsewhere
//   driver candidates W H FRAMES INTERLACED.gray TRUTH.gray rules for the rebuilt lines that
//                                                           also look at the previous frame
// Gray clips are raw 8-bit luma; truth frame 2n is compared with output frame n (at field rate,
// truth frame k with output frame k). Our routines run on packed 4:2:2 frames made from the
// luma (chroma 128), as the filter runs them; the motion mode gets the frame before as its
// history (none for the first) and no look-ahead, as the filter calls it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dil_adaptive.h"
#include "dil_kni.h"
#include "dil_motion.h"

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

// Rules for a byte of the rebuilt field from its neighbours in the kept lines (A above, B
// below), itself (C) and the same byte of the previous frame (P, the same field one frame
// earlier). The first frame, without a previous one, takes the spatial rule of the filter.
struct Neighbours {
    int A, B, C, P;
};

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
int Lo(const Neighbours& n) { return std::max(std::min(n.A, n.B) - 2, 0); }
int Hi(const Neighbours& n) { return std::min(std::max(n.A, n.B) + 2, 255); }
int Spatial(const Neighbours& n) { return (n.A + n.B + 1) >> 1; }
int Temporal(const Neighbours& n) { return (n.P + n.C + 1) >> 1; }
bool Between(const Neighbours& n) { return n.C >= Lo(n) && n.C <= Hi(n); }

struct Candidate {
    const char* name;
    int (*rule)(const Neighbours&);
};

const Candidate kCandidates[] = {
    {"the filter's rule: C between A and B (within 2), else (A+B)/2",
     [](const Neighbours& n) { return Between(n) ? n.C : Spatial(n); }},
    {"(A+B)/2 everywhere", Spatial},
    {"(P+C)/2 clamped to A..B (within 2)", [](const Neighbours& n) { return Clamp(Temporal(n), Lo(n), Hi(n)); }},
    {"median of A, B, (P+C)/2", [](const Neighbours& n) { return Median(n.A, n.B, Temporal(n)); }},
    {"((A+B)/2 + (P+C)/2)/2", [](const Neighbours& n) { return (Spatial(n) + Temporal(n) + 1) >> 1; }},
    {"3/8 (A+B)/2 + 5/8 (P+C)/2", [](const Neighbours& n) { return (3 * Spatial(n) + 5 * Temporal(n) + 4) >> 3; }},
    {"C where still (abs(P-C) <= 2) and between, else the mean of both means",
     [](const Neighbours& n) {
         return Between(n) && std::abs(n.P - n.C) <= 2 ? n.C : (Spatial(n) + Temporal(n) + 1) >> 1;
     }},
    {"(P+C)/2 where abs(P-C) <= abs(A-B), else the filter's rule",
     [](const Neighbours& n) {
         return std::abs(n.P - n.C) <= std::abs(n.A - n.B) ? Temporal(n) : Between(n) ? n.C : Spatial(n);
     }},
};

// One column per candidate: the mean luma PSNR over the frames, kept field = top.
void Candidates(int w, int h, int frames, const uint8_t* clip, const uint8_t* truth) {
    const size_t pixels = size_t(w) * h;
    std::vector<uint8_t> out(pixels);
    for (const Candidate& candidate : kCandidates) {
        double sum = 0;
        for (int f = 0; f < frames; ++f) {
            const uint8_t* cur = clip + f * pixels;
            const uint8_t* prev = f > 0 ? cur - pixels : nullptr;
            for (int y = 0; y < h; ++y) {
                const uint8_t* line = cur + size_t(y) * w;
                uint8_t* o = out.data() + size_t(y) * w;
                if (y % 2 == 0) {
                    std::memcpy(o, line, w);
                    continue;
                }
                const uint8_t* above = line - w;
                const uint8_t* below = y + 1 < h ? line + w : above;
                for (int x = 0; x < w; ++x) {
                    const Neighbours n{above[x], below[x], line[x], prev ? prev[size_t(y) * w + x] : line[x]};
                    o[x] = static_cast<uint8_t>(prev ? candidate.rule(n) : kCandidates[0].rule(n));
                }
            }
            sum += Psnr(out.data(), 1, truth + 2 * f * pixels, pixels);
        }
        std::printf("%.2f\t%s\n", sum / frames, candidate.name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s routines|file|fields|fieldfile|candidates W H FRAMES CLIP.gray TRUTH.gray\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), frames = std::atoi(argv[4]);
    const size_t pixels = size_t(w) * h;
    const std::vector<uint8_t> clip = ReadAll(argv[5]), truth = ReadAll(argv[6]);
    if (clip.size() < pixels * frames || truth.size() < pixels * 2 * frames) {
        std::fprintf(stderr, "clips too short\n");
        return 1;
    }
    if (std::strcmp(argv[1], "candidates") == 0) {
        Candidates(w, h, frames, clip.data(), truth.data());
        return 0;
    }
    if (std::strcmp(argv[1], "file") == 0) {
        double sum = 0;
        for (int n = 0; n < frames; ++n)
            sum += Psnr(clip.data() + n * pixels, 1, truth.data() + 2 * n * pixels, pixels);
        std::printf("%.2f\n", sum / frames);
        return 0;
    }
    EngineRecord record{};
    record.Engine.ImageWidth = w;
    record.Engine.ImageHeight = h;
    record.Engine.OutputPitch = 2 * w;
    std::vector<std::vector<uint8_t>> packed(frames, std::vector<uint8_t>(2 * pixels));
    for (int n = 0; n < frames; ++n)
        for (size_t i = 0; i < pixels; ++i) {
            packed[n][2 * i] = clip[n * pixels + i];
            packed[n][2 * i + 1] = 128;
        }
    std::vector<uint8_t> out(2 * pixels);
    if (std::strcmp(argv[1], "fieldfile") == 0) {
        double sum = 0;
        for (int k = 0; k < 2 * frames; ++k)
            sum += Psnr(clip.data() + k * pixels, 1, truth.data() + k * pixels, pixels);
        std::printf("%.2f\n", sum / (2 * frames));
        return 0;
    }
    if (std::strcmp(argv[1], "fields") == 0) {
        // Each frame's top field first, then its bottom field, each kept in turn.
        double adaptive = 0, motion = 0;
        for (int n = 0; n < frames; ++n)
            for (int parity = 0; parity < 2; ++parity) {
                const uint8_t* truthFrame = truth.data() + (2 * n + parity) * pixels;
                SetKeptField(record, parity);
                AdaptiveFramePlain(record, out.data(), packed[n].data());
                adaptive += Psnr(out.data(), 2, truthFrame, pixels);
                const MotionFields fields{n > 0 ? packed[n - 1].data() : nullptr, packed[n].data(), nullptr};
                MotionFramePlain(record, out.data(), fields, MotionPicture{parity, parity == 0 ? 1 : 0});
                motion += Psnr(out.data(), 2, truthFrame, pixels);
            }
        std::printf("AdaptiveFramePlain %.2f\nMotionFramePlain %.2f\n", adaptive / (2 * frames),
                    motion / (2 * frames));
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
    SetKeptField(record, 0);
    for (const Routine& r : routines) {
        double sum = 0;
        for (int n = 0; n < frames; ++n) {
            r.routine(record, out.data(), packed[n].data());
            sum += Psnr(out.data(), 2, truth.data() + 2 * n * pixels, pixels);
        }
        std::printf("%s %.2f\n", r.name, sum / frames);
    }
    double sum = 0;
    for (int n = 0; n < frames; ++n) {
        const MotionFields fields{n > 0 ? packed[n - 1].data() : nullptr, packed[n].data(), nullptr};
        MotionFramePlain(record, out.data(), fields, MotionPicture{0, 1});
        sum += Psnr(out.data(), 2, truth.data() + 2 * n * pixels, pixels);
    }
    std::printf("MotionFramePlain %.2f\n", sum / frames);
    return 0;
}
