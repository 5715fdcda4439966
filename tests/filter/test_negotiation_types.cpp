// The type checks and the output pitch, called on the filter directly: what CheckInputType
// accepts, what setting the input type records, what is refused (recording nothing, reading
// nothing past a format block), and the pitch SetMediaType derives from an output type.
#include "filter/filter_fixture.h"
#include "filter/media_type_rules.h"

#include <climits>
#include <vector>

namespace {

// A format block that ends exactly where an inaccessible page begins: reading one byte past
// its end faults.
class FencedFormat {
public:
    // Reserves two adjacent pages and makes the second inaccessible, then places the block so that
    // its last byte is the last one of the first page. With 4096-byte pages a length of 87 starts
    // the block at offset 4009. A length of 0 puts the block on the fence itself, so reading even
    // its first byte faults. The length must not exceed one page.
    explicit FencedFormat(ULONG length) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        m_page = system.dwPageSize;
        m_base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * m_page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        // The null check comes first, so a failed allocation is reported here and VirtualProtect
        // is not called on it.
        EXPECT_TRUE(m_base != nullptr && VirtualProtect(m_base + m_page, m_page, PAGE_NOACCESS, &old));
        m_block = m_base + m_page - length;
    }
    // MEM_RELEASE takes the address VirtualAlloc returned and a size of 0, which is why the base
    // is kept beside the block.
    ~FencedFormat() { VirtualFree(m_base, 0, MEM_RELEASE); }
    BYTE* Block() const { return m_block; }

private:
    DWORD m_page = 0;
    BYTE* m_base = nullptr;
    // Points into the pages at m_base; it owns nothing.
    BYTE* m_block = nullptr;
};

// A raw AM_MEDIA_TYPE whose format fields say whatever the test wants; CMediaType adds no data,
// so the filter reads it as one.
const CMediaType* AsMediaType(const AM_MEDIA_TYPE& type) { return static_cast<const CMediaType*>(&type); }

// Stores the pointer and the length as given, without copying or comparing them, so a test can
// announce more bytes than there are. The block stays the caller's and must outlive the returned
// type.
AM_MEDIA_TYPE RawVideoType(const GUID& subtype, BYTE* format, ULONG length) {
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Video;
    type.subtype = subtype;
    type.formattype = FORMAT_VideoInfo;
    type.pbFormat = format;
    type.cbFormat = length;
    return type;
}

// Each test gets a new filter that already holds YUY2 at 352 x 288.
class InputTypeTest : public ::testing::Test {
protected:
    // A first accepted type, so that every refusal can be shown to record nothing.
    void SetUp() override { ASSERT_EQ(AcceptInputType(*m_filter, Addr(VideoType("YUY2", 352, 288))), S_OK); }

    // Compares the filter with the type SetUp recorded; the pitch is 352 x 2 = 704. It holds only
    // until a test has another type accepted, so it has to run before that.
    void ExpectNothingRecorded(const char* what) {
        EXPECT_EQ(DeinterlaceFilterProbe::Format(*m_filter), "YUY2") << what;
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*m_filter), 352) << what;
        EXPECT_EQ(DeinterlaceFilterProbe::Height(*m_filter), 288) << what;
        EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*m_filter), 704) << what;
        // InputType returns a temporary copy that owns its format block. The pointer from Info is
        // good only to the end of this statement and must not be kept.
        EXPECT_EQ(Info(DeinterlaceFilterProbe::InputType(*m_filter))->bmiHeader.biWidth, 352) << what;
    }

    FilterHandle m_filter;
};

// One filter takes the five types in turn, so every pass also shows that the record of the type
// before is replaced.
TEST_F(InputTypeTest, EachOfTheFiveFormatsIsAcceptedAndRecordsItsName) {
    for (const char* format : {"YUY2", "UYVY", "YV12", "YVU9", "Y41P"}) {
        CMediaType type = VideoType(format, 640, 360);
        ASSERT_EQ(AcceptInputType(*m_filter, &type), S_OK) << format;
        EXPECT_EQ(DeinterlaceFilterProbe::Format(*m_filter), format);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*m_filter), 640);
        EXPECT_EQ(DeinterlaceFilterProbe::Height(*m_filter), 360);
        // The recorded pitch is twice the width whatever the bit count of the format: 640 x 2 =
        // 1280 for YVU9 at 9 bits as for YUY2 at 16.
        EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*m_filter), 1280);
        EXPECT_TRUE(DeinterlaceFilterProbe::InputType(*m_filter) == type) << format << ": a whole copy";
    }
}

