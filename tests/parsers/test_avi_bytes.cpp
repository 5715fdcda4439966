// The tool's AVI reader over bytes in memory, natively: files far larger than the bytes they
// hold (the rest reads as zeros, as a file preallocated and never filled does) are read with
// work and memory in proportion to what they hold, not to the sizes they claim.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "avi_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
    Put32(b, uint32_t(v));
    Put32(b, uint32_t(v >> 32));
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

Bytes Chunk(const char* id, const Bytes& body, uint32_t claimed = 0) {
    Bytes b;
    PutId(b, id);
    Put32(b, claimed != 0 ? claimed : uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}
Bytes List(const char* id, const char* type, const Bytes& body, uint32_t claimed = 0) {
    Bytes inner;
    PutId(inner, type);
    inner.insert(inner.end(), body.begin(), body.end());
    return Chunk(id, inner, claimed != 0 ? claimed : 0);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

constexpr int32_t kWidth = 4, kHeight = 2;
constexpr uint32_t kFrameBytes = 2 * kWidth * kHeight;  // YUY2

struct VideoFormat {
    uint32_t Compression = MakeFourCC('Y', 'U', 'Y', '2');
    uint16_t BitCount = 16;
    int32_t Width = kWidth, Height = kHeight;
};

// hdrl of one video stream (YUY2 unless said), with `indx` (a super index) in its stream list if
// not empty.
Bytes HeaderList(const Bytes& indx = {}, const VideoFormat& format = {}) {
    AviStreamHeader strh = {};
    strh.Type = MakeFourCC('v', 'i', 'd', 's');
    strh.Scale = 1;
    strh.Rate = 25;
    AviBitmapHeader strf = {};
    strf.Size = sizeof strf;
    strf.Width = format.Width;
    strf.Height = format.Height;
    strf.Planes = 1;
    strf.BitCount = format.BitCount;
    strf.Compression = format.Compression;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(&strh);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(&strf);
    Bytes strl = Cat({Chunk("strh", Bytes(h, h + sizeof strh)), Chunk("strf", Bytes(f, f + sizeof strf))});
    if (!indx.empty())
        strl = Cat({strl, Chunk("indx", indx)});
    return List("LIST", "hdrl", Cat({Chunk("avih", Bytes(56)), List("LIST", "strl", strl)}));
}

Bytes Frame(uint8_t value) { return Chunk("00dc", Bytes(kFrameBytes, value)); }

// A file of `size` bytes: `bytes`, then zeros. Counts what the reader asks of it.
class ZeroFilledFile : public AviByteSource {
public:
    ZeroFilledFile(Bytes bytes, int64_t size) : m_bytes(std::move(bytes)), m_size(size) {}
    int64_t Size() const override { return m_size; }
    bool ReadAt(int64_t offset, void* data, uint32_t bytes) override {
        ++Reads;
        BytesRead += bytes;
        LargestRead = std::max(LargestRead, bytes);
        if (offset < 0 || offset > m_size || int64_t(bytes) > m_size - offset)
            return false;
        std::memset(data, 0, bytes);
        if (offset < int64_t(m_bytes.size()))
            std::memcpy(data, m_bytes.data() + offset, size_t(std::min<int64_t>(bytes, int64_t(m_bytes.size()) - offset)));
        return true;
    }
    int64_t Reads = 0, BytesRead = 0;
    uint32_t LargestRead = 0;

private:
    Bytes m_bytes;
    int64_t m_size;
};

constexpr int64_t kClaimed = int64_t(1) << 28;  // what each file claims to hold

TEST(AviReaderBytesTest, ZeroFilledSpaceEndsAChunkWalk) {
    // A 'movi' list that claims the whole gigabyte after two frames, and no index: the scan.
    const Bytes head = Cat({HeaderList(), Bytes{}});
    const Bytes movi = List("LIST", "movi", Cat({Frame(1), Frame(2)}), uint32_t(kClaimed - head.size() - 20));
    ZeroFilledFile file(Cat({Chunk("RIFF", Cat({Bytes{'A', 'V', 'I', ' '}, head, movi}), uint32_t(kClaimed - 8))}),
                        kClaimed);
    AviReader reader;
    ASSERT_EQ(reader.Open(file), AviOpenResult::Ok) << reader.Error();
    EXPECT_STREQ(reader.IndexKind(), "scan");
    EXPECT_EQ(reader.FrameCount(), 2u);
    EXPECT_LT(file.Reads, 100) << "the walk went on through the zero-filled space";
}

TEST(AviReaderBytesTest, ZeroFilledSpaceEndsTheLegacyIndex) {
    const Bytes movi = List("LIST", "movi", Cat({Frame(1), Frame(2)}));
    Bytes idx1;
    for (uint32_t i = 0; i < 2; ++i) {
        PutId(idx1, "00dc");
        Put32(idx1, kAviIfKeyFrame);
        Put32(idx1, 4 + i * (8 + kFrameBytes));
        Put32(idx1, kFrameBytes);
    }
    const Bytes riffBody = Cat({Bytes{'A', 'V', 'I', ' '}, HeaderList(), movi});
    // The 'idx1' chunk claims the rest of the gigabyte: its two entries, then zeros.
    const uint32_t claimed = uint32_t(kClaimed - 8 - riffBody.size() - 8);
    ZeroFilledFile file(Cat({Chunk("RIFF", Cat({riffBody, Chunk("idx1", idx1, claimed)}), uint32_t(kClaimed - 8))}),
                        kClaimed);
    AviReader reader;
    ASSERT_EQ(reader.Open(file), AviOpenResult::Ok) << reader.Error();
    EXPECT_STREQ(reader.IndexKind(), "idx1");
    EXPECT_EQ(reader.FrameCount(), 2u);
    EXPECT_LE(file.LargestRead, 1u << 20) << "the index was read whole into memory";
    EXPECT_LT(file.BytesRead, int64_t(1) << 20) << "the index was read on through the zero-filled space";
}

TEST(AviReaderBytesTest, ZeroFilledSpaceEndsAStandardIndex) {
    // A super index of one standard index whose count and size claim far more entries than
    // the two written.
    const Bytes movi = List("LIST", "movi", Cat({Frame(1), Frame(2)}));
    auto indx = [](uint64_t ixAt) {
        Bytes b;
        b.push_back(4), b.push_back(0), b.push_back(0), b.push_back(kAviIndexOfIndexes);
        Put32(b, 1);
        PutId(b, "00dc");
        Put32(b, 0), Put32(b, 0), Put32(b, 0);
        Put64(b, ixAt);
        Put32(b, 0x7FFFFFF0u);
        Put32(b, 2);
        return b;
    };
    const Bytes riffStart = Cat({Bytes{'A', 'V', 'I', ' '}, HeaderList(indx(0))});
    const uint64_t moviAt = 12 + riffStart.size() - 4;  // of the 'movi' list's header
    const uint64_t ixAt = moviAt + movi.size();
    Bytes ix;
    ix.push_back(2), ix.push_back(0), ix.push_back(0), ix.push_back(kAviIndexOfChunks);
    Put32(ix, 0x10000000u);  // entries in use
    PutId(ix, "00dc");
    Put64(ix, moviAt + 12);  // the base: the first frame chunk's header
    Put32(ix, 0);
    for (uint32_t i = 0; i < 2; ++i) {
        Put32(ix, 8 + i * (8 + kFrameBytes));
        Put32(ix, kFrameBytes);
    }
    const Bytes file0 = Cat({Bytes{'R', 'I', 'F', 'F'}, Bytes(4), Bytes{'A', 'V', 'I', ' '},
                             HeaderList(indx(ixAt)), movi, Chunk("ix00", ix, 0x7FFFFFF0u)});
    Bytes bytes = file0;
    const uint32_t riffSize = uint32_t(kClaimed - 8);
    std::memcpy(&bytes[4], &riffSize, 4);
    ASSERT_EQ(std::string(bytes.begin() + ixAt, bytes.begin() + ixAt + 4), "ix00");
    ZeroFilledFile file(bytes, kClaimed);
    AviReader reader;
    ASSERT_EQ(reader.Open(file), AviOpenResult::Ok) << reader.Error();
    EXPECT_STREQ(reader.IndexKind(), "indx");
    EXPECT_EQ(reader.FrameCount(), 2u);
    EXPECT_LE(file.LargestRead, 1u << 20) << "the standard index was read whole into memory";
    EXPECT_LT(file.BytesRead, int64_t(1) << 20) << "the standard index was read on through the zero-filled space";
}

// The largest sizes a bitmap header can state give frame byte counts past 64 bits for the RGB
// layouts: they saturate, and the file is refused as too large.
TEST(AviReaderBytesTest, TheLargestFrameSizesSaturateInsteadOfOverflowing) {
    const struct {
        uint32_t Compression;
        uint16_t BitCount;
        int32_t Width, Height;
    } cases[] = {
        {kAviRgb, 32, INT32_MAX, INT32_MAX},       {kAviRgb, 24, INT32_MAX, -INT32_MAX},
        {kAviBitfields, 32, 0x78646916, 0x53524131}, {MakeFourCC('Y', 'U', 'Y', '2'), 16, INT32_MAX, INT32_MAX},
        {MakeFourCC('Y', '4', '1', 'P'), 12, INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        const int64_t bytes = UncompressedFrameBytes(c.Compression, c.BitCount, c.Width, c.Height);
        EXPECT_GT(bytes, int64_t(0x7FFFFFFF)) << FourCCText(c.Compression) << " " << c.Width << " x " << c.Height;
        const Bytes file = Chunk("RIFF", Cat({Bytes{'A', 'V', 'I', ' '},
                                              HeaderList({}, {c.Compression, c.BitCount, c.Width, c.Height}),
                                              List("LIST", "movi", Frame(1))}));
        AviMemorySource source(file.data(), file.size());
        AviReader reader;
        EXPECT_EQ(reader.Open(source), AviOpenResult::NotAvi);
        EXPECT_EQ(reader.Error(), "the frame size is too large");
    }
}

}  // namespace
