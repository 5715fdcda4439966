// Luma PSNR of deinterlaced clips against their progressive truth, for bench/adaptive-quality.
//   driver truth W H FIRST INTERLACED.gray SOURCE.gray FRAME_TRUTH.gray FIELD_TRUTH.gray
//       finds, for each field of each interlaced frame, the source frame it was woven from
//       (its lines of that parity equal byte for byte) and writes the truths: one picture per
//       frame (the first field's instant; FIRST is "top" or "bottom", the clip's real order)
//       and two per frame (first field, then second)
//   driver ours W H ORDER INTERLACED.gray FRAME_TRUTH.gray FIELD_TRUTH.gray [PREFIX]
//       our routines at frame rate ("frame NAME ...") and field rate ("field NAME ..."); ORDER
//       is the field order the filter is given: "tff", "bff", or "auto" (the type states none).
//       Then what the filter decided (FramePlanner): "plan order TOP BOTTOM", the frames taken
//       as top and as bottom first, and "plan frame-matches WOVEN WORSE" (likewise
//       field-matches), the pictures woven from a field match and those of them that the
//       motion rule would have made closer to the truth. With PREFIX, the motion mode's
//       pictures go to PREFIX.frame.gray and PREFIX.field.gray
//   driver score W H OUTPUT.gray TRUTH.gray       a clip deinterlaced elsewhere, one output
//                                                 picture per truth picture
//   driver candidates W H INTERLACED.gray FRAME_TRUTH.gray
//       rules for the rebuilt lines that also look at the previous frame (top field kept)
// Each score line gives two figures: the PSNR of the clip's mean squared error (every pixel of
// every picture at once: a frame that fails counts in full) and the mean of per-frame PSNRs
// (an exact frame counts 99 dB). Gray clips are raw 8-bit luma. Our routines run on packed 4:2:2
// frames made from the luma (chroma 128), as the filter runs them. The motion mode is called as
// the filter calls it once it holds one frame: frame n is made when frame n + 1 is there, with
// frame n - 1 as Previous and frame n + 1 as Next (the first frame without Previous, the last
// without Next).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dil_adaptive.h"
#include "dil_fieldmatch.h"
#include "dil_fieldmatch_decision.h"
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

bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

double PsnrOf(double squaredError, double pixels) {
    return squaredError == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * pixels / squaredError);
}

// Both figures of a clip, picture by picture.
class Score {
public:
    // x: a picture whose luma bytes lie xStep apart (2 in packed 4:2:2, 1 in gray).
    void Add(const uint8_t* x, size_t xStep, const uint8_t* truth, size_t pixels) {
        double sum = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const double d = double(x[i * xStep]) - double(truth[i]);
            sum += d * d;
        }
        m_squaredError += sum;
        m_pixels += double(pixels);
        m_psnrSum += PsnrOf(sum, double(pixels));
        ++m_pictures;
    }
    double ClipPsnr() const { return PsnrOf(m_squaredError, m_pixels); }
    double MeanPsnr() const { return m_pictures ? m_psnrSum / m_pictures : 0; }

private:
    double m_squaredError = 0, m_pixels = 0, m_psnrSum = 0;
    int m_pictures = 0;
};

void Print(const char* prefix, const char* name, const Score& score) {
    std::printf("%s%s%s %.2f %.2f\n", prefix, *prefix ? " " : "", name, score.ClipPsnr(), score.MeanPsnr());
}

// The clip as the filter would see it: raw luma frames, and the same frames packed 4:2:2.
struct Clip {
    int w = 0, h = 0, frames = 0;
    size_t pixels = 0;
    std::vector<uint8_t> luma;
    std::vector<std::vector<uint8_t>> packed;

    const uint8_t* Luma(int n) const { return luma.data() + size_t(n) * pixels; }
    const uint8_t* Packed(int n) const {
        return n >= 0 && n < frames ? packed[size_t(n)].data() : nullptr;
    }
};

