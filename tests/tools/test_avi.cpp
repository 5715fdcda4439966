// The tool's AVI writer and reader: the OpenDML structure of what the writer produces, read
// back by a RIFF walk of the test's own, and the reader's indexes, fallbacks and refusals.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "avi_writer.h"
#include "picture.h"
#include "support/avi_test_writer.h"

namespace {

std::wstring TempFile(const wchar_t* name) {
    WCHAR dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"morvath-" + name;
}

std::vector<uint8_t> ReadWhole(const std::wstring& path) {
    ByteFile file;
    std::vector<uint8_t> bytes;
    if (file.OpenRead(path.c_str()) == ERROR_SUCCESS) {
        bytes.resize(size_t(file.Size()));
        if (!bytes.empty() && !file.ReadAt(0, bytes.data(), uint32_t(bytes.size())))
            bytes.clear();
    }
    return bytes;
}

void WriteWhole(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    ByteFile file;
    ASSERT_EQ(file.Create(path.c_str()), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(bytes.empty() || file.Write(bytes.data(), uint32_t(bytes.size())));
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &b.at(at + 3) - 3, 4);
    return v;
}
uint64_t U64(const std::vector<uint8_t>& b, size_t at) { return U32(b, at) | uint64_t(U32(b, at + 4)) << 32; }
std::string Id(const std::vector<uint8_t>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b.at(at)), 4); }

// A chunk found by walking the file: where its header is, its id, list type and size.
struct Found {
    size_t at;
    std::string id, type;
    uint32_t size;
};

// The chunks directly inside [start, end).
std::vector<Found> Walk(const std::vector<uint8_t>& b, size_t start, size_t end) {
    std::vector<Found> found;
    for (size_t at = start; at + 8 <= end;) {
        Found f{at, Id(b, at), "", U32(b, at + 4)};
        if (f.id == "RIFF" || f.id == "LIST")
            f.type = Id(b, at + 8);
        found.push_back(f);
        at += 8 + f.size + (f.size & 1);
    }
    return found;
}

const Found* Child(const std::vector<Found>& chunks, const std::string& id, const std::string& type = "") {
    for (const Found& f : chunks)
        if (f.id == id && f.type == type)
            return &f;
    return nullptr;
}

std::vector<uint8_t> TestFrame(uint32_t bytes, uint32_t index) {
    std::vector<uint8_t> frame(bytes);
    for (uint32_t i = 0; i < bytes; ++i)
        frame[i] = uint8_t(i * 7 + index * 31);
    return frame;
}

AviVideoFormat Yuy2Format(int32_t width, int32_t height) {
    return {MakeFourCC('Y', 'U', 'Y', '2'), width, height, 16, uint32_t(2 * width * height), 30000, 1001};
}

