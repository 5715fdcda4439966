// The test support that other suites build on: frame layouts of the five formats and the
// sink's ISurfacePitch modes.
#include <gtest/gtest.h>

#include <streams.h>

#include <frames.h>
#include <test_sink.h>

// Each row is checked twice, once through LayoutOf and once through the media type that
// MakeVideoType builds, so the two must agree on the size. A negative height counts by its
// magnitude in the layout: UYVY at 6 by -3 gives lines of 12 bytes, 3 lines and 36 bytes.
TEST(Support, FrameLayoutsOfTheFiveFormats) {
    struct Row {
        const char* format;
        long width, height;
        size_t bytes;
        // Planes are listed in memory order. For YV12 at 64x48 the first takes 64 * 48 = 3072
        // bytes and each of the next two 32 * 24 = 768, hence offsets 3072 and 3840 and a total of
        // 4608.
        std::vector<FramePlane> planes;
    } rows[] = {
        {"YUY2", 64, 48, 6144, {{0, 128, 48}}},
        {"UYVY", 6, -3, 36, {{0, 12, 3}}},
        {"YV12", 64, 48, 4608, {{0, 64, 48}, {3072, 32, 24}, {3840, 32, 24}}},
        {"YVU9", 64, 48, 3456, {{0, 64, 48}, {3072, 16, 12}, {3264, 16, 12}}},
        {"Y41P", 64, 48, 4608, {{0, 96, 48}}},
        {"Y41P", 720, -480, 518400, {{0, 1080, 480}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.format) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
        const FrameLayout layout = LayoutOf(row.format, row.width, row.height);
        EXPECT_EQ(row.bytes, layout.bytes);
        // Fatal on a mismatch, because the loop below indexes layout.planes by the row's count.
        ASSERT_EQ(row.planes.size(), layout.planes.size());
        for (size_t i = 0; i < row.planes.size(); ++i) {
            EXPECT_EQ(row.planes[i].offset, layout.planes[i].offset) << "plane " << i;
            EXPECT_EQ(row.planes[i].lineBytes, layout.planes[i].lineBytes) << "plane " << i;
            EXPECT_EQ(row.planes[i].lines, layout.planes[i].lines) << "plane " << i;
        }
        const CMediaType type = MakeVideoType(row.format, row.width, row.height);
        EXPECT_EQ(SubtypeOf(row.format), *type.Subtype());
        // Must hold before the format block is read as a VIDEOINFOHEADER.
        ASSERT_EQ(sizeof(VIDEOINFOHEADER), type.FormatLength());
        const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format())->bmiHeader;
        EXPECT_EQ(row.width, bmi.biWidth);
        EXPECT_EQ(row.height, bmi.biHeight) << "the sign is kept";
        EXPECT_EQ(FourCCOf(row.format), bmi.biCompression);
        EXPECT_EQ(row.bytes, bmi.biSizeImage);
        EXPECT_EQ(row.bytes, type.GetSampleSize());
    }
    EXPECT_EQ(MEDIASUBTYPE_YV12, SubtypeOf("YV12"));
    EXPECT_EQ(MEDIASUBTYPE_Y41P, SubtypeOf("Y41P"));
    // Equal arguments must give equal bytes, and changing the second one alone must change them.
    EXPECT_TRUE(MakeRandomFrame(100, 7) == MakeRandomFrame(100, 7));
    EXPECT_FALSE(MakeRandomFrame(100, 7) == MakeRandomFrame(100, 8));
}

TEST(Support, SinkSurfacePitchModes) {
    struct Row {
        TestSinkConfig::Pitch mode;
        // Set when the failing call is still expected to store a pitch, so that callers can be
        // tested against a failure that also changes the output value.
        bool writes;
        HRESULT queried, called;
        LONG pitch;
    } rows[] = {
        {TestSinkConfig::Pitch::None, false, E_NOINTERFACE, S_OK, 0},
        {TestSinkConfig::Pitch::Reports, false, S_OK, S_OK, 2048},
        {TestSinkConfig::Pitch::Fails, false, S_OK, E_FAIL, -1},
        {TestSinkConfig::Pitch::Fails, true, S_OK, E_FAIL, 2048},
    };
    for (const Row& row : rows) {
        TestSinkConfig config;
        config.pitch = row.mode;
        config.pitchValue = 2048;
        config.failWritesPitch = row.writes;
        CTestSink* sink = CTestSink::Create(config);
        ISurfacePitch* pitch = nullptr;
        EXPECT_EQ(row.queried, static_cast<IBaseFilter*>(sink)->QueryInterface(
                                   IID_ISurfacePitch, reinterpret_cast<void**>(&pitch)));
        if (pitch) {
            // Starts at a value the sink is not configured with, so the row expecting -1 shows
            // that the failed call left the variable alone.
            LONG value = -1;
            EXPECT_EQ(row.called, pitch->GetSurfacePitch(&value));
            EXPECT_EQ(row.pitch, value);
            // Failed calls count as well: the Fails rows also expect 1.
            EXPECT_EQ(1, sink->PitchQueries());
            pitch->Release();
        }
        IAMFilterMiscFlags* flags = nullptr;
        ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(sink)->QueryInterface(IID_IAMFilterMiscFlags,
                                                                         reinterpret_cast<void**>(&flags)));
        EXPECT_EQ(static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER), flags->GetMiscFlags());
        flags->Release();
        static_cast<IBaseFilter*>(sink)->Release();
    }
}