// pack: also make the 4:2:2 frames (only our routines need them).
bool LoadClip(Clip& clip, int w, int h, const char* path, bool pack) {
    clip.w = w;
    clip.h = h;
    clip.pixels = size_t(w) * h;
    clip.luma = ReadAll(path);
    clip.frames = clip.pixels ? int(clip.luma.size() / clip.pixels) : 0;
    if (w <= 0 || h <= 0 || clip.frames == 0) {
        std::fprintf(stderr, "%s: no %dx%d frame\n", path, w, h);
        return false;
    }
    if (!pack)
        return true;
    clip.packed.assign(size_t(clip.frames), std::vector<uint8_t>(2 * clip.pixels));
    for (int n = 0; n < clip.frames; ++n)
        for (size_t i = 0; i < clip.pixels; ++i) {
            clip.packed[size_t(n)][2 * i] = clip.Luma(n)[i];
            clip.packed[size_t(n)][2 * i + 1] = 128;
        }
    return true;
}

// The field order the filter is given for a run: stated by the type, or none ("auto").
enum class StatedOrder { Top, Bottom, None };

// Where the motion mode takes the lines it does not keep from: made by its motion rule, or
// woven whole from the other field of the frame before, of the frame itself or of the frame
// after (a field match: film and progressive frames come out exactly).
enum class Match { None, Previous, Current, Next };

// What the filter decides for one frame before it makes its picture(s).
struct FramePlan {
    int32_t firstParity = 0;                         // 0: the top field is the earlier one; 1: the bottom
    Match match[2] = {Match::None, Match::None};     // [0]: the frame rate's picture and the field rate's
                                                     // first; [1]: the field rate's second
};

// The filter's decisions, frame by frame in stream order, as one run of the filter makes
// them: Plan(n) is called for n = 0, 1, 2, ... once each and may read frames up to n + 1
// only (the filter holds one frame). The filter's own decision objects: the order stated, or
// told by the picture (the evidence of frames n and n + 1, as the filter measures it when frame
// n + 1 arrives), and the field match of each picture.
class FramePlanner {
public:
    FramePlanner(StatedOrder order, const Clip& clip) : m_order(order), m_clip(clip) {
        EngineRecord record{};
        record.Engine.ImageWidth = clip.w;
        record.Engine.ImageHeight = clip.h;
        m_matcher.Configure(FieldMatchRoutinesForLevel(CpuLevelNone), FieldMatchPlaneOf(record, "YUY2"));
        m_detector.Reset();
    }

    FramePlan Plan(int n) {
        FramePlan plan;
        plan.firstParity = m_order == StatedOrder::Bottom ? 1 : 0;
        const MotionFields fields{m_clip.Packed(n - 1), m_clip.Packed(n), m_clip.Packed(n + 1)};
        if (m_order == StatedOrder::None) {
            if (fields.Next && m_detector.WantsEvidence())
                m_detector.Add(m_matcher.Evidence(fields.Current, fields.Next), uint64_t(m_clip.pixels));
            plan.firstParity = m_detector.BottomFirst() ? 1 : 0;
        }
        for (int picture = 0; picture < 2; ++picture)
            plan.match[picture] = MatchOf(m_matcher.Choose(fields, plan.firstParity ^ picture, picture == 0));
        return plan;
    }

private:
    static Match MatchOf(MatchChoice choice) {
        return choice == MatchPrevious ? Match::Previous
             : choice == MatchCurrent  ? Match::Current
             : choice == MatchNext     ? Match::Next
                                       : Match::None;
    }

    StatedOrder m_order;
    const Clip& m_clip;
    FieldMatcher m_matcher;
    FieldOrderDetector m_detector;
};

std::vector<FramePlan> PlanClip(StatedOrder order, const Clip& clip) {
    FramePlanner planner(order, clip);
    std::vector<FramePlan> plans;
    for (int n = 0; n < clip.frames; ++n)
        plans.push_back(planner.Plan(n));
    return plans;
}

MotionFields FieldsAround(const Clip& clip, int n) {
    return MotionFields{clip.Packed(n - 1), clip.Packed(n), clip.Packed(n + 1)};
}

