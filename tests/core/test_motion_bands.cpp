// Motion-adaptive deinterlace in bands of lines: for every form, bands that cover the picture
// (random cuts, so bands of one line, bands starting on either parity, the first and the last
// line alone) give exactly the whole-picture call's bytes, each band writes only bytes that no
// other band writes, and bands outside the picture or empty write nothing. Packed frames
// ("YUY2", "UYVY") and WorkFrames (top-down "YV12"/"YVU9", bottom-up "Y41P"), with history and
// without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "core/motion_forms.h"
#include "dil_motion.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Current random, with runs of bytes equal to the line above (still, flat areas); Previous and
// Next Current with random blocks replaced (moving areas), so that every branch of the rule is
// taken somewhere in a picture.
struct Fields {
    Bytes previous, current, next;
    MotionFields Of(int history) const {
        return {(history & 1) ? previous.data() : nullptr, current.data(), (history & 2) ? next.data() : nullptr};
    }
};

Fields MakeFields(size_t size, size_t line, std::mt19937& rng) {
    Fields f;
    f.current.resize(size);
    FillRandom(f.current.data(), size, rng);
    for (size_t i = line; i < size; ++i)
        if (rng() % 3 == 0)
            f.current[i] = f.current[i - line];
    for (Bytes* other : {&f.previous, &f.next}) {
        *other = f.current;
        for (int block = 0; block < 4; ++block) {
            const size_t from = rng() % size, length = std::min<size_t>(size - from, 1 + rng() % (3 * line + 1));
            for (size_t i = from; i < from + length; ++i)
                (*other)[i] = static_cast<uint8_t>(rng());
        }
    }
    return f;
}

// Cuts of lines 0 .. lines: random short bands, so that one-line bands and bands of either
// starting parity come up in every picture, or (`eachLine`) every line a band of its own, the
// first and the last line among them.
std::vector<MotionPicture> RandomBands(int32_t lines, MotionPicture whole, std::mt19937& rng, bool eachLine) {
    std::vector<MotionPicture> bands;
    for (int32_t first = 0; first < lines;) {
        const int32_t stop = std::min(lines, first + 1 + (eachLine ? 0 : static_cast<int32_t>(rng() % 4)));
        MotionPicture band = whole;
        band.FirstLine = first;
        band.StopLine = stop;
        bands.push_back(band);
        first = stop;
    }
    // The last band open-ended, as a caller that splits by a count may leave it.
    if (!bands.empty() && rng() % 2 == 0)
        bands.back().StopLine = kMotionAllLines;
    std::shuffle(bands.begin(), bands.end(), rng);
    return bands;
}

// What a call writes: the bytes it changes in a buffer of 0x00 or in one of 0xFF.
std::vector<bool> WrittenBy(const std::function<void(uint8_t*)>& call, size_t size) {
    Bytes low(size, 0x00), high(size, 0xFF);
    call(low.data());
    call(high.data());
    std::vector<bool> written(size);
    for (size_t i = 0; i < size; ++i)
        written[i] = low[i] != 0x00 || high[i] != 0xFF;
    return written;
}

// Bands cover the picture: together they write what the whole call writes, each byte once, and
// made one after another into one buffer they give the whole call's bytes, inside its guards.
void ExpectBandsMatchWhole(const std::function<void(uint8_t*, const MotionPicture&)>& run, size_t size,
                           int32_t lines, MotionPicture whole, std::mt19937& rng, const std::string& where) {
    GuardedBuffer expected(size, 0, 0x3C);
    run(expected.data(), whole);
    const std::vector<MotionPicture> bands = RandomBands(lines, whole, rng, rng() % 3 == 0);
    GuardedBuffer got(size, rng() % 8, 0x3C);
    got.Seal();
    for (const MotionPicture& band : bands)
        run(got.data(), band);
    ASSERT_EQ(got.GuardDamage(), "") << where;
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(got.data()[i], expected.data()[i]) << where << " byte " << i << " of " << size;

    const std::vector<bool> all = WrittenBy([&](uint8_t* out) { run(out, whole); }, size);
    std::vector<int> writers(size, -1);
    for (size_t b = 0; b < bands.size(); ++b) {
        const std::vector<bool> mine = WrittenBy([&](uint8_t* out) { run(out, bands[b]); }, size);
        for (size_t i = 0; i < size; ++i) {
            if (!mine[i])
                continue;
            ASSERT_TRUE(all[i]) << where << ": band from line " << bands[b].FirstLine << " writes byte " << i
                                << ", which the whole picture does not";
            ASSERT_EQ(writers[i], -1) << where << ": bands from lines " << bands[writers[i]].FirstLine << " and "
                                      << bands[b].FirstLine << " both write byte " << i;
            writers[i] = static_cast<int>(b);
        }
    }
    for (size_t i = 0; i < size; ++i)
        ASSERT_TRUE(!all[i] || writers[i] >= 0) << where << ": no band writes byte " << i;
}

