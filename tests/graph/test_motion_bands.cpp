// The motion mode's pictures made in bands on several threads, in real graphs: every format at
// both rates gives the bytes of the level-0 routine on the whole picture, with the thread count
// that MORVATH_THREADS forces (an odd count, so that bands start on either line parity) and
// with one thread (one whole call); small pictures stay on one thread; a Stop while the bands
// of a picture run; a new size mid-stream; and the worker pool alone.
#include <algorithm>
#include <atomic>
#include <memory>

#include "Preproc/DIntrlce/clrcv.h"
#include "dil_motion.h"
#include "filter/band_workers.h"
#include "filter/frame_sizes.h"
#include "graph/expected_frames.h"
#include "graph/pipeline.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Large enough to be split: 128 lines of 640 bytes.
constexpr int kWidth = 320, kHeight = 128;

// MORVATH_THREADS set for the life of the object, then as it was.
class ThreadsSetting {
public:
    explicit ThreadsSetting(const char* value) {
        const DWORD length = GetEnvironmentVariableA("MORVATH_THREADS", m_before, sizeof m_before);
        m_had = length > 0 && length < sizeof m_before;
        SetEnvironmentVariableA("MORVATH_THREADS", value);
    }
    ~ThreadsSetting() { SetEnvironmentVariableA("MORVATH_THREADS", m_had ? m_before : nullptr); }
    ThreadsSetting(const ThreadsSetting&) = delete;
    ThreadsSetting& operator=(const ThreadsSetting&) = delete;

private:
    char m_before[32] = {};
    bool m_had = false;
};

// The pictures the filter should make of `frames` (each `width` x `height`, its first input
// bytes): the level-0 routine on each whole picture, with the frames beside it within the
// stretch; at the field rate both fields of each frame, the first one first.
std::vector<std::vector<uint8_t>> WholePictures(const std::string& format, int width, int height,
                                                const std::vector<const uint8_t*>& frames, bool fieldRate) {
    EngineRecord record = {};
    FrameRoutine unused = nullptr;
    ConfigureEngineForLevel(record, 0, width, height, &unused, format.c_str(), 1);
    SetOutputPitch(record, 2 * width);
    const bool packed = IsPackedFormat(format.c_str());
    const MotionRoutine motion = MotionRoutineForLevel(0, format.c_str());
    std::vector<std::vector<uint8_t>> remembered;
    for (const uint8_t* f : frames) {
        if (packed) {
            remembered.emplace_back(f, f + InputFrameSize(format, width, height));
            continue;
        }
        if (remembered.empty())
            SetupPackerForLevel(record, 0, width, height, 2 * width);
        remembered.emplace_back(static_cast<size_t>(WorkFrameBytes(width, height)));
        ProgressiveConversionRoutine(format.c_str())(record, remembered.back().data(), f);
    }
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> work(static_cast<size_t>(WorkFrameBytes(width, height)));
    for (size_t n = 0; n < frames.size(); ++n) {
        const MotionFields fields = {n > 0 ? remembered[n - 1].data() : nullptr, remembered[n].data(),
                                     n + 1 < frames.size() ? remembered[n + 1].data() : nullptr};
        for (int picture = 0; picture < (fieldRate ? 2 : 1); ++picture) {
            const MotionPicture kept = {picture, picture == 0 ? 1 : 0};
            std::vector<uint8_t> out(2u * width * height);
            if (packed) {
                motion(record, out.data(), fields, kept);
            } else {
                motion(record, work.data(), fields, kept);
                record.Packer.PackRoutine(record, out.data(), work.data());
            }
            pictures.push_back(std::move(out));
        }
    }
    return pictures;
}

void ExpectPictures(const std::vector<std::vector<uint8_t>>& expected, const std::vector<RecordedSample>& samples,
                    size_t first, int width, int height, const std::string& what) {
    ASSERT_GE(samples.size(), first + expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const RecordedSample& s = samples[first + i];
        EXPECT_EQ(CompareFrame(expected[i], s.bytes.data(), s.bytes.size(), width, height, 2 * width), "")
            << what << ": picture " << i;
    }
}

TestSourceConfig Source(const std::string& format, int width, int height, int frames) {
    TestSourceConfig config;
    config.format = format;
    config.width = width;
    config.height = height;
    config.frameCount = frames;
    config.seed = 77;
    return config;
}

// Pictures of 64 KiB and more are split on any machine (where workers cannot watch for jobs,
// the filter's own threshold is higher).
constexpr int64_t kSplitFrom = 64 * 1024;

void Configure(CDeinterlaceFilter* filter, LONG rate) {
    DeinterlaceFilterProbe::SetLeastSplitBytes(*filter, kSplitFrom);
    ASSERT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_TOP_FIRST), S_OK);
    ASSERT_EQ(filter->SetOutputRate(rate), S_OK);
}