// The kept field of frame n woven with the other field of the matched frame, packed 4:2:2.
// False where the matched frame is outside the clip.
bool Weave(const Clip& clip, int n, int32_t keptParity, Match match, uint8_t* out) {
    const uint8_t* other = clip.Packed(match == Match::Previous ? n - 1 : match == Match::Next ? n + 1 : n);
    if (!other)
        return false;
    const size_t line = 2 * size_t(clip.w);
    for (int y = 0; y < clip.h; ++y)
        std::memcpy(out + y * line, ((y & 1) == keptParity ? clip.Packed(n) : other) + y * line, line);
    return true;
}

// The motion mode's picture: the matched weave where the plan has one, else the motion rule.
// A weave whose error is larger than the rule's would have been is counted as a false match.
struct MatchCount {
    int woven = 0, worse = 0;
};

void MotionPictureOf(const EngineRecord& record, const Clip& clip, int n, int32_t keptParity, int32_t keptIsFirst,
                     Match match, const uint8_t* truth, uint8_t* out, MatchCount& count) {
    const auto squaredError = [&](const uint8_t* picture) {
        double sum = 0;
        for (size_t i = 0; i < clip.pixels; ++i) {
            const double d = double(picture[2 * i]) - double(truth[i]);
            sum += d * d;
        }
        return sum;
    };
    MotionFramePlain(record, out, FieldsAround(clip, n), MotionPicture{keptParity, keptIsFirst});
    if (match == Match::None)
        return;
    std::vector<uint8_t> woven(2 * clip.pixels);
    if (!Weave(clip, n, keptParity, match, woven.data()))
        return;
    ++count.woven;
    if (squaredError(woven.data()) > squaredError(out))
        ++count.worse;
    std::memcpy(out, woven.data(), woven.size());
}

bool LoadTruth(std::vector<uint8_t>& truth, const char* path, size_t pictures, size_t pixels) {
    truth = ReadAll(path);
    if (truth.size() < pictures * pixels) {
        std::fprintf(stderr, "%s: %zu pictures wanted, %zu there\n", path, pictures, truth.size() / pixels);
        return false;
    }
    return true;
}

// The luma of packed 4:2:2 pictures, gathered to be written as a gray clip.
void AppendLuma(std::vector<uint8_t>& pictures, const uint8_t* packed, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i)
        pictures.push_back(packed[2 * i]);
}