// Bands that hold no line of the picture write nothing.
void ExpectEmptyBandsWriteNothing(const std::function<void(uint8_t*, const MotionPicture&)>& run, size_t size,
                                  int32_t lines, MotionPicture whole, const std::string& where) {
    const int32_t empty[][2] = {{lines, kMotionAllLines}, {-5, 0}, {lines / 2, lines / 2}, {3, 1}, {lines + 4, lines + 9}};
    for (const auto& range : empty) {
        MotionPicture band = whole;
        band.FirstLine = range[0];
        band.StopLine = range[1];
        const std::vector<bool> written = WrittenBy([&](uint8_t* out) { run(out, band); }, size);
        ASSERT_EQ(std::count(written.begin(), written.end(), true), 0)
            << where << ": band " << range[0] << ".." << range[1];
    }
}

const MotionPicture kPictures[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

class MotionBands : public testing::TestWithParam<MotionForm> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

TEST_P(MotionBands, PackedBandsGiveTheWholePicture) {
    std::mt19937 rng(41);
    for (int run = 0; run < 4 * kRandomCaseScale; ++run) {
        // Narrow lines for the tails, wide ones for several chunks of the vector bodies.
        const int32_t width = run % 3 == 0 ? 150 + static_cast<int32_t>(rng() % 200) : 1 + static_cast<int32_t>(rng() % 40);
        const int32_t height = run == 0 ? 1 : 1 + static_cast<int32_t>(rng() % 17);
        const int32_t pitch = 2 * width + static_cast<int32_t>(rng() % 7);
        EngineRecord record{};
        record.Engine.ImageWidth = width;
        record.Engine.ImageHeight = height;
        record.Engine.OutputPitch = pitch;
        const size_t bytes = 2 * static_cast<size_t>(width);
        const size_t size = static_cast<size_t>(height - 1) * pitch + bytes;
        const Fields fields = MakeFields(height * bytes, bytes, rng);
        for (bool uyvy : {false, true})
            for (const MotionPicture& whole : kPictures)
                for (int history = 0; history < 4; ++history) {
                    const MotionRoutine routine = uyvy ? GetParam().uyvy : GetParam().packed;
                    auto call = [&](uint8_t* out, const MotionPicture& band) { routine(record, out, fields.Of(history), band); };
                    const std::string where = std::string(uyvy ? "UYVY " : "YUY2 ") + std::to_string(width) + "x" +
                                              std::to_string(height) + " pitch " + std::to_string(pitch) +
                                              " parity " + std::to_string(whole.KeptParity) + " first " +
                                              std::to_string(whole.KeptIsFirst) + " history " + std::to_string(history);
                    ExpectBandsMatchWhole(call, size, height, whole, rng, where);
                    ExpectEmptyBandsWriteNothing(call, size, height, whole, where);
                }
    }
}

TEST_P(MotionBands, WorkFrameBandsGiveTheWholePicture) {
    std::mt19937 rng(42);
    for (int run = 0; run < 4 * kRandomCaseScale; ++run) {
        // Work frames with and without a margin around the copy region; some wide enough for
        // the vector bodies.
        const int32_t workWidth = 2 * (run % 3 == 0 ? 40 + static_cast<int32_t>(rng() % 120) : 1 + static_cast<int32_t>(rng() % 12)) + 2;
        const int32_t workHeight = 2 * static_cast<int32_t>(rng() % 10) + 2;
        const int32_t sourceWidth = run % 2 == 0 ? workWidth : 2 + 2 * static_cast<int32_t>(rng() % (workWidth / 2 + 4));
        const int32_t sourceHeight = run % 2 == 0 ? workHeight : 2 + 2 * static_cast<int32_t>(rng() % 12);
        EngineRecord record{};
        SetConversionGeometry(record, workWidth, workHeight, sourceWidth, sourceHeight);
        const ConversionState& c = record.Conversion;
        const size_t size = static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize);
        const Fields fields = MakeFields(size, static_cast<size_t>(workWidth), rng);
        for (bool y41p : {false, true})
            for (const MotionPicture& whole : kPictures)
                for (int history = 0; history < 4; ++history) {
                    const MotionRoutine routine = y41p ? GetParam().y41p : GetParam().planar;
                    auto call = [&](uint8_t* out, const MotionPicture& band) { routine(record, out, fields.Of(history), band); };
                    const std::string where = std::string(y41p ? "Y41P " : "YV12 ") + std::to_string(workWidth) + "x" +
                                              std::to_string(workHeight) + " from " + std::to_string(sourceWidth) +
                                              "x" + std::to_string(sourceHeight) + " parity " +
                                              std::to_string(whole.KeptParity) + " history " + std::to_string(history);
                    ExpectBandsMatchWhole(call, size, c.CopyLines, whole, rng, where);
                    ExpectEmptyBandsWriteNothing(call, size, c.CopyLines, whole, where);
                }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MotionBands, testing::ValuesIn(kMotionForms),
                         [](const testing::TestParamInfo<MotionForm>& info) { return std::string(info.param.name); });

}  // namespace