std::vector<const uint8_t*> FramesOf(CTestSource* source, int from, int count) {
    std::vector<const uint8_t*> frames;
    for (int i = from; i < from + count; ++i)
        frames.push_back(source->Frame(i).data());
    return frames;
}

struct BandCase {
    const char* Format;
    LONG Rate;
};

class MotionBandsInAGraph : public ::testing::TestWithParam<BandCase> {};

// Three threads split each picture in three bands, one thread makes it in one call; both give
// the whole-picture bytes, and the workers are gone after the stop.
TEST_P(MotionBandsInAGraph, EveryThreadCountGivesTheWholePictureBytes) {
    const BandCase c = GetParam();
    const bool fieldRate = c.Rate == DEINTERLACE_OUTPUT_RATE_FIELD;
    for (const char* threads : {"3", "1"}) {
        SCOPED_TRACE(std::string("MORVATH_THREADS=") + threads);
        const ThreadsSetting setting(threads);
        Pipeline p(Source(c.Format, kWidth, kHeight, 4), {});
        Configure(&*p.filter, c.Rate);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        ExpectPictures(WholePictures(c.Format, kWidth, kHeight, FramesOf(p.source, 0, 4), fieldRate),
                       p.sink->Samples(), 0, kWidth, kHeight, c.Format);
        const bool split = threads[0] == '3';
        EXPECT_EQ(DeinterlaceFilterProbe::LastBands(*p.filter), split ? 3 : 1);
        EXPECT_EQ(DeinterlaceFilterProbe::SplitPictures(*p.filter), split ? (fieldRate ? 8 : 4) : 0);
        EXPECT_EQ(DeinterlaceFilterProbe::Workers(*p.filter), 0) << "stopped: the workers are joined";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MotionBandsInAGraph,
    ::testing::Values(BandCase{"YUY2", DEINTERLACE_OUTPUT_RATE_FRAME}, BandCase{"YUY2", DEINTERLACE_OUTPUT_RATE_FIELD},
                      BandCase{"UYVY", DEINTERLACE_OUTPUT_RATE_FIELD}, BandCase{"YV12", DEINTERLACE_OUTPUT_RATE_FRAME},
                      BandCase{"YV12", DEINTERLACE_OUTPUT_RATE_FIELD}, BandCase{"YVU9", DEINTERLACE_OUTPUT_RATE_FIELD},
                      BandCase{"Y41P", DEINTERLACE_OUTPUT_RATE_FRAME}, BandCase{"Y41P", DEINTERLACE_OUTPUT_RATE_FIELD}),
    [](const ::testing::TestParamInfo<BandCase>& info) {
        return std::string(info.param.Format) + (info.param.Rate == DEINTERLACE_OUTPUT_RATE_FIELD ? "Field" : "Frame");
    });

// Where the hand-off would cost more than it saves, the picture is made in one call whatever
// the thread count, and no worker is started (the filter's own threshold, on any machine).
TEST(MotionBandsSmall, ASmallPictureIsMadeInOneCall) {
    const ThreadsSetting setting("4");
    Pipeline p(Source("YUY2", 96, 48, 3), {});
    Configure(&*p.filter, DEINTERLACE_OUTPUT_RATE_FRAME);
    DeinterlaceFilterProbe::SetLeastSplitBytes(*p.filter, -1);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.source->WaitUntilDone(10000));
    for (int waited = 0; p.sink->EndOfStreamCount() == 0 && waited < 5000; waited += 5)
        Sleep(5);
    EXPECT_EQ(DeinterlaceFilterProbe::Workers(*p.filter), 0) << "no worker for a small picture";
    p.graph.Stop();
    EXPECT_EQ(DeinterlaceFilterProbe::LastBands(*p.filter), 1);
    EXPECT_EQ(DeinterlaceFilterProbe::SplitPictures(*p.filter), 0);
    ExpectPictures(WholePictures("YUY2", 96, 48, FramesOf(p.source, 0, 3), false), p.sink->Samples(), 0, 96, 48,
                   "96 x 48");
}

