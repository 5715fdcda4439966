// Field matching and the field order told by the picture, in real graphs: clips made by ffmpeg
// (make_field_match_clips.sh) through File Source (Async) -> AVI Splitter -> filter ->
// Sample Grabber -> Null Renderer, where a plain AVI states no field order, and our own source
// where a test needs a VIDEOINFOHEADER2 or a break in the stream. The motion mode throughout.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "graph/graph_fixture.h"
#include "graph/pipeline.h"
#include "graph/sample_grabber.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr int kWidth = 320, kHeight = 240;
constexpr size_t kLine = 2 * kWidth, kFrameBytes = kLine * kHeight;

using Frame = std::vector<uint8_t>;

// The clips' folder as the Windows side names it (Wine's drive Z: is the root).
std::string ClipPath(const char* name) {
    std::string path = std::string("Z:") + MORVATH_FIELD_MATCH_CLIPS + "/" + name;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::vector<Frame> ReadFrames(const char* name) {
    std::vector<Frame> frames;
    FILE* file = std::fopen(ClipPath(name).c_str(), "rb");
    EXPECT_NE(file, nullptr) << ClipPath(name);
    if (file == nullptr)
        return frames;
    Frame frame(kFrameBytes);
    while (std::fread(frame.data(), 1, frame.size(), file) == frame.size())
        frames.push_back(frame);
    std::fclose(file);
    return frames;
}

bool SameField(const Frame& a, const uint8_t* b, int parity) {
    for (int y = parity; y < kHeight; y += 2)
        if (std::memcmp(a.data() + y * kLine, b + y * kLine, kLine) != 0)
            return false;
    return true;
}

DeinterlaceStatus StatusOf(FilterHandle& filter) {
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    EXPECT_EQ(filter->GetDeinterlaceStatus(&status), S_OK);
    return status;
}

struct ClipRun {
    std::vector<Frame> outputs;
    DeinterlaceStatus status;
};

// One run of an AVI clip through the platform's splitter, in the motion mode with this order
// setting.
ClipRun RunClip(const char* name, LONG order, LONG rate = DEINTERLACE_OUTPUT_RATE_FRAME) {
    ClipRun run;
    GrabberCallback callback;
    FilterHandle filter;
    EXPECT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    EXPECT_EQ(filter->SetFieldOrder(order), S_OK);
    EXPECT_EQ(filter->SetOutputRate(rate), S_OK);
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        const std::string path = ClipPath(name);
        const std::wstring widePath(path.begin(), path.end());
        EXPECT_EQ(BuildPeerChain(graph.Get(), filter.Base(), widePath, &callback), S_OK) << name;
        EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE) << name;
        graph->RemoveFilter(filter.Base());
    }
    run.status = StatusOf(filter);
    for (const GrabbedSample& s : callback.Take()) {
        EXPECT_GE(s.Data.size(), kFrameBytes);
        run.outputs.emplace_back(s.Data.begin(), s.Data.begin() + std::min(s.Data.size(), kFrameBytes));
    }
    return run;
}

// 3:2 pulldown: each output frame is the film frame of its top field, exactly, wherever that
// frame's bottom field is in the frame before, the frame itself or the frame after.
TEST(FieldMatchGraph, TelecinedFilmComesOutAsItsFilmFrames) {
    const std::vector<Frame> film = ReadFrames("film.source.yuyv");
    const std::vector<Frame> input = ReadFrames("film.interlaced.yuyv");
    ASSERT_EQ(film.size(), 24u);
    ASSERT_EQ(input.size(), 30u);
    const ClipRun run = RunClip("film.avi", DEINTERLACE_FIELD_ORDER_AUTO);
    ASSERT_EQ(run.outputs.size(), input.size()) << "one output per input";
    int checked = 0;
    for (size_t n = 0; n < input.size(); ++n) {
        size_t source = film.size();
        for (size_t k = 0; k < film.size() && source == film.size(); ++k)
            if (SameField(film[k], input[n].data(), 0))
                source = k;
        ASSERT_LT(source, film.size()) << "frame " << n << ": no film frame has its top field";
        bool bottomThere = false;
        for (size_t m = n > 0 ? n - 1 : 0; m <= n + 1 && m < input.size(); ++m)
            bottomThere = bottomThere || SameField(film[source], input[m].data(), 1);
        if (!bottomThere)
            continue;
        ++checked;
        EXPECT_TRUE(run.outputs[n] == film[source]) << "frame " << n << " is not film frame " << source;
    }
    EXPECT_EQ(checked, 30) << "every frame's film frame is whole in the frames around it";
    EXPECT_EQ(run.status.WovenPictures, checked);
    // The order is told by the picture: telecine weaves top field first.
    EXPECT_EQ(run.status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_TOP_FIRST);
}

