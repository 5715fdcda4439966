// Motion-adaptive deinterlace: the plain rule on hand-made pictures (a still picture gives the
// woven frame, no history gives the spatial rule, a moving comb is rebuilt, a moving byte that
// does not comb pulls the result towards itself, the fields around the kept one are the ones
// read), then every SIMD form against the plain form on
// random geometry with history (still and moving regions, both kept fields and instants, every
// combination of missing fields, guard zones, exact-end fields, unaligned pointers), the
// WorkFrame forms, the selection, and the machine state left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "dil_motion.h"

namespace {

struct Form {
    const char* name;
    MotionRoutine packed, uyvy, planar, y41p;
    bool (*available)(const CpuFeatures&);
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

const Form kPlain{"Plain", MotionFramePlain, MotionUyvyFramePlain, MotionWorkFramePlain, MotionY41PWorkFramePlain, Always};
const Form kWideForms[] = {
    {"Sse2", MotionFrameSse2, MotionUyvyFrameSse2, MotionWorkFrameSse2, MotionY41PWorkFrameSse2, HasSse2},
    {"Avx2", MotionFrameAvx2, MotionUyvyFrameAvx2, MotionWorkFrameAvx2, MotionY41PWorkFrameAvx2, HasAvx2},
};

EngineRecord PackedRecord(int32_t width, int32_t height, int32_t pitch) {
    EngineRecord record{};
    record.Engine.ImageWidth = width;
    record.Engine.ImageHeight = height;
    record.Engine.OutputPitch = pitch;
    return record;
}

using Frame = std::vector<uint8_t>;

// Runs the plain packed form on frames of `height` lines of `bytes` bytes.
Frame RunPlain(int32_t height, size_t bytes, const Frame* previous, const Frame& current, const Frame* next,
               MotionPicture picture) {
    const EngineRecord record = PackedRecord(static_cast<int32_t>(bytes / 2), height, static_cast<int32_t>(bytes));
    Frame out(current.size(), 0x5A);
    MotionFramePlain(record, out.data(),
                     MotionFields{previous ? previous->data() : nullptr, current.data(), next ? next->data() : nullptr},
                     picture);
    return out;
}

Frame RandomFrame(size_t size, std::mt19937& rng) {
    Frame frame(size);
    FillRandom(frame.data(), size, rng);
    return frame;
}

// The four ways to keep a field (either parity, earlier or later instant).
const MotionPicture kPictures[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

// --- The plain rule on hand-made pictures ---------------------------------------------------

TEST(MotionRule, StillPictureGivesTheWovenFrameWhateverFieldIsKept) {
    std::mt19937 rng(1);
    const int32_t height = 9;
    const size_t bytes = 2 * 13;
    const Frame frame = RandomFrame(height * bytes, rng);
    for (const MotionPicture& picture : kPictures)
        for (int history = 1; history < 4; ++history) {  // Previous, Next, both
            const Frame* previous = (history & 1) ? &frame : nullptr;
            const Frame* next = (history & 2) ? &frame : nullptr;
            EXPECT_EQ(RunPlain(height, bytes, previous, frame, next, picture), frame)
                << "kept parity " << picture.KeptParity << ", first " << picture.KeptIsFirst << ", history "
                << history;
        }
}

// Without a neighbouring field, each rebuilt byte stays where it lies between the kept bytes c
// and e above and below, and is (5 (c + e) - (a + f) + 4) >> 3 of the kept bytes around it
// elsewhere, a missing line replaced by the nearest kept line on its side.
TEST(MotionRule, NoHistoryGivesTheSpatialRule) {
    std::mt19937 rng(2);
    for (int32_t height : {1, 2, 3, 4, 7, 10})
        for (const MotionPicture& picture : kPictures) {
            const size_t bytes = 2 * 9;
            const Frame frame = RandomFrame(height * bytes, rng);
            const Frame out = RunPlain(height, bytes, nullptr, frame, nullptr, picture);
            for (int32_t y = 0; y < height; ++y)
                for (size_t i = 0; i < bytes; ++i) {
                    const uint8_t got = out[y * bytes + i];
                    auto at = [&](int32_t line) { return int{frame[line * bytes + i]}; };
                    if ((y & 1) == picture.KeptParity || height == 1) {
                        ASSERT_EQ(got, at(y)) << "kept line " << y;
                        continue;
                    }
                    const int32_t above = y > 0 ? y - 1 : y + 1, below = y + 1 < height ? y + 1 : y - 1;
                    const int32_t above2 = y >= 3 ? y - 3 : above, below2 = y + 3 < height ? y + 3 : below;
                    const int c = at(above), e = at(below), woven = at(y);
                    const int s = (5 * (c + e) - (at(above2) + at(below2)) + 4) >> 3;
                    const int expected = woven >= std::min(c, e) && woven <= std::max(c, e) ? woven : std::clamp(s, 0, 255);
                    ASSERT_EQ(got, expected) << "height " << height << " line " << y << " byte " << i;
                }
        }
}

// A bright bar on dark ground that moved between the fields: the rebuilt lines must follow the
// kept field, not weave the comb. Lines 0-7 of 8 bytes; the kept (top) field has the bar on
// columns 0-3, the other field (and the frame before) on columns 4-7.
TEST(MotionRule, MovingDetailIsRebuiltFromTheKeptField) {
    const size_t bytes = 8;
    const int32_t height = 8;
    Frame current(height * bytes), previous(height * bytes);
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < bytes; ++i) {
            current[y * bytes + i] = ((y & 1) == 0) == (i < 4) ? 220 : 20;
            previous[y * bytes + i] = i >= 4 ? 220 : 20;
        }
    const Frame out = RunPlain(height, bytes, &previous, current, nullptr, MotionPicture{0, 1});
    for (int32_t y = 1; y < height; y += 2)
        for (size_t i = 0; i < bytes; ++i)
            EXPECT_EQ(out[y * bytes + i], i < 4 ? 220 : 20) << "line " << y << " byte " << i;
}

// Where the picture moves, a woven byte that lies within 2 of the kept bytes around it pulls
// the result towards itself, by the motion up to 24 parts of 32; one outside is replaced by the
// kept bytes' mean. Kept lines 100, the woven lines one value, the frame before flat: the
// temporal result is 100 here, so the byte shows the pull alone.
TEST(MotionRule, AWovenByteThatDoesNotCombPullsAMovingResultTowardsItself) {
    const size_t bytes = 8;
    const int32_t height = 8;
    struct Case {
        int before, woven, expected;
    };
    const Case cases[] = {
        {20, 102, 101},  // motion 80: (100 * 20 + 102 * 12 + 16) >> 5
        {92, 102, 101},  // motion 8: (100 * 24 + 102 * 8 + 16) >> 5
        {20, 103, 100},  // combs: the kept bytes' mean
        {20, 97, 100},
    };
    for (const Case& c : cases) {
        Frame current(height * bytes), previous(height * bytes, static_cast<uint8_t>(c.before));
        for (int32_t y = 0; y < height; ++y)
            std::fill_n(current.begin() + y * bytes, bytes, static_cast<uint8_t>(y % 2 == 0 ? 100 : c.woven));
        const Frame out = RunPlain(height, bytes, &previous, current, nullptr, MotionPicture{0, 1});
        for (int32_t y = 1; y < height; y += 2)
            for (size_t i = 0; i < bytes; ++i)
                EXPECT_EQ(out[y * bytes + i], c.expected)
                    << "before " << c.before << " woven " << c.woven << " line " << y << " byte " << i;
    }
}

// Which fields the motion test reads, for either kept field: a frame that differs from Current
// only in the other field's lines (the rebuilt parity), by one level, is still (the changes
// are halved); by half the range, it moves, and the rebuilt lines no longer weave. As Previous
// for both instants, and as Next for the earlier one.
TEST(MotionRule, TheOtherFieldOfTheNeighbouringFramesDecidesStillOrMoving) {
    const size_t bytes = 2 * 8;
    const int32_t height = 6;
    std::mt19937 rng(3);
    const Frame current = RandomFrame(height * bytes, rng);
    auto changed = [&](int32_t parity, int bits) {
        Frame f = current;
        for (int32_t y = parity; y < height; y += 2)
            for (size_t i = 0; i < bytes; ++i)
                f[y * bytes + i] = static_cast<uint8_t>(current[y * bytes + i] ^ bits);
        return f;
    };
    for (const MotionPicture& picture : kPictures) {
        const int32_t rebuilt = 1 - picture.KeptParity;
        const Frame nearly = changed(rebuilt, 1), moved = changed(rebuilt, 0x80);
        const std::string where =
            "parity " + std::to_string(picture.KeptParity) + " first " + std::to_string(picture.KeptIsFirst);
        EXPECT_EQ(RunPlain(height, bytes, &nearly, current, nullptr, picture), current) << where;
        EXPECT_NE(RunPlain(height, bytes, &moved, current, nullptr, picture), current) << where;
        if (picture.KeptIsFirst) {
            EXPECT_EQ(RunPlain(height, bytes, nullptr, current, &nearly, picture), current) << where;
            EXPECT_NE(RunPlain(height, bytes, nullptr, current, &moved, picture), current) << where;
        }
    }
}

// --- Every form against the plain form ------------------------------------------------------

// Fields with history: Current random, a few of its bytes equal to the byte above (which, on a
// rebuilt line, is the kept byte above); Previous and Next the same picture with a rectangle of
// each field's lines moved on its own and a few bytes a level or three off, so that every
// motion term, alone and near the threshold, decides somewhere.
struct History {
    Frame previous, current, next;
};

History MakeHistory(size_t lines, size_t bytes, std::mt19937& rng) {
    History h;
    h.current = RandomFrame(lines * bytes, rng);
    std::uniform_int_distribution<size_t> any(0, lines * bytes - 1);
    for (int k = 0; k < static_cast<int>(lines * bytes / 16); ++k) {
        const size_t i = any(rng);
        if (i >= bytes)
            h.current[i] = h.current[i - bytes];
    }
    std::uniform_int_distribution<size_t> column(0, bytes - 1), line(0, lines - 1);
    std::uniform_int_distribution<int> small(-3, 3);
    for (Frame* f : {&h.previous, &h.next}) {
        *f = h.current;
        for (size_t parity = 0; parity < 2; ++parity) {
            const size_t x0 = column(rng), x1 = column(rng), y0 = line(rng), y1 = line(rng);
            for (size_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
                if (y % 2 == parity || lines == 1)
                    for (size_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
                        (*f)[y * bytes + x] = static_cast<uint8_t>(rng());
        }
        for (int k = 0; k < static_cast<int>(lines * bytes / 8); ++k) {
            uint8_t& byte = (*f)[any(rng)];
            byte = static_cast<uint8_t>(std::clamp(byte + small(rng), 0, 255));
        }
    }
    return h;
}

class MotionForms : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

// Each field copied to a block that ends exactly at its last byte, at an offset.
struct PlacedFields {
    ExactEndBuffer previous, current, next;
    PlacedFields(const History& h, size_t offset)
        : previous(h.previous.size(), offset), current(h.current.size(), (offset + 3) & 7),
          next(h.next.size(), (offset + 5) & 7) {
        std::memcpy(previous.data(), h.previous.data(), h.previous.size());
        std::memcpy(current.data(), h.current.data(), h.current.size());
        std::memcpy(next.data(), h.next.data(), h.next.size());
    }
    MotionFields Fields(int history) const {
        return {(history & 1) ? previous.data() : nullptr, current.data(), (history & 2) ? next.data() : nullptr};
    }
};

TEST_P(MotionForms, PackedFramesMatchThePlainForm) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> widthOf(1, 90), heightOf(1, 14), padOf(0, 9);
    std::uniform_int_distribution<size_t> offsetOf(0, 7);
    for (int run = 0; run < 40 * kRandomCaseScale; ++run) {
        const int32_t width = run < 4 ? 1 + run * 8 : widthOf(rng), height = heightOf(rng);
        const int32_t pitch = 2 * width + padOf(rng);
        const size_t bytes = 2 * static_cast<size_t>(width);
        const History h = MakeHistory(height, bytes, rng);
        const PlacedFields placed(h, offsetOf(rng));
        const EngineRecord record = PackedRecord(width, height, pitch);
        const size_t outSize = static_cast<size_t>(std::max(height - 1, 0)) * static_cast<size_t>(pitch) + bytes;
        for (const MotionPicture& picture : kPictures)
            for (int history = 0; history < 4; ++history) {
                const MotionFields fields = placed.Fields(history);
                GuardedBuffer expected(outSize, 0, 0x3C), got(outSize, offsetOf(rng), 0x3C);
                MotionFramePlain(record, expected.data(), fields, picture);
                got.Seal();
                GetParam().packed(record, got.data(), fields, picture);
                ASSERT_EQ(got.GuardDamage(), "");
                const std::string where = std::to_string(width) + "x" + std::to_string(height) + " pitch " +
                                          std::to_string(pitch) + " parity " +
                                          std::to_string(picture.KeptParity) + " first " +
                                          std::to_string(picture.KeptIsFirst) + " history " + std::to_string(history);
                ASSERT_EQ(std::memcmp(got.data(), expected.data(), outSize), 0) << where;
                for (int32_t y = 0; y + 1 < height; ++y)  // bytes past 2W up to the pitch never written
                    for (int32_t i = static_cast<int32_t>(bytes); i < pitch; ++i)
                        ASSERT_EQ(got.data()[y * pitch + i], 0x3C) << where << " line " << y << " byte " << i;
            }
    }
    EXPECT_TRUE(FloatingPointWorks());
}

// The planar WorkFrames: Current's bytes everywhere but the rebuilt luma of the copy region,
// which matches the plain form; the kept lines and the chroma planes are Current's.
TEST_P(MotionForms, WorkFramesMatchThePlainForm) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int32_t> sizeOf(1, 24);
    std::uniform_int_distribution<size_t> offsetOf(0, 7);
    for (int run = 0; run < 30 * kRandomCaseScale; ++run) {
        const int32_t workWidth = 2 * sizeOf(rng) + 2, workHeight = 2 * (sizeOf(rng) / 2) + 2;
        const int32_t sourceWidth = 2 * sizeOf(rng) + 2, sourceHeight = 2 * (sizeOf(rng) / 2) + 2;
        EngineRecord record{};
        SetConversionGeometry(record, workWidth, workHeight, sourceWidth, sourceHeight);
        const ConversionState& c = record.Conversion;
        const size_t frameBytes = static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize);
        const History h = MakeHistory(1, frameBytes, rng);
        const PlacedFields placed(h, offsetOf(rng));
        for (bool y41p : {false, true})
            for (const MotionPicture& picture : kPictures)
                for (int history = 0; history < 4; ++history) {
                    const MotionFields fields = placed.Fields(history);
                    const MotionRoutine plain = y41p ? kPlain.y41p : kPlain.planar;
                    const MotionRoutine form = y41p ? GetParam().y41p : GetParam().planar;
                    GuardedBuffer expected(frameBytes), got(frameBytes, offsetOf(rng));
                    plain(record, expected.data(), fields, picture);
                    got.Seal();
                    form(record, got.data(), fields, picture);
                    ASSERT_EQ(got.GuardDamage(), "");
                    const std::string where = std::string(y41p ? "Y41P " : "YV12 ") + std::to_string(workWidth) +
                                              "x" + std::to_string(workHeight) + " from " +
                                              std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) +
                                              " history " + std::to_string(history);
                    ASSERT_EQ(std::memcmp(got.data(), expected.data(), frameBytes), 0) << where;
                    // Outside the luma of the copy region, and on its kept lines: Current's bytes.
                    std::vector<bool> rebuilt(frameBytes, false);
                    const uint8_t* first = y41p ? BottomUpPlaneStarts(c, got.data()).Y -
                                                      static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth
                                                : TopDownPlaneStarts(c, got.data()).Y;
                    const size_t start = static_cast<size_t>(first - got.data());
                    for (int32_t line = 0; line < c.CopyLines; ++line) {
                        const int32_t sourceLine = y41p ? c.CopyLines - 1 - line : line;
                        if ((sourceLine & 1) != picture.KeptParity)
                            for (int32_t x = 0; x < c.CopyWidth; ++x)
                                rebuilt[start + static_cast<size_t>(line) * c.WorkWidth + x] = true;
                    }
                    for (size_t i = 0; i < frameBytes; ++i)
                        if (!rebuilt[i])
                            { ASSERT_EQ(got.data()[i], h.current[i]) << where << " byte " << i; }
                }
    }
}

