// Whatever a peer hands the filter never reaches memory outside a buffer: samples too short,
// output buffers too small for the pitch in force, lying lengths, negative and absurd pitches,
// hostile types carried by samples. Guard zones show that nothing around a buffer changed.
#include <algorithm>
#include <memory>
#include <random>

#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "filter/frame_sizes.h"
#include "graph/expected_frames.h"
#include "graph/fake_sample.h"
#include "graph/pipeline.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr uint8_t kUntouched = 0x3C;

// A filter configured for a run of `format` at W x H, without any connection: Transform is
// called directly on samples over guarded buffers.
class DirectTransform : public ::testing::TestWithParam<const char*> {
protected:
    static constexpr long kWidth = 64, kHeight = 48;

    void SetUp() override {
        ASSERT_EQ(AcceptInputType(*m_filter, Addr(VideoType(GetParam(), kWidth, kHeight))), S_OK);
        ASSERT_EQ(m_filter->StartStreaming(), S_OK);
        m_inputBytes = InputFrameSize(GetParam(), kWidth, kHeight);
        m_input = std::make_unique<GuardedBuffer>(m_inputBytes + 16, 3);
        std::mt19937 rng(7);
        FillRandom(m_input->data(), m_input->size(), rng);
    }
    void TearDown() override { EXPECT_EQ(m_filter->StopStreaming(), S_OK); }

    bool Packed() const { return IsPackedFormat(GetParam()); }

    // Transform of one input sample claiming `inputActual` bytes of a `inputSize` buffer into
    // an output buffer of `outputSize` bytes; checks the guards and, unless `written`, that not
    // one output byte changed.
    HRESULT Run(long inputSize, long inputActual, long outputSize, bool written, const AM_MEDIA_TYPE* carried = nullptr) {
        GuardedBuffer output(static_cast<size_t>(outputSize), 5, kUntouched);
        const std::vector<uint8_t> inputBefore(m_input->data(), m_input->data() + m_input->size());
        FakeSample in(m_input->data(), inputSize, inputActual);
        FakeSample out(output.data(), outputSize, outputSize);
        if (carried != nullptr)
            out.Carry(*carried);
        const HRESULT hr = m_filter->Transform(&in, &out);
        EXPECT_EQ(output.GuardDamage(), "");
        EXPECT_EQ(m_input->GuardDamage(), "");
        EXPECT_TRUE(std::equal(inputBefore.begin(), inputBefore.end(), m_input->data())) << "the input is read only";
        if (!written) {
            EXPECT_TRUE(std::all_of(output.data(), output.data() + outputSize, [](uint8_t b) { return b == kUntouched; }))
                << "nothing may be written";
        }
        m_lastOutput.assign(output.data(), output.data() + outputSize);
        return hr;
    }

    FilterHandle m_filter;
    long m_inputBytes = 0;
    std::unique_ptr<GuardedBuffer> m_input;
    std::vector<uint8_t> m_lastOutput;
};

TEST_P(DirectTransform, ExactBuffersAreWrittenAndNothingAroundThem) {
    const long frame = 2 * kWidth * kHeight;
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, frame, true), S_OK);
    const std::vector<uint8_t> expected =
        ExpectedOutputFrame(GetParam(), kWidth, kHeight, QueryCpuLevel(), true, m_input->data());
    EXPECT_EQ(CompareFrame(expected, m_lastOutput.data(), m_lastOutput.size(), kWidth, kHeight, 2 * kWidth), "");
}

TEST_P(DirectTransform, ShortInputIsSkippedWhateverTheSampleClaims) {
    const long frame = 2 * kWidth * kHeight;
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes - 1, frame, false), S_FALSE) << "data length one byte short";
    EXPECT_EQ(Run(m_inputBytes - 1, m_inputBytes, frame, false), S_FALSE) << "buffer one byte short, length lying";
    EXPECT_EQ(Run(m_inputBytes, 0, frame, false), S_FALSE) << "empty";
    EXPECT_EQ(Run(m_inputBytes, -5, frame, false), S_FALSE) << "negative length";
}

TEST_P(DirectTransform, OutputTooSmallForThePitchFailsTheSample) {
    const long frame = 2 * kWidth * kHeight;
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, frame - 1, false), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, 0, false), VFW_E_BUFFER_OVERFLOW);
}

TEST_P(DirectTransform, PitchCarriedByTheOutputSampleIsCheckedBeforeWriting) {
    const long frame = 2 * kWidth * kHeight;
    // 256 bytes a line: the blend needs (H - 1) * 256 + 2W; the packer keeps 2W.
    CMediaType wide = VideoType("YUY2", 128, kHeight);
    const long wideBytes = static_cast<long>(OutputFrameBytes(kWidth, kHeight, 256));
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, frame, !Packed(), &wide), Packed() ? VFW_E_BUFFER_OVERFLOW : S_OK);
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, wideBytes, true), S_OK) << "the pitch stays for later samples";

    // A negative width gives a negative pitch ((16 * -64 + 7) / 8): refused, nothing written.
    CMediaType negative = VideoType("YUY2", -64, kHeight);
    EXPECT_EQ(Run(m_inputBytes, m_inputBytes, wideBytes, !Packed(), &negative), Packed() ? VFW_E_BUFFER_OVERFLOW : S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*m_filter), -127);

    // Types without a whole VIDEOINFOHEADER leave the pitch as it was.
    CMediaType shortBlock = VideoType("YUY2", 32, kHeight);
    shortBlock.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
    CMediaType other = VideoType("YUY2", 32, kHeight);
    other.SetFormatType(&FORMAT_VideoInfo2);
    for (const CMediaType* type : {&shortBlock, &other}) {
        EXPECT_EQ(Run(m_inputBytes, m_inputBytes, wideBytes, !Packed(), type), Packed() ? VFW_E_BUFFER_OVERFLOW : S_OK);
        EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*m_filter), -127);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DirectTransform, ::testing::Values("YUY2", "UYVY", "YV12", "YVU9", "Y41P"));