// During negotiation a type can be checked and then not chosen, so the check must have no side
// effect. The size differs from SetUp's in width, height and pitch, which would show even for
// YUY2, where the name is the same.
TEST_F(InputTypeTest, TheCheckAloneRecordsNothing) {
    for (const char* format : {"YUY2", "UYVY", "YV12"}) {
        ASSERT_EQ(m_filter->CheckInputType(Addr(VideoType(format, 1440, 960))), S_OK) << format;
        ExpectNothingRecorded(format);
    }
}

// A negative biHeight marks a top-down picture. The filter's own height field drops the sign,
// while the stored media type has to keep it.
TEST_F(InputTypeTest, NegativeHeightIsRecordedPositive) {
    ASSERT_EQ(AcceptInputType(*m_filter, Addr(VideoType("YUY2", 720, -480))), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*m_filter), 720);
    EXPECT_EQ(DeinterlaceFilterProbe::Height(*m_filter), 480);
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*m_filter), 1440);
    EXPECT_EQ(Info(DeinterlaceFilterProbe::InputType(*m_filter))->bmiHeader.biHeight, -480) << "the copy is unchanged";
}

// Each type starts as an acceptable one and has a single field changed, so the refusal can come
// from that field alone.
TEST_F(InputTypeTest, WrongMajorFormatOrSubtypeIsRefused) {
    CMediaType rgb = VideoType("YUY2", 320, 240);
    rgb.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_EQ(AcceptInputType(*m_filter, &rgb), E_INVALIDARG);
    CMediaType audio = VideoType("YUY2", 320, 240);
    audio.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(AcceptInputType(*m_filter, &audio), E_INVALIDARG);
    for (const char* format : {"YUY2", "YV12"}) {
        CMediaType info2 = VideoType(format, 320, 240);
        // Only the format GUID changes; the block is still a VIDEOINFOHEADER, which is shorter
        // than the VIDEOINFOHEADER2 the GUID now announces.
        info2.SetFormatType(&FORMAT_VideoInfo2);
        EXPECT_EQ(AcceptInputType(*m_filter, &info2), E_INVALIDARG) << format;
    }
    ExpectNothingRecorded("wrong types");
}

TEST_F(InputTypeTest, ImpossibleGeometryIsRefused) {
    struct Case {
        const char* Format;
        LONG Width, Height;
    };
    // INT_MIN has no positive counterpart in 32 bits, so it cannot be made a height by negation.
    // 65536 x 32768 and 2^20 x 2^11 are both exactly 2^31, one more than a signed 32-bit count can
    // hold.
    const Case cases[] = {
        {"YUY2", 0, 480},      {"YUY2", -720, 480},      {"YUY2", INT_MIN, 480}, {"YUY2", 720, 0},
        {"YV12", 720, INT_MIN}, {"YUY2", 46341, 46341},   // 2WH past 2^31
        {"YV12", 65536, 32768}, {"Y41P", INT_MAX, 2},     {"YVU9", 1 << 20, 1 << 11},
    };
    for (const Case& c : cases) {
        CMediaType type = VideoType(c.Format, c.Width, c.Height);
        EXPECT_EQ(AcceptInputType(*m_filter, &type), E_INVALIDARG) << c.Format << " " << c.Width << " x " << c.Height;
    }
    // This has to stand before the accepted frame below, which replaces the record. That frame
    // needs 32768 x 32767 x 2 = 2147418112 bytes, under 2^31; one more line would reach 2^31
    // exactly.
    ExpectNothingRecorded("impossible geometry");
    // The largest frame whose byte counts all fit is accepted.
    EXPECT_EQ(AcceptInputType(*m_filter, Addr(VideoType("YUY2", 32768, 32767))), S_OK);
}

TEST_F(InputTypeTest, MissingOrShortFormatBlockIsRefusedWithoutReadingPastIt) {
    const GUID* subtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YV12};
    for (const GUID* subtype : subtypes) {
        // The length announces a whole header but the pointer is null, so checking the length
        // alone would not be enough.
        EXPECT_EQ(AcceptInputType(*m_filter, AsMediaType(RawVideoType(*subtype, nullptr, sizeof(VIDEOINFOHEADER)))),
                  E_INVALIDARG)
            << "announced block that is missing";
        // No bytes, enough for a bare BITMAPINFOHEADER but not for the header that contains it,
        // and one byte short of whole.
        for (ULONG length : {ULONG{0}, ULONG{sizeof(BITMAPINFOHEADER)}, ULONG{sizeof(VIDEOINFOHEADER) - 1}}) {
            FencedFormat fenced(length);
            EXPECT_EQ(AcceptInputType(*m_filter, AsMediaType(RawVideoType(*subtype, fenced.Block(), length))), E_INVALIDARG)
                << length << " bytes";
        }
    }
    ExpectNothingRecorded("short blocks");

    // A whole header at the very end of its block is read, and nothing after it.
    FencedFormat fenced(sizeof(VIDEOINFOHEADER));
    CMediaType whole = VideoType("YV12", 176, 144);
    std::memcpy(fenced.Block(), whole.Format(), sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(AcceptInputType(*m_filter, AsMediaType(RawVideoType(MEDIASUBTYPE_YV12, fenced.Block(),
                                                                sizeof(VIDEOINFOHEADER)))),
              S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*m_filter), 176);
}