// keepPrefix: where not null, the motion mode's pictures are written to PREFIX.frame.gray and
// PREFIX.field.gray, to be looked at beside the truth and the peers.
int Ours(const Clip& clip, StatedOrder order, const char* frameTruthPath, const char* fieldTruthPath,
         const char* keepPrefix) {
    std::vector<uint8_t> frameTruth, fieldTruth;
    if (!LoadTruth(frameTruth, frameTruthPath, size_t(clip.frames), clip.pixels) ||
        !LoadTruth(fieldTruth, fieldTruthPath, 2 * size_t(clip.frames), clip.pixels))
        return 1;
    const std::vector<FramePlan> plans = PlanClip(order, clip);
    EngineRecord record{};
    record.Engine.ImageWidth = clip.w;
    record.Engine.ImageHeight = clip.h;
    record.Engine.OutputPitch = 2 * clip.w;
    std::vector<uint8_t> out(2 * clip.pixels);
    const auto truthFrame = [&](int n) { return frameTruth.data() + size_t(n) * clip.pixels; };

    struct Routine {
        const char* name;
        FrameRoutine routine;
    };
    const Routine routines[] = {{"weave", CopyFrame},
                                {"BlendFramePlain", BlendFramePlain},
                                {"BlendFrameSse", BlendFrameSse},
                                {"AdaptiveFramePlain", AdaptiveFramePlain},
                                {"AdaptiveFrameSse", AdaptiveFrameSse}};
    for (const Routine& r : routines) {
        Score score;
        for (int n = 0; n < clip.frames; ++n) {
            SetKeptField(record, plans[size_t(n)].firstParity);
            r.routine(record, out.data(), clip.Packed(n));
            score.Add(out.data(), 2, truthFrame(n), clip.pixels);
        }
        Print("frame", r.name, score);
    }
    Score motion;
    MatchCount frameMatches, fieldMatches;
    std::vector<uint8_t> kept;
    const auto keep = [&](const char* suffix) {
        if (keepPrefix && !WriteAll((std::string(keepPrefix) + suffix).c_str(), kept))
            std::fprintf(stderr, "cannot write %s%s\n", keepPrefix, suffix);
        kept.clear();
    };
    for (int n = 0; n < clip.frames; ++n) {
        const FramePlan& plan = plans[size_t(n)];
        MotionPictureOf(record, clip, n, plan.firstParity, 1, plan.match[0], truthFrame(n), out.data(), frameMatches);
        motion.Add(out.data(), 2, truthFrame(n), clip.pixels);
        if (keepPrefix)
            AppendLuma(kept, out.data(), clip.pixels);
    }
    Print("frame", "MotionFramePlain", motion);
    keep(".frame.gray");

    // Field rate: each frame's first field kept, then its second.
    Score adaptive;
    motion = Score{};
    for (int n = 0; n < clip.frames; ++n) {
        const FramePlan& plan = plans[size_t(n)];
        for (int picture = 0; picture < 2; ++picture) {
            const int32_t parity = plan.firstParity ^ picture;
            const uint8_t* truth = fieldTruth.data() + (2 * size_t(n) + picture) * clip.pixels;
            SetKeptField(record, parity);
            AdaptiveFramePlain(record, out.data(), clip.Packed(n));
            adaptive.Add(out.data(), 2, truth, clip.pixels);
            MotionPictureOf(record, clip, n, parity, picture == 0 ? 1 : 0, plan.match[picture], truth, out.data(),
                            fieldMatches);
            motion.Add(out.data(), 2, truth, clip.pixels);
            if (keepPrefix)
                AppendLuma(kept, out.data(), clip.pixels);
        }
    }
    Print("field", "AdaptiveFramePlain", adaptive);
    Print("field", "MotionFramePlain", motion);
    keep(".field.gray");

    // What was decided: frames taken as top and as bottom first; pictures woven by a match,
    // and of those, the ones the motion rule would have made better, at frame and field rate.
    int bottomFirst = 0;
    for (const FramePlan& plan : plans)
        bottomFirst += plan.firstParity;
    std::printf("plan order %d %d\n", clip.frames - bottomFirst, bottomFirst);
    std::printf("plan frame-matches %d %d\nplan field-matches %d %d\n", frameMatches.woven, frameMatches.worse,
                fieldMatches.woven, fieldMatches.worse);
    return 0;
}