// In a graph: short samples are dropped and the stream goes on.
TEST(BadSamples, ShortInputSamplesAreSkippedAndTheStreamGoesOn) {
    for (const char* format : {"YUY2", "YV12"}) {
        TestSourceConfig config;
        config.format = format;
        config.width = 720;
        config.height = 480;
        config.frameCount = 5;
        config.sampleSettings = [](int index, TestSampleSettings& settings) {
            if (index == 1)
                settings.actualLength = 1000;
            if (index == 3)
                settings.actualLength = 0;
        };
        Pipeline p(config, {});
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE) << format;
        for (HRESULT hr : p.source->DeliverResults())
            EXPECT_EQ(hr, S_OK) << format;
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 3u) << format;
        const int delivered[] = {0, 2, 4};
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> expected =
                ExpectedOutputFrame(format, 720, 480, QueryCpuLevel(), true, p.source->Frame(delivered[i]).data());
            EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 720, 480, 1440), "")
                << format << " frame " << delivered[i];
        }
    }
}

TEST(BadSamples, NegativeOrAbsurdSurfacePitchFailsEverySampleWithoutWriting) {
    for (const char* format : {"YUY2", "YV12"})
        for (long pitch : {-1440L, 0x7FFFFFFFL, 1441L * 1000}) {
            TestSourceConfig config;
            config.format = format;
            config.width = 720;
            config.height = 480;
            config.frameCount = 2;
            TestSinkConfig sink;
            sink.pitch = TestSinkConfig::Pitch::Reports;
            sink.pitchValue = pitch;
            Pipeline p(config, sink);
            ASSERT_EQ(p.Connect(), S_OK);
            const std::vector<long> events = p.RunUntilSourceDone(30000, 0);
            EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end()) << format << " " << pitch;
            EXPECT_EQ(p.sink->SampleCount(), 0u) << format << " " << pitch;
            ASSERT_FALSE(p.source->DeliverResults().empty());
            EXPECT_EQ(p.source->DeliverResults()[0], VFW_E_BUFFER_OVERFLOW) << format << " " << pitch;
        }
}

TEST(BadSamples, TypeChangesOnInputSamples) {
    // A hostile type announced on a sample is refused by the input pin and records nothing.
    TestSourceConfig config;
    config.format = "YUY2";
    config.width = 720;
    config.height = 480;
    config.frameCount = 3;
    auto hostile = std::make_shared<CMediaType>(VideoType("YUY2", 0, 480));
    config.sampleSettings = [hostile](int index, TestSampleSettings& settings) {
        if (index == 1)
            settings.mediaType = hostile;
    };
    {
        Pipeline p(config, {});
        ASSERT_EQ(p.Connect(), S_OK);
        p.RunUntilSourceDone(30000, 0);
        EXPECT_EQ(p.sink->SampleCount(), 1u);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*p.filter), 720);
    }

    // An acceptable larger type that the sink takes is in force from its sample on: the run
    // expects the larger frames and skips the small ones it is given, and so does the next.
    auto larger = std::make_shared<CMediaType>(VideoType("YUY2", 1920, 1080));
    config.sampleSettings = [larger](int index, TestSampleSettings& settings) {
        if (index == 1)
            settings.mediaType = larger;
    };
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    p.RunUntilSourceDone();
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*p.filter), 1920);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 1u);
    const std::vector<uint8_t> expected =
        ExpectedOutputFrame("YUY2", 720, 480, QueryCpuLevel(), true, p.source->Frame(0).data());
    EXPECT_EQ(CompareFrame(expected, samples[0].bytes.data(), samples[0].bytes.size(), 720, 480, 1440), "");
    for (HRESULT hr : p.source->DeliverResults())
        EXPECT_EQ(hr, S_OK);
    p.sink->ClearRecords();
    p.RunUntilSourceDone();
    EXPECT_EQ(p.sink->SampleCount(), 0u);
    for (HRESULT hr : p.source->DeliverResults())
        EXPECT_EQ(hr, S_OK);
}

// A start whose work frame cannot be had fails with E_OUTOFMEMORY and holds nothing; with
// memory to be had again the next start streams. The allocation is made to fail through the
// filter's seam, not by filling the address space: a 64-bit process runs out of mappings
// long before it runs out of addresses, and dies without a word.
TEST(BadSamples, WorkFrameThatCannotBeAllocatedFailsTheStart) {
    TestSourceConfig config;
    config.format = "YV12";
    config.width = 720;
    config.height = 480;
    config.frameCount = 2;
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    const auto allocate = DeinterlaceFilterProbe::SetWorkFrameAllocation(*p.filter, [](SIZE_T) -> void* {
        return nullptr;
    });
    EXPECT_EQ(p.graph.Pause(), E_OUTOFMEMORY);
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter));
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsSurfacePitch(*p.filter));
    p.graph.Stop();
    EXPECT_EQ(p.sink->SampleCount(), 0u);

    DeinterlaceFilterProbe::SetWorkFrameAllocation(*p.filter, allocate);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame("YV12", 720, 480, QueryCpuLevel(), true, p.source->Frame(i).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 720, 480, 1440), "") << i;
    }
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter)) << "given back at the stop";
}

}  // namespace
