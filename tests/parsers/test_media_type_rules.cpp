// The media-type rules over bytes, natively: format blocks in buffers of exactly their length
// (AddressSanitizer sees a read past the end), what each refusal leaves untouched, and the GUIDs
// as plain data.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "filter/media_type_rules.h"

namespace {

// A VIDEOINFOHEADER (or VIDEOINFOHEADER2) block of the given size and flags.
std::vector<uint8_t> Block(bool info2, int32_t width, int32_t height, uint32_t interlaceFlags = 0) {
    // The vector starts zeroed and is exactly one header long, so the fields not written below
    // read as zero, the bit count among them.
    std::vector<uint8_t> block(info2 ? kVideoInfo2Bytes : kVideoInfoBytes);
    uint8_t* bitmap = block.data() + (info2 ? kVideoInfo2BitmapAt : kVideoInfoBitmapAt);
    const uint32_t headerBytes = 40;
    std::memcpy(bitmap, &headerBytes, 4);
    std::memcpy(bitmap + kBitmapWidthAt, &width, 4);
    std::memcpy(bitmap + kBitmapHeightAt, &height, 4);
    // The plain header has no such field, so the flags argument is dropped without notice when
    // info2 is false.
    if (info2)
        std::memcpy(block.data() + kVideoInfo2InterlaceFlagsAt, &interlaceFlags, 4);
    return block;
}

// The result borrows the block's bytes by pointer, so the vector must outlive every use of it and
// must not be reallocated meanwhile.
MediaTypeBytes Type(const TypeGuid& subtype, const std::vector<uint8_t>& block, bool info2 = false) {
    return {kPlainTypeVideo, subtype, info2 ? kPlainFormatVideoInfo2 : kPlainFormatVideoInfo, block.data(), block.size()};
}

// A struct filled with a recognisable pattern, so that a single stray write shows up. Its Format
// pointer is garbage until DescribeInputType succeeds, and must not be read before that.
InputGeometry Untouched() {
    InputGeometry g;
    std::memset(&g, 0x5A, sizeof g);
    return g;
}

TEST(MediaTypeRules, GuidsAreTheFourCCsWithTheCommonTail) {
    // 32595559-0000-0010-8000-00AA00389B71, as it lies in memory.
    const uint8_t yuy2[16] = {0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    EXPECT_EQ(std::memcmp(&kPlainSubtypeYUY2, yuy2, 16), 0);
    EXPECT_EQ(kPlainTypeVideo.Data1, 0x73646976u);  // "vids"
    // The bytes in memory are 49 34 32 30, which spell I420. IYUV must stay a GUID of its own,
    // although both subtypes are later reported under the name I420.
    EXPECT_EQ(kPlainSubtypeI420.Data1, 0x30323449u);
    EXPECT_TRUE(kPlainSubtypeI420 != kPlainSubtypeIYUV);
}

TEST(MediaTypeRules, EachSubtypeGivesItsFormatName) {
    const struct {
        TypeGuid Subtype;
        const char* Name;
    } cases[] = {{kPlainSubtypeYUY2, "YUY2"}, {kPlainSubtypeUYVY, "UYVY"}, {kPlainSubtypeYV12, "YV12"}, {kPlainSubtypeYVU9, "YVU9"},
                 {kPlainSubtypeY41P, "Y41P"}, {kPlainSubtypeNV12, "NV12"}, {kPlainSubtypeI420, "I420"}, {kPlainSubtypeIYUV, "I420"}};
    for (const auto& c : cases)
        for (bool info2 : {false, true}) {
            // The negative height must come back as 480. The flags 0x11 reach just the
            // VIDEOINFOHEADER2 block; the plain one is expected to report kInterlacedTopFirst
            // instead.
            const std::vector<uint8_t> block = Block(info2, 720, -480, 0x11);
            InputGeometry g = Untouched();
            ASSERT_TRUE(DescribeInputType(Type(c.Subtype, block, info2), true, &g)) << c.Name;
            EXPECT_STREQ(g.Format, c.Name);
            EXPECT_EQ(g.Width, 720);
            EXPECT_EQ(g.Height, 480);
            EXPECT_EQ(g.InterlaceFlags, info2 ? 0x11u : kInterlacedTopFirst) << c.Name;
            // Copying through takes "YUY2" alone.
            InputGeometry off = Untouched();
            EXPECT_EQ(DescribeInputType(Type(c.Subtype, block, info2), false, &off), std::string(c.Name) == "YUY2");
        }
}

TEST(MediaTypeRules, ARefusalWritesNothing) {
    const std::vector<uint8_t> good = Block(false, 64, 48);
    std::vector<MediaTypeBytes> refused;
    // Each refused type starts again from the good one and breaks a single thing, so a refusal can
    // be put down to that field alone.
    MediaTypeBytes t = Type(kPlainSubtypeYUY2, good);
    t.MajorType = kPlainSubtypeYUY2;
    refused.push_back(t);
    t = Type(kPlainSubtypeYUY2, good);
    t.FormatType = kPlainTypeVideo;
    refused.push_back(t);
    refused.push_back(Type(FourCCSubtype(TypeFourCC('Y', 'V', 'Y', 'U')), good));
    t = Type(kPlainSubtypeYUY2, good);
    t.Format = nullptr;  // a block announced but missing
    refused.push_back(t);
    // The pointer still leads to the whole block and just the stated length shrinks, so the
    // refusal has to come from FormatBytes. The last length is one byte short of a full header.
    for (size_t length : {size_t{0}, size_t{40}, kVideoInfoBytes - 1}) {
        t = Type(kPlainSubtypeYUY2, good);
        t.FormatBytes = length;
        refused.push_back(t);
    }
    std::vector<uint8_t> shortInfo2 = Block(true, 64, 48);
    shortInfo2.pop_back();
    refused.push_back(Type(kPlainSubtypeYUY2, shortInfo2, true));
    for (const MediaTypeBytes& type : refused) {
        InputGeometry g = Untouched();
        const InputGeometry before = g;
        EXPECT_FALSE(DescribeInputType(type, true, &g));
        EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0);
    }
}

// The limit is on bytes, not on each side. 46341 x 46341 in YUY2 needs 4294976562 bytes, which
// would wrap to a harmless-looking 9266 in 32 bits, while 32768 x 32767 needs 2147418112 and still
// fits a signed 32-bit count. INT_MIN is a height that has no positive counterpart in 32 bits, so
// it cannot simply be negated.
TEST(MediaTypeRules, SizesWhoseByteCountsDoNotFitAreRefused) {
    const struct {
        TypeGuid Subtype;
        int32_t Width, Height;
        bool Accepted;
    } cases[] = {
        {kPlainSubtypeYUY2, 0, 480, false},        {kPlainSubtypeYUY2, -720, 480, false},   {kPlainSubtypeYUY2, 720, 0, false},
        {kPlainSubtypeYV12, 720, INT_MIN, false},  {kPlainSubtypeYUY2, 46341, 46341, false}, {kPlainSubtypeY41P, INT_MAX, 2, false},
        {kPlainSubtypeYUY2, 32768, 32767, true},   {kPlainSubtypeYUY2, 1, -1, true},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> block = Block(false, c.Width, c.Height);
        InputGeometry g = Untouched();
        EXPECT_EQ(DescribeInputType(Type(c.Subtype, block), true, &g), c.Accepted) << c.Width << " x " << c.Height;
    }
}

TEST(MediaTypeRules, LineBytesOnlyFromAWholeVideoInfoHeader) {
    std::vector<uint8_t> block = Block(false, 721, 480);
    const uint16_t bits = 12;
    std::memcpy(block.data() + kVideoInfoBitmapAt + kBitmapBitCountAt, &bits, 2);
    int32_t line = -7;
    ASSERT_TRUE(VideoInfoLineBytes(Type(kPlainSubtypeYUY2, block), &line));
    // 721 pixels of 12 bits are 8652 bits, or 1081.5 bytes, rounded up to a whole byte and not to
    // a multiple of four, which would give 1084. The header's bit count decides, not the subtype:
    // YUY2's 16 bits would give 1442.
    EXPECT_EQ(line, 1082);
    const std::vector<uint8_t> shortBlock(block.begin(), block.end() - 1);
    line = -7;
    EXPECT_FALSE(VideoInfoLineBytes(Type(kPlainSubtypeYUY2, shortBlock), &line));
    // A complete VIDEOINFOHEADER2 is refused as well. The temporary block lives until the end of
    // the full expression, long enough for the call that reads it.
    EXPECT_FALSE(VideoInfoLineBytes(Type(kPlainSubtypeYUY2, Block(true, 721, 480), true), &line));
    EXPECT_EQ(line, -7);
}

}  // namespace