// The pool alone: over many jobs of every size up to the most tasks (fewer tasks than threads,
// more, one), each task runs exactly once per job and the job has ended when Run returns;
// workers that watch and workers that sleep between jobs; a stop and a new start between.
TEST(BandPool, EveryTaskRunsOnceInEveryJob) {
    struct Counts {
        std::atomic<int> runs[BandWorkers::kMostTasks];
        std::atomic<int> late{0};  // a task that ran after its job had returned
        std::atomic<bool> open{false};
    };
    auto counts = std::make_unique<Counts>();
    auto task = [](void* context, int32_t k) {
        Counts& c = *static_cast<Counts*>(context);
        if (!c.open.load())
            c.late.fetch_add(1);
        c.runs[k].fetch_add(1);
    };
    BandWorkers pool;
    uint32_t seed = 12345;
    for (bool watch : {true, false}) {
        pool.Start(5, watch);
        ASSERT_EQ(pool.Threads(), 5);
        for (int job = 0; job < 3000; ++job) {
            seed = seed * 1103515245u + 12345u;
            const int32_t tasks = 1 + int32_t((seed >> 16) % BandWorkers::kMostTasks);
            for (int32_t k = 0; k < BandWorkers::kMostTasks; ++k)
                counts->runs[k].store(0);
            counts->open.store(true);
            pool.Run(tasks, task, counts.get());
            counts->open.store(false);
            for (int32_t k = 0; k < BandWorkers::kMostTasks; ++k)
                ASSERT_EQ(counts->runs[k].load(), k < tasks ? 1 : 0)
                    << "job " << job << " of " << tasks << " tasks, task " << k << (watch ? ", watching" : "");
        }
        pool.Stop();
        EXPECT_EQ(pool.Threads(), 1);
    }
    EXPECT_EQ(counts->late.load(), 0);
}

DWORD WINAPI StopGraph(void* graph) { return static_cast<DWORD>(static_cast<TestGraph*>(graph)->Stop()); }

// A Stop that begins while a picture is made in bands (the sink's buffer is asked for its
// pointer just before the routine runs, and starts the Stop on a thread of its own): the Stop
// waits for the bands, joins the workers and returns; the next run makes every picture right.
TEST(MotionBandsStop, AStopWhileTheBandsOfAPictureRun) {
    const ThreadsSetting setting("4");
    struct Stopper {
        Pipeline* pipeline = nullptr;
        HANDLE thread = nullptr;
    };
    auto stop = std::make_shared<Stopper>();
    TestSinkConfig sink;
    sink.hookAtBuffer = 3;
    sink.onWrite = [stop] {
        stop->thread = CreateThread(nullptr, 0, StopGraph, &stop->pipeline->graph, 0, nullptr);
        for (int waited = 0; !DeinterlaceFilterProbe::Stopping(*stop->pipeline->filter) && waited < 10000; ++waited)
            Sleep(1);
    };
    Pipeline p(Source("YUY2", 720, 480, 8), sink);
    stop->pipeline = &p;
    Configure(&*p.filter, DEINTERLACE_OUTPUT_RATE_FIELD);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    EXPECT_TRUE(p.source->WaitUntilDone(20000));
    for (int waited = 0; stop->thread == nullptr && waited < 10000; waited += 5)
        Sleep(5);
    ASSERT_NE(stop->thread, nullptr) << "the hooked buffer was never written";
    EXPECT_EQ(WaitForSingleObject(stop->thread, 20000), WAIT_OBJECT_0);
    CloseHandle(stop->thread);
    EXPECT_EQ(DeinterlaceFilterProbe::LastBands(*p.filter), 4) << "the stopped picture was made in bands";
    EXPECT_EQ(DeinterlaceFilterProbe::Workers(*p.filter), 0) << "the Stop joined the workers";
    const std::vector<RecordedSample> before = p.sink->Samples();
    ASSERT_GE(before.size(), 2u);
    const auto expected = WholePictures("YUY2", 720, 480, FramesOf(p.source, 0, 8), true);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(CompareFrame(expected[i], before[i].bytes.data(), before[i].bytes.size(), 720, 480, 1440), "")
            << "picture " << i << " before the Stop";

    p.sink->ClearRecords();
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectPictures(expected, p.sink->Samples(), 0, 720, 480, "the next run");
}

// A source that connects at 320 x 128 (split in bands) and from frame 2 on sends 64 x 48
// frames (one call): each stretch is right at its size, and the bands follow the picture.
TEST(MotionBandsFormatChange, ANewSizeMidStreamChangesTheBands) {
    const ThreadsSetting setting("2");
    const char* format = "YV12";
    TestSourceConfig config = Source(format, kWidth, kHeight, 4);
    auto small = std::make_shared<CMediaType>(VideoType(format, 64, 48));
    const long smallBytes = static_cast<long>(InputFrameBytes(format, 64, 48));
    config.sampleSettings = [=](int index, TestSampleSettings& settings) {
        if (index >= 2)
            settings.actualLength = smallBytes;
        if (index == 2)
            settings.mediaType = small;
    };
    Pipeline p(config, {});
    Configure(&*p.filter, DEINTERLACE_OUTPUT_RATE_FIELD);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 8u);
    ExpectPictures(WholePictures(format, kWidth, kHeight, FramesOf(p.source, 0, 2), true), samples, 0, kWidth, kHeight,
                   "320 x 128");
    ExpectPictures(WholePictures(format, 64, 48, FramesOf(p.source, 2, 2), true), samples, 4, 64, 48, "64 x 48");
    EXPECT_EQ(DeinterlaceFilterProbe::SplitPictures(*p.filter), 4) << "the large pictures only";
    EXPECT_EQ(DeinterlaceFilterProbe::LastBands(*p.filter), 1);
}

}  // namespace