// Writes `count` frames with a small RIFF limit and checks the file as another reader would.
TEST(AviWriterTest, SplitsIntoRiffChunksWithSuperIndexStandardIndexesAndLegacyIndex) {
    const std::wstring path = TempFile(L"opendml.avi");
    const AviVideoFormat format = Yuy2Format(20, 25);  // 1000 bytes a frame
    const uint32_t count = 30;
    AviWriterSettings settings;
    settings.RiffLimit = 8192;
    AviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), format, settings), DWORD(ERROR_SUCCESS));
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(writer.WriteFrame(TestFrame(format.FrameBytes, i).data(), format.FrameBytes));
    ASSERT_TRUE(writer.Close()) << writer.Error();

    const std::vector<uint8_t> b = ReadWhole(path);
    const std::vector<Found> top = Walk(b, 0, b.size());
    ASSERT_GE(top.size(), 3u) << "expected RIFF 'AVI ' and at least two RIFF 'AVIX'";
    EXPECT_EQ(top[0].type, "AVI ");
    size_t end = 0;
    for (size_t r = 0; r < top.size(); ++r) {
        EXPECT_EQ(top[r].id, "RIFF");
        if (r > 0) {
            EXPECT_EQ(top[r].type, "AVIX");
        }
        EXPECT_LE(top[r].size + 8u, settings.RiffLimit) << "RIFF " << r << " is over the limit";
        end = top[r].at + 8 + top[r].size;
    }
    EXPECT_EQ(end, b.size());

    // Each RIFF's movi list ends with its ix00, which names exactly its frames, in order.
    uint32_t frame = 0;
    std::vector<std::pair<size_t, uint32_t>> ixChunks;  // where, entries
    uint32_t firstRiffFrames = 0;
    for (size_t r = 0; r < top.size(); ++r) {
        const std::vector<Found> inRiff = Walk(b, top[r].at + 12, top[r].at + 8 + top[r].size);
        const Found* movi = Child(inRiff, "LIST", "movi");
        ASSERT_NE(movi, nullptr);
        const std::vector<Found> chunks = Walk(b, movi->at + 12, movi->at + 8 + movi->size);
        ASSERT_GE(chunks.size(), 2u);
        const Found& ix = chunks.back();
        ASSERT_EQ(ix.id, "ix00");
        EXPECT_EQ(b[ix.at + 8] | b[ix.at + 9] << 8, 2);  // longs per entry
        EXPECT_EQ(b[ix.at + 11], 1);                      // an index of chunks
        const uint32_t entries = U32(b, ix.at + 12);
        EXPECT_EQ(Id(b, ix.at + 16), "00dc");
        const uint64_t base = U64(b, ix.at + 20);
        EXPECT_EQ(entries, chunks.size() - 1);
        for (uint32_t e = 0; e < entries; ++e, ++frame) {
            const uint64_t data = base + U32(b, ix.at + 32 + 8 * e);
            EXPECT_EQ(U32(b, ix.at + 36 + 8 * e), format.FrameBytes);
            EXPECT_EQ(Id(b, size_t(data) - 8), "00dc");
            const std::vector<uint8_t> expected = TestFrame(format.FrameBytes, frame);
            EXPECT_EQ(std::memcmp(&b[size_t(data)], expected.data(), expected.size()), 0) << "frame " << frame;
        }
        ixChunks.push_back({ix.at, entries});
        // The legacy index sits after the first movi list and covers only its frames.
        const Found* idx1 = Child(inRiff, "idx1");
        if (r == 0) {
            ASSERT_NE(idx1, nullptr);
            firstRiffFrames = entries;
            ASSERT_EQ(idx1->size, 16 * entries);
            for (uint32_t e = 0; e < entries; ++e) {
                const size_t entry = idx1->at + 8 + 16 * e;
                EXPECT_EQ(Id(b, entry), "00dc");
                EXPECT_EQ(U32(b, entry + 4), 0x10u);  // key frame
                EXPECT_EQ(Id(b, movi->at + 8 + U32(b, entry + 8)), "00dc");
                EXPECT_EQ(U32(b, entry + 12), format.FrameBytes);
            }
        } else {
            EXPECT_EQ(idx1, nullptr);
        }
    }
    EXPECT_EQ(frame, count);

    // The headers: the super index names every ix00, the counts are right.
    const std::vector<Found> first = Walk(b, 12, top[0].at + 8 + top[0].size);
    const Found* hdrl = Child(first, "LIST", "hdrl");
    ASSERT_NE(hdrl, nullptr);
    const std::vector<Found> headers = Walk(b, hdrl->at + 12, hdrl->at + 8 + hdrl->size);
    const Found* avih = Child(headers, "avih");
    const Found* strl = Child(headers, "LIST", "strl");
    const Found* odml = Child(headers, "LIST", "odml");
    ASSERT_TRUE(avih && strl && odml);
    EXPECT_EQ(U32(b, avih->at + 8 + 16), firstRiffFrames);  // dwTotalFrames: the first RIFF's
    const std::vector<Found> dml = Walk(b, odml->at + 12, odml->at + 8 + odml->size);
    ASSERT_NE(Child(dml, "dmlh"), nullptr);
    EXPECT_EQ(U32(b, Child(dml, "dmlh")->at + 8), count);
    const std::vector<Found> stream = Walk(b, strl->at + 12, strl->at + 8 + strl->size);
    const Found* strh = Child(stream, "strh");
    const Found* indx = Child(stream, "indx");
    ASSERT_TRUE(strh && indx);
    EXPECT_EQ(U32(b, strh->at + 8 + 32), count);  // dwLength
    EXPECT_EQ(b[indx->at + 8] | b[indx->at + 9] << 8, 4);
    EXPECT_EQ(b[indx->at + 11], 0);  // an index of indexes
    ASSERT_EQ(U32(b, indx->at + 12), ixChunks.size());
    for (size_t e = 0; e < ixChunks.size(); ++e) {
        const size_t entry = indx->at + 8 + 24 + 16 * e;
        EXPECT_EQ(U64(b, entry), ixChunks[e].first);
        EXPECT_EQ(U32(b, entry + 8), 8 + 24 + 8 * ixChunks[e].second);
        EXPECT_EQ(U32(b, entry + 12), ixChunks[e].second);
    }

    // And the tool's reader follows the same indexes.
    AviReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), AviOpenResult::Ok) << reader.Error();
    EXPECT_STREQ(reader.IndexKind(), "indx");
    ASSERT_EQ(reader.FrameCount(), count);
    std::vector<uint8_t> read(format.FrameBytes);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(reader.ReadFrame(i, read.data(), uint32_t(read.size())), int64_t(format.FrameBytes));
        EXPECT_EQ(read, TestFrame(format.FrameBytes, i)) << "frame " << i;
    }
    EXPECT_EQ(reader.FrameDuration(), 333667);
    DeleteFileW(path.c_str());
}