// A progressive clip with motion, in a plain AVI: every frame unchanged, at the frame rate and,
// both pictures of each frame, at the field rate.
TEST(FieldMatchGraph, AProgressiveClipComesOutUnchanged) {
    const std::vector<Frame> input = ReadFrames("progressive.yuyv");
    ASSERT_EQ(input.size(), 12u);
    const ClipRun run = RunClip("progressive.avi", DEINTERLACE_FIELD_ORDER_AUTO);
    ASSERT_EQ(run.outputs.size(), input.size());
    for (size_t n = 0; n < input.size(); ++n)
        EXPECT_TRUE(run.outputs[n] == input[n]) << "frame " << n;
    EXPECT_EQ(run.status.WovenPictures, 12);
    // Both fields of a frame are one instant: the picture tells no order, top first is assumed.
    EXPECT_EQ(run.status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    EXPECT_EQ(run.status.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_ASSUMED);

    const ClipRun fields = RunClip("progressive.avi", DEINTERLACE_FIELD_ORDER_AUTO, DEINTERLACE_OUTPUT_RATE_FIELD);
    ASSERT_EQ(fields.outputs.size(), 2 * input.size());
    // The last picture keeps the later field of the last frame: no frame after it to compare.
    for (size_t k = 0; k + 1 < fields.outputs.size(); ++k)
        EXPECT_TRUE(fields.outputs[k] == input[k / 2]) << "picture " << k;
}

// A bottom-first clip in a plain AVI: the order detected from the first frame on, reported as
// detected, and every frame as the forced bottom-first run makes it.
TEST(FieldMatchGraph, BottomFirstIsDetectedInAPlainAvi) {
    const ClipRun automatic = RunClip("bff.avi", DEINTERLACE_FIELD_ORDER_AUTO);
    const ClipRun forced = RunClip("bff.avi", DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(automatic.status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(automatic.status.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_DETECTED);
    EXPECT_EQ(forced.status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(forced.status.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_FORCED);
    ASSERT_EQ(automatic.outputs.size(), 24u);
    ASSERT_EQ(forced.outputs.size(), 24u);
    for (size_t n = 0; n < automatic.outputs.size(); ++n)
        EXPECT_TRUE(automatic.outputs[n] == forced.outputs[n]) << "frame " << n;
    EXPECT_EQ(automatic.status.WovenPictures, 0) << "interlaced video is never woven";
    // A top-first run of the same clip is another picture: the detection is what made them equal.
    const ClipRun top = RunClip("bff.avi", DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    ASSERT_EQ(top.outputs.size(), 24u);
    EXPECT_FALSE(top.outputs[5] == forced.outputs[5]);
}

// The same through the planar road ("I420" from the splitter, matched on the WorkFrame's luma):
// the film's luma comes out exactly (the chroma is the frame's own, upsampled), and bottom
// first is detected as in the packed clip.
bool SameLuma(const Frame& output, const Frame& frame) {
    for (size_t i = 0; i < kFrameBytes; i += 2)
        if (output[i] != frame[i])
            return false;
    return true;
}

TEST(FieldMatchGraph, ThePlanarRoadMatchesAndDetectsToo) {
    const std::vector<Frame> film = ReadFrames("film.source.yuyv");
    const std::vector<Frame> input = ReadFrames("film.interlaced.yuyv");
    ASSERT_EQ(input.size(), 30u);
    const ClipRun run = RunClip("film_i420.avi", DEINTERLACE_FIELD_ORDER_AUTO);
    ASSERT_EQ(run.outputs.size(), input.size());
    for (size_t n = 0; n < input.size(); ++n) {
        bool found = false;
        for (const Frame& f : film)
            found = found || (SameField(f, input[n].data(), 0) && SameLuma(run.outputs[n], f));
        EXPECT_TRUE(found) << "frame " << n << "'s luma is not its film frame's";
    }
    EXPECT_EQ(run.status.WovenPictures, 30);

    const ClipRun automatic = RunClip("bff_i420.avi", DEINTERLACE_FIELD_ORDER_AUTO);
    const ClipRun forced = RunClip("bff_i420.avi", DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(automatic.status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    EXPECT_EQ(automatic.status.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_DETECTED);
    ASSERT_EQ(automatic.outputs.size(), forced.outputs.size());
    for (size_t n = 0; n < automatic.outputs.size(); ++n)
        EXPECT_TRUE(automatic.outputs[n] == forced.outputs[n]) << "frame " << n;
}

// Our source, YUY2 320 x 240, frames from the clips' raw files.
TestSourceConfig SourceOf(std::vector<Frame> frames) {
    TestSourceConfig config;
    config.format = "YUY2";
    config.width = kWidth;
    config.height = kHeight;
    config.frameCount = int(frames.size());
    auto shared = std::make_shared<std::vector<Frame>>(std::move(frames));
    config.fillFrame = [shared](int index, uint8_t* frame, size_t bytes) {
        std::memcpy(frame, (*shared)[size_t(index) % shared->size()].data(), std::min(bytes, kFrameBytes));
    };
    return config;
}

std::vector<Frame> RunSource(const TestSourceConfig& config, LONG order, DeinterlaceStatus* status) {
    Pipeline p(config, {});
    EXPECT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    EXPECT_EQ(p.filter->SetFieldOrder(order), S_OK);
    EXPECT_EQ(p.Connect(), S_OK);
    p.RunUntilSourceDone();
    *status = StatusOf(p.filter);
    std::vector<Frame> outputs;
    for (const RecordedSample& s : p.sink->Samples())
        outputs.emplace_back(s.bytes.begin(), s.bytes.begin() + std::min(s.bytes.size(), kFrameBytes));
    return outputs;
}

// A VIDEOINFOHEADER2 that says top field first is followed, whatever the picture says.
TEST(FieldMatchGraph, AStatedOrderIsNeverOverriddenByThePicture) {
    std::vector<Frame> bff = ReadFrames("bff.interlaced.yuyv");
    bff.resize(10);
    for (const DWORD flags : {DWORD(AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First), DWORD(AMINTERLACE_IsInterlaced)}) {
        const bool statedTop = (flags & AMINTERLACE_Field1First) != 0;
        TestSourceConfig config = SourceOf(bff);
        config.rawType = std::make_shared<CMediaType>(VideoType2("YUY2", kWidth, kHeight, flags));
        DeinterlaceStatus stated = {}, forced = {};
        const std::vector<Frame> outputs = RunSource(config, DEINTERLACE_FIELD_ORDER_AUTO, &stated);
        EXPECT_EQ(stated.FieldOrderUsed,
                  statedTop ? DEINTERLACE_FIELD_ORDER_TOP_FIRST : DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
        EXPECT_EQ(stated.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_STATED);
        const std::vector<Frame> same = RunSource(
            SourceOf(bff), statedTop ? DEINTERLACE_FIELD_ORDER_TOP_FIRST : DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, &forced);
        ASSERT_EQ(outputs.size(), same.size());
        for (size_t n = 0; n < outputs.size(); ++n)
            EXPECT_TRUE(outputs[n] == same[n]) << (statedTop ? "top" : "bottom") << " first stated, frame " << n;
    }
}

// After a break the evidence starts afresh: eight bottom-first pairs before it, then a few
// top-first frames. Mixed with what came before, the new pairs could not turn the order; on
// their own they do, and the frames after the break come out as a top-first run of them alone.
TEST(FieldMatchGraph, AFlushOrADiscontinuityRestartsTheDetection) {
    std::vector<Frame> bff = ReadFrames("bff.interlaced.yuyv"), tff = ReadFrames("tff.interlaced.yuyv");
    ASSERT_GE(bff.size(), 12u);
    ASSERT_GE(tff.size(), 16u);
    constexpr int kBefore = 12, kAfter = 4;
    std::vector<Frame> stream(bff.begin(), bff.begin() + kBefore);
    stream.insert(stream.end(), tff.begin() + 12, tff.begin() + 12 + kAfter);
    const std::vector<Frame> afterOnly(tff.begin() + 12, tff.begin() + 12 + kAfter);
    DeinterlaceStatus alone = {};
    const std::vector<Frame> expected = RunSource(SourceOf(afterOnly), DEINTERLACE_FIELD_ORDER_TOP_FIRST, &alone);
    ASSERT_EQ(expected.size(), size_t(kAfter));

    for (const bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "a flush and a new segment" : "a discontinuity");
        TestSourceConfig config = SourceOf(stream);
        if (flush) {
            // After the last bottom-first frame (held, and dropped by the flush, as is the
            // sample the source sends during it).
            config.flushAfterFrame = kBefore - 1;
        } else {
            config.sampleSettings = [](int index, TestSampleSettings& settings) {
                settings.discontinuity = index == kBefore;
            };
        }
        DeinterlaceStatus status = {};
        const std::vector<Frame> outputs = RunSource(config, DEINTERLACE_FIELD_ORDER_AUTO, &status);
        EXPECT_EQ(status.FieldOrderUsed, DEINTERLACE_FIELD_ORDER_TOP_FIRST);
        EXPECT_EQ(status.FieldOrderSource, DEINTERLACE_ORDER_SOURCE_DETECTED);
        ASSERT_GE(outputs.size(), size_t(kAfter));
        for (int k = 0; k < kAfter; ++k)
            EXPECT_TRUE(outputs[outputs.size() - kAfter + k] == expected[k]) << "frame " << k << " after the break";
    }
}

// The status grew by the order in force, its source and the woven pictures: a caller of the
// size before gets what it knows and nothing written past it; before any start they say none.
TEST(FieldMatchStatus, CallersOfEverySizeGetWhatTheyKnow) {
    FilterHandle filter;
    struct Guarded {
        DeinterlaceStatus status;
        unsigned char after[16];
    };
    const DWORD sizes[] = {DEINTERLACE_STATUS_V1_SIZE, FIELD_OFFSET(DeinterlaceStatus, FieldOrderUsed),
                           FIELD_OFFSET(DeinterlaceStatus, FieldOrderSource), sizeof(DeinterlaceStatus)};
    for (const DWORD size : sizes) {
        Guarded g;
        std::memset(&g, 0xA5, sizeof g);
        g.status.cbSize = size;
        ASSERT_EQ(filter->GetDeinterlaceStatus(&g.status), S_OK) << size;
        EXPECT_EQ(g.status.cbSize, size);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g);
        for (size_t i = size; i < sizeof g; ++i)
            ASSERT_EQ(bytes[i], 0xA5) << "byte " << i << " written for a caller of " << size << " bytes";
    }
    const DeinterlaceStatus status = StatusOf(filter);
    EXPECT_EQ(status.FieldOrderUsed, -1);
    EXPECT_EQ(status.FieldOrderSource, -1);
    EXPECT_EQ(status.WovenPictures, 0);
}

}  // namespace