// The rules know the GUIDs as plain data: they are the SDK's, byte for byte.
TEST(MediaTypeRuleGuids, AreTheSdksGuids) {
    const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    // The members are references, so the comparison below reads the rules' own constants and not
    // converted copies.
    const struct {
        const TypeGuid& Plain;
        const GUID& Sdk;
        const char* Name;
    } cases[] = {
        {kPlainTypeVideo, MEDIATYPE_Video, "MEDIATYPE_Video"},     {kPlainFormatVideoInfo, FORMAT_VideoInfo, "FORMAT_VideoInfo"},
        {kPlainFormatVideoInfo2, FORMAT_VideoInfo2, "FORMAT_VideoInfo2"}, {kPlainSubtypeYUY2, MEDIASUBTYPE_YUY2, "YUY2"},
        {kPlainSubtypeUYVY, MEDIASUBTYPE_UYVY, "UYVY"},            {kPlainSubtypeYV12, MEDIASUBTYPE_YV12, "YV12"},
        {kPlainSubtypeYVU9, MEDIASUBTYPE_YVU9, "YVU9"},            {kPlainSubtypeY41P, MEDIASUBTYPE_Y41P, "Y41P"},
        {kPlainSubtypeNV12, MEDIASUBTYPE_NV12, "NV12"},            {kPlainSubtypeIYUV, MEDIASUBTYPE_IYUV, "IYUV"},
        {kPlainSubtypeI420, kI420, "I420"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::memcmp(&c.Plain, &c.Sdk, sizeof(GUID)), 0) << c.Name;
}

TEST(OutputPitch, ComesFromTheOutputBitmapHeader) {
    FilterHandle filter;
    struct Case {
        LONG Width;
        WORD BitCount;
        int32_t Pitch;
    };
    // The pitch is width x bits / 8 rounded up to a whole byte: 721 x 12 / 8 = 1081.5 gives 1082,
    // and a single 1-bit pixel gives 1. The subtype stays YUY2 throughout, so the bit count in the
    // header decides.
    const Case cases[] = {{768, 16, 1536}, {720, 12, 1080}, {720, 16, 1440}, {721, 12, 1082}, {1, 1, 1}};
    for (const Case& c : cases) {
        CMediaType type = VideoType("YUY2", c.Width, 480);
        Info(type)->bmiHeader.biBitCount = c.BitCount;
        EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &type), S_OK);
        EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*filter), c.Pitch) << c.Width << " x " << c.BitCount;
    }
    // Widths no surface has saturate; they never wrap around to a usable pitch.
    CMediaType huge = VideoType("YUY2", INT_MAX, 480);
    // INT_MAX x 32 / 8 is about 2^33 and is held at INT_MAX; the negative width below is held at
    // INT_MIN in the same way, keeping its sign.
    Info(huge)->bmiHeader.biBitCount = 32;
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &huge), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*filter), INT_MAX);
    Info(huge)->bmiHeader.biWidth = INT_MIN;
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &huge), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*filter), INT_MIN);
}

// The unusable types are answered with S_OK and ignored, not refused. The whole headers among them
// are 1024 wide and would give 2048, so taking one by mistake would show against 1536.
TEST(OutputPitch, TypesWithoutAWholeVideoInfoHeaderLeaveItAlone) {
    FilterHandle filter;
    ASSERT_EQ(filter->SetMediaType(PINDIR_OUTPUT, Addr(VideoType("YUY2", 768, 480))), S_OK);
    ASSERT_EQ(DeinterlaceFilterProbe::OutputPitch(*filter), 1536);

    // The direction matters too: an input type must not touch the output pitch.
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, Addr(VideoType("YUY2", 1024, 480))), S_OK);
    CMediaType info2 = VideoType("YUY2", 1024, 480);
    info2.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &info2), S_OK);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, AsMediaType(RawVideoType(MEDIASUBTYPE_YUY2, nullptr, 88))), S_OK);
    for (ULONG length : {ULONG{0}, ULONG{sizeof(VIDEOINFOHEADER) - 1}}) {
        FencedFormat fenced(length);
        EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, AsMediaType(RawVideoType(MEDIASUBTYPE_YUY2, fenced.Block(), length))),
                  S_OK);
    }
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*filter), 1536);
}

}  // namespace