TEST(AviWriterTest, RefusesFramesBeyondTheSuperIndex) {
    const std::wstring path = TempFile(L"full.avi");
    const AviVideoFormat format = Yuy2Format(20, 25);
    AviWriterSettings settings;
    settings.RiffLimit = 4096;  // three frames a RIFF
    settings.SuperIndexCapacity = 2;
    AviWriter writer;
    ASSERT_EQ(writer.Open(path.c_str(), format, settings), DWORD(ERROR_SUCCESS));
    const std::vector<uint8_t> frame = TestFrame(format.FrameBytes, 0);
    uint32_t written = 0;
    while (written < 20 && writer.WriteFrame(frame.data(), format.FrameBytes))
        ++written;
    EXPECT_LT(written, 20u);
    EXPECT_NE(writer.Error().find("super index"), std::string::npos) << writer.Error();
    EXPECT_FALSE(writer.Close());
    DeleteFileW(path.c_str());
}

// One RIFF written by the tool, with one index or the other damaged: the next one is used.
TEST(AviReaderTest, FallsBackFromSuperIndexToLegacyIndexToScanning) {
    const std::wstring path = TempFile(L"fallback.avi");
    const AviVideoFormat format = Yuy2Format(8, 4);
    {
        AviWriter writer;
        ASSERT_EQ(writer.Open(path.c_str(), format), DWORD(ERROR_SUCCESS));
        for (uint32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(writer.WriteFrame(TestFrame(format.FrameBytes, i).data(), format.FrameBytes));
        ASSERT_TRUE(writer.Close());
    }
    std::vector<uint8_t> b = ReadWhole(path);
    auto replace = [&](const char* from, const char* to) {
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], from, 4) == 0) {
                std::memcpy(&b[i], to, 4);
                return true;
            }
        return false;
    };
    struct Step {
        const char* from;
        const char* to;
        const char* kind;
    } steps[] = {{"indx", "JUNK", "idx1"}, {"idx1", "JUNK", "scan"}};
    for (const Step& step : steps) {
        ASSERT_TRUE(replace(step.from, step.to));
        WriteWhole(path, b);
        AviReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), AviOpenResult::Ok) << reader.Error();
        EXPECT_STREQ(reader.IndexKind(), step.kind);
        ASSERT_EQ(reader.FrameCount(), 5u);
        std::vector<uint8_t> read(format.FrameBytes);
        for (uint32_t i = 0; i < 5; ++i) {
            ASSERT_EQ(reader.ReadFrame(i, read.data(), uint32_t(read.size())), int64_t(format.FrameBytes));
            EXPECT_EQ(read, TestFrame(format.FrameBytes, i)) << step.kind << " frame " << i;
        }
    }
    DeleteFileW(path.c_str());
}