// For each field of each frame, the source frame whose lines of that parity are the same
// bytes; the search starts where the previous field of that parity was found, since every
// weave the bench makes takes its fields in time order.
int Truth(const Clip& clip, int firstParity, const char* sourcePath, const char* frameTruthPath,
          const char* fieldTruthPath) {
    const std::vector<uint8_t> source = ReadAll(sourcePath);
    const int sourceFrames = int(source.size() / clip.pixels);
    const auto sameField = [&](int n, int s, int parity) {
        for (int y = parity; y < clip.h; y += 2)
            if (std::memcmp(clip.Luma(n) + size_t(y) * clip.w, source.data() + (size_t(s) * clip.h + y) * clip.w,
                            size_t(clip.w)) != 0)
                return false;
        return true;
    };
    std::vector<uint8_t> frameTruth, fieldTruth;
    int last[2] = {0, 0};
    for (int n = 0; n < clip.frames; ++n)
        for (int picture = 0; picture < 2; ++picture) {
            const int parity = firstParity ^ picture;
            int found = -1;
            for (int k = 0; k < sourceFrames && found < 0; ++k) {
                const int s = (last[parity] + k) % sourceFrames;
                if (sameField(n, s, parity))
                    found = s;
            }
            if (found < 0) {
                std::fprintf(stderr, "frame %d: no source frame has its %s field\n", n, parity ? "bottom" : "top");
                return 1;
            }
            last[parity] = found;
            const uint8_t* picked = source.data() + size_t(found) * clip.pixels;
            fieldTruth.insert(fieldTruth.end(), picked, picked + clip.pixels);
            if (picture == 0)
                frameTruth.insert(frameTruth.end(), picked, picked + clip.pixels);
        }
    if (!WriteAll(frameTruthPath, frameTruth) || !WriteAll(fieldTruthPath, fieldTruth)) {
        std::fprintf(stderr, "cannot write the truths\n");
        return 1;
    }
    return 0;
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

// One line per candidate: the PSNR of the clip's mean squared error, kept field = top.
int Candidates(const Clip& clip, const char* frameTruthPath) {
    std::vector<uint8_t> truth;
    if (!LoadTruth(truth, frameTruthPath, size_t(clip.frames), clip.pixels))
        return 1;
    const int w = clip.w, h = clip.h;
    std::vector<uint8_t> out(clip.pixels);
    for (const Candidate& candidate : kCandidates) {
        Score score;
        for (int f = 0; f < clip.frames; ++f) {
            const uint8_t* cur = clip.Luma(f);
            const uint8_t* prev = f > 0 ? clip.Luma(f - 1) : nullptr;
            for (int y = 0; y < h; ++y) {
                const uint8_t* line = cur + size_t(y) * w;
                uint8_t* o = out.data() + size_t(y) * w;
                if (y % 2 == 0) {
                    std::memcpy(o, line, size_t(w));
                    continue;
                }
                const uint8_t* above = line - w;
                const uint8_t* below = y + 1 < h ? line + w : above;
                for (int x = 0; x < w; ++x) {
                    const Neighbours n{above[x], below[x], line[x], prev ? prev[size_t(y) * w + x] : line[x]};
                    o[x] = static_cast<uint8_t>(prev ? candidate.rule(n) : kCandidates[0].rule(n));
                }
            }
            score.Add(out.data(), 1, truth.data() + size_t(f) * clip.pixels, clip.pixels);
        }
        std::printf("%.2f\t%s\n", score.ClipPsnr(), candidate.name);
    }
    return 0;
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s truth W H top|bottom INTERLACED.gray SOURCE.gray FRAME_TRUTH.gray FIELD_TRUTH.gray\n"
                 "       %s ours W H tff|bff|auto INTERLACED.gray FRAME_TRUTH.gray FIELD_TRUTH.gray [PREFIX]\n"
                 "       %s score W H OUTPUT.gray TRUTH.gray\n"
                 "       %s candidates W H INTERLACED.gray FRAME_TRUTH.gray\n",
                 self, self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6)
        return Usage(argv[0]);
    const std::string command = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    Clip clip;
    if (command == "truth" && argc == 9) {
        const std::string first = argv[4];
        if ((first != "top" && first != "bottom") || !LoadClip(clip, w, h, argv[5], false))
            return Usage(argv[0]);
        return Truth(clip, first == "bottom" ? 1 : 0, argv[6], argv[7], argv[8]);
    }
    if (command == "ours" && (argc == 8 || argc == 9)) {
        const std::string order = argv[4];
        if ((order != "tff" && order != "bff" && order != "auto") || !LoadClip(clip, w, h, argv[5], true))
            return Usage(argv[0]);
        return Ours(clip,
                    order == "tff"   ? StatedOrder::Top
                    : order == "bff" ? StatedOrder::Bottom
                                     : StatedOrder::None,
                    argv[6], argv[7], argc == 9 ? argv[8] : nullptr);
    }
    if (command == "score" && argc == 6) {
        if (!LoadClip(clip, w, h, argv[4], false))
            return 1;
        std::vector<uint8_t> truth = ReadAll(argv[5]);
        const int pictures = int(truth.size() / clip.pixels);
        if (pictures == 0 || clip.frames != pictures) {
            std::fprintf(stderr, "%s: %d pictures for %d truths\n", argv[4], clip.frames, pictures);
            return 1;
        }
        Score score;
        for (int k = 0; k < pictures; ++k)
            score.Add(clip.Luma(k), 1, truth.data() + size_t(k) * clip.pixels, clip.pixels);
        std::printf("%.2f %.2f\n", score.ClipPsnr(), score.MeanPsnr());
        return 0;
    }
    if (command == "candidates" && argc == 6) {
        if (!LoadClip(clip, w, h, argv[4], false))
            return 1;
        return Candidates(clip, argv[5]);
    }
    return Usage(argv[0]);
}