TEST_P(MotionForms, LeaveTheFloatingPointStateUsableOnAFreshThread) {
    std::mt19937 rng(13);
    const History h = MakeHistory(6, 2 * 40, rng);
    const EngineRecord record = PackedRecord(40, 6, 80);
    Frame expected(h.current.size()), got(h.current.size());
    const MotionFields fields{h.previous.data(), h.current.data(), nullptr};
    MotionFramePlain(record, expected.data(), fields, MotionPicture{0, 1});
    bool floatingPointWorks = false;
    std::thread worker([&] {
        GetParam().packed(record, got.data(), fields, MotionPicture{0, 1});
        floatingPointWorks = FloatingPointWorks();
    });
    worker.join();
    EXPECT_TRUE(floatingPointWorks);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Wide, MotionForms, testing::ValuesIn(kWideForms),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// --- The selection --------------------------------------------------------------------------

TEST(MotionSelection, LevelTwoPicksTheBodyByWidthAndEveryOtherLevelThePlainForm) {
    struct Case {
        int32_t level, width;
        const Form& form;
    };
    const Case cases[] = {
        {CpuLevelSse, VectorBytesSse2, kWideForms[0]}, {CpuLevelSse, VectorBytesAvx2, kWideForms[1]},
        {CpuLevelSse, VectorBytesMmx, kPlain},         {CpuLevelNone, VectorBytesAvx2, kPlain},
        {CpuLevelMmx, VectorBytesSse2, kPlain},        {CpuLevel3DNow, VectorBytesMmx, kPlain},
        {CpuLevel3DNowExt, VectorBytesAvx2, kPlain},   {7, VectorBytesAvx2, kPlain},
        {-1, VectorBytesSse2, kPlain},                 {CpuLevelSse, 64, kPlain},
    };
    for (const Case& c : cases) {
        const std::string where = "level " + std::to_string(c.level) + " width " + std::to_string(c.width);
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YUY2", c.width), c.form.packed) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "UYVY", c.width), c.form.uyvy) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YV12", c.width), c.form.planar) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YVU9", c.width), c.form.planar) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "Y41P", c.width), c.form.y41p) << where;
    }
    for (const char* unknown : {"yuy2", "RGB24", "", "YUY2 "})
        EXPECT_EQ(MotionRoutineForLevel(CpuLevelSse, unknown, VectorBytesAvx2), nullptr) << unknown;
    EXPECT_EQ(MotionRoutineForLevel(CpuLevelSse, "YUY2"), MotionFramePlain);
}

}  // namespace