// A file from another writer (a plain AVI 1.0 file with 'idx1' only), in each input format.
TEST(AviReaderTest, ReadsAvi10FilesOfEveryInputFormat) {
    const std::wstring path = TempFile(L"avi10.avi");
    const struct {
        const char* fourCC;
        uint16_t bitCount;
    } formats[] = {{"YUY2", 16}, {"UYVY", 16}, {"YV12", 12}, {"YVU9", 9}, {"Y41P", 12}};
    for (const auto& f : formats) {
        AviTestVideo video = {};
        std::memcpy(video.FourCC, f.fourCC, 5);
        video.Width = 16;
        video.Height = 8;
        video.BitCount = f.bitCount;
        video.FramesPerSecond = 25;
        const uint32_t fourCC = MakeFourCC(f.fourCC[0], f.fourCC[1], f.fourCC[2], f.fourCC[3]);
        const uint32_t bytes = uint32_t(UncompressedFrameBytes(fourCC, f.bitCount, 16, 8));
        for (uint32_t i = 0; i < 3; ++i)
            video.Frames.push_back(TestFrame(bytes, i));
        ASSERT_TRUE(WriteAviTestFile(
            std::string(path.begin(), path.end()), video));  // an ASCII temp path
        AviReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), AviOpenResult::Ok) << f.fourCC << ": " << reader.Error();
        EXPECT_EQ(reader.Format().Compression, fourCC);
        EXPECT_EQ(reader.FrameBytes(), bytes) << f.fourCC;
        EXPECT_EQ(reader.FrameDuration(), 400000);
        ASSERT_EQ(reader.FrameCount(), 3u);
        std::vector<uint8_t> read(bytes);
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(reader.ReadFrame(i, read.data(), bytes), int64_t(bytes));
            EXPECT_EQ(read, video.Frames[i]) << f.fourCC << " frame " << i;
        }
    }
    DeleteFileW(path.c_str());
}

TEST(AviReaderTest, RefusesWhatIsNotAnUncompressedAvi) {
    const std::wstring path = TempFile(L"refused.avi");
    AviTestVideo compressed = {};
    std::memcpy(compressed.FourCC, "MJPG", 5);
    compressed.Width = 16;
    compressed.Height = 8;
    compressed.BitCount = 24;
    compressed.FramesPerSecond = 25;
    compressed.Frames.push_back(std::vector<uint8_t>(100, 1));
    AviTestVideo empty = compressed;
    std::memcpy(empty.FourCC, "YUY2", 5);
    empty.BitCount = 16;
    empty.Frames.clear();
    const std::vector<uint8_t> wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const std::vector<uint8_t> noise(1000, 0x5A);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        AviOpenResult expected;
        const char* message;
    } cases[] = {
        {"an empty file", {}, AviOpenResult::NotAvi, "RIFF"},
        {"noise", noise, AviOpenResult::NotAvi, "RIFF"},
        {"a WAVE file", wave, AviOpenResult::NotAvi, "RIFF"},
        {"a compressed stream", BuildAviTestFile(compressed), AviOpenResult::NotUncompressed, "'MJPG'"},
        {"a stream without frames", BuildAviTestFile(empty), AviOpenResult::NotAvi, "no video frame"},
    };
    for (const Case& c : cases) {
        WriteWhole(path, c.bytes);
        AviReader reader;
        EXPECT_EQ(reader.Open(path.c_str()), c.expected) << c.what;
        EXPECT_NE(reader.Error().find(c.message), std::string::npos) << c.what << ": " << reader.Error();
    }
    DeleteFileW(path.c_str());
    AviReader missing;
    EXPECT_EQ(missing.Open(path.c_str()), AviOpenResult::CannotOpen);
    EXPECT_EQ(missing.Win32Error(), DWORD(ERROR_FILE_NOT_FOUND));
}

// The synthetic clip combs: the two fields of a frame show moving shapes at different places.
TEST(ClipTest, FieldsOfAFrameAreSampledAtDifferentInstants) {
    const int32_t width = 64, height = 48;
    const std::vector<uint8_t> frame = MakeClipFrame(MakeFourCC('Y', 'U', 'Y', '2'), width, height, 3);
    ASSERT_EQ(frame.size(), size_t(2 * width * height));
    int combed = 0;  // columns where line 2k+1 differs from both its neighbours in the same way
    for (int32_t y = 2; y + 1 < height; y += 2)
        for (int32_t x = 0; x < width; ++x) {
            const int above = frame[size_t((y - 1) * width + x) * 2], here = frame[size_t(y * width + x) * 2];
            const int below = frame[size_t((y + 1) * width + x) * 2];
            combed += std::abs(here - above) > 40 && std::abs(here - below) > 40;
        }
    EXPECT_GT(combed, 20);
    // Every format holds the same picture: one frame of each has its format's size.
    for (const char* name : {"UYVY", "YV12", "YVU9", "Y41P"}) {
        const uint32_t fourCC = MakeFourCC(name[0], name[1], name[2], name[3]);
        EXPECT_EQ(int64_t(MakeClipFrame(fourCC, width, height, 0).size()),
                  UncompressedFrameBytes(fourCC, BitCountOf(fourCC), width, height))
            << name;
    }
}

}  // namespace
