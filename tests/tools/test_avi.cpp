// The tool's AVI writer and reader: the OpenDML structure of what the writer produces, read
// back by a RIFF walk of the test's own, and the reader's indexes, fallbacks and refusals.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "avi_sink_filter.h"
#include "com_ptr.h"
#include "avi_source_filter.h"
#include "avi_writer.h"
#include "picture.h"
#include "support/avi_test_writer.h"
#include "support/test_graph.h"
#include "support/test_source.h"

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

// A disk that fills at every possible byte: the writer stops at the frame that does not fit
// and its Close either completes a file that a reader takes with exactly the frames written
// (their bytes intact) or fails, when the indexes find no room either; Open fails when not even
// the headers fit, and leaves no file. With one RIFF the frames kept are all whose chunks fit
// beside their indexes; with a RIFF every three frames the disk may also fill between RIFFs.
TEST(AviWriterTest, AFullDiskLeavesTheFramesThatFitOrNoValidFile) {
    const std::wstring path = TempFile(L"disk-full.avi");
    const AviVideoFormat format = Yuy2Format(20, 25);  // 1000 bytes a frame
    const uint32_t count = 12;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < count; ++i)
        frames.push_back(TestFrame(format.FrameBytes, i));
    for (int64_t riffLimit : {int64_t(1) << 30, int64_t(4096)}) {
        SCOPED_TRACE("RIFF limit " + std::to_string(riffLimit));
        AviWriterSettings settings;
        settings.RiffLimit = riffLimit;
        // The size of a complete file of k frames, without a limit.
        std::vector<int64_t> complete;
        for (uint32_t k = 0; k <= count; ++k) {
            AviWriter writer;
            ASSERT_EQ(writer.Open(path.c_str(), format, settings), DWORD(ERROR_SUCCESS));
            for (uint32_t i = 0; i < k; ++i)
                ASSERT_TRUE(writer.WriteFrame(frames[i].data(), format.FrameBytes));
            ASSERT_TRUE(writer.Close());
            complete.push_back(int64_t(ReadWhole(path).size()));
        }
        const int64_t headers = complete[0] - 8 - 32 - 8;  // less the empty ix00 and idx1 chunks
        int kept = 0, removed = 0;
        for (int64_t limit = headers - 40; limit <= complete[count] + 40; limit += 13) {
            SCOPED_TRACE("disk of " + std::to_string(limit) + " bytes");
            DeleteFileW(path.c_str());
            AviWriter writer;
            writer.File().SetSizeLimit(limit);
            const DWORD opened = writer.Open(path.c_str(), format, settings);
            if (limit < headers) {
                EXPECT_EQ(opened, DWORD(ERROR_DISK_FULL));
                EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "a file of headers cut short is left";
                continue;
            }
            ASSERT_EQ(opened, DWORD(ERROR_SUCCESS));
            uint32_t written = 0;
            while (written < count && writer.WriteFrame(frames[written].data(), format.FrameBytes))
                ++written;
            if (written < count) {
                EXPECT_EQ(writer.ErrorCode(), DWORD(ERROR_DISK_FULL)) << writer.Error();
                EXPECT_FALSE(writer.WriteFrame(frames[0].data(), format.FrameBytes)) << "a frame after the stop";
            }
            if (!writer.Close()) {
                ++removed;
                EXPECT_GT(complete[0], limit) << "Close failed, yet the indexes of no frame fit";
                continue;
            }
            ++kept;
            const uint32_t frameCount = writer.FramesWritten();
            EXPECT_LE(frameCount, written);
            EXPECT_LE(complete[frameCount], limit);
            if (riffLimit > (int64_t(1) << 20)) {
                // One RIFF: every frame that fits beside the indexes is kept.
                EXPECT_TRUE(frameCount == count || complete[frameCount + 1] > limit) << frameCount << " frames kept";
            }
            AviReader reader;
            ASSERT_EQ(reader.Open(path.c_str()), frameCount ? AviOpenResult::Ok : AviOpenResult::NotAvi);
            ASSERT_EQ(reader.FrameCount(), frameCount);
            std::vector<uint8_t> back(format.FrameBytes);
            for (uint32_t i = 0; i < frameCount; ++i) {
                ASSERT_EQ(reader.ReadFrame(i, back.data(), format.FrameBytes), int64_t(format.FrameBytes));
                EXPECT_EQ(back, frames[i]) << "frame " << i;
            }
        }
        EXPECT_GT(kept, 0);
        EXPECT_GT(removed, 0);
    }
    DeleteFileW(path.c_str());
}

// One RIFF written by the tool, with one index or the other damaged: the next one is used.
// The sink in a real graph, fed four frames, its output's device failing (limit >= 0) with
// `error` at that size. Returns the sink's file size afterwards, or -1 when none is left.
struct SinkRun {
    int64_t FileSize = -1;
    uint32_t Frames = 0;
    std::string Error;
    DWORD ErrorCode = 0;
    bool Removed = false;
};
SinkRun RunSink(const std::wstring& path, int64_t limit, DWORD error) {
    SinkRun result;
    DeleteFileW(path.c_str());
    ComScope com;
    TestGraph graph;
    EXPECT_TRUE(graph.Ok());
    TestSourceConfig config;
    config.frameCount = 4;
    const ComPtr<CTestSource> source(CTestSource::Create(config));
    HRESULT hr = S_OK;
    const ComPtr<CAviSinkFilter> sink =
        ComPtr<CAviSinkFilter>::Retain(new CAviSinkFilter(path, AviWriterSettings(), -1, &hr));
    sink->SetFileLimit(limit, error);
    IBaseFilter* sinkFilter = static_cast<IBaseFilter*>(sink.Get());
    EXPECT_EQ(graph.Add(source.Get(), L"source"), S_OK);
    EXPECT_EQ(graph.Add(sinkFilter, L"sink"), S_OK);
    const ComPtr<IPin> out(FindPinByDirection(source.Get(), PINDIR_OUTPUT));
    const ComPtr<IPin> in(FindPinByDirection(sinkFilter, PINDIR_INPUT));
    EXPECT_EQ(graph.ConnectDirect(out.Get(), in.Get()), S_OK);
    graph.NoClock();
    long code = 0;
    if (graph.Run() == S_OK)
        graph.WaitForCompletion(20000, &code);
    graph.Stop();  // the sink closes its file here
    result.Frames = sink->FramesWritten();
    result.Error = sink->Error();
    result.ErrorCode = sink->ErrorCode();
    result.Removed = sink->Removed();
    graph.Remove(sinkFilter);
    graph.Remove(source.Get());
    const std::vector<uint8_t> bytes = ReadWhole(path);
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        result.FileSize = int64_t(bytes.size());
    DeleteFileW(path.c_str());
    return result;
}

// A medium that fails as the indexes are written, with an error other than a full disk: the
// file cannot be completed, and the sink removes it (the tool's own removal covers only
// files of no frame on a full disk) and says why.
TEST(AviSinkTest, AFileThatCannotBeCompletedIsRemoved) {
    const std::wstring path = TempFile(L"sink-fault.avi");
    const SinkRun whole = RunSink(path, -1, ERROR_SUCCESS);
    ASSERT_GT(whole.FileSize, 200);
    EXPECT_EQ(whole.Frames, 4u);
    EXPECT_TRUE(whole.Error.empty()) << whole.Error;
    // 40 bytes short: the four frames fit, their indexes (136 bytes at the end) do not.
    const SinkRun failed = RunSink(path, whole.FileSize - 40, ERROR_WRITE_FAULT);
    EXPECT_EQ(failed.FileSize, -1) << "an AVI file without its indexes is left";
    EXPECT_TRUE(failed.Removed);
    EXPECT_EQ(failed.ErrorCode, DWORD(ERROR_WRITE_FAULT));
    EXPECT_FALSE(failed.Error.empty());
}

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

// Hostile files: a small valid file of each kind (AVI 1.0 with 'idx1'; OpenDML over three RIFF
// chunks with 'indx', 'ix00' and 'idx1') with one field or structure damaged, and seeded
// random damage. Each must read cleanly or be refused as not an uncompressed AVI; a file that
// reads yields only whole frames that lie inside it.

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b.at(at + 3) - 3, &v, 4); }
void PutU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    PutU32(b, at, uint32_t(v));
    PutU32(b, at + 4, uint32_t(v >> 32));
}

// Every chunk of the file, lists entered, in file order.
void WalkAll(const std::vector<uint8_t>& b, size_t start, size_t end, std::vector<Found>& found) {
    for (const Found& f : Walk(b, start, std::min(end, b.size()))) {
        found.push_back(f);
        if (f.type.size() == 4)
            WalkAll(b, f.at + 12, f.at + 8 + f.size, found);
    }
}

// The header offset of the n-th chunk with this id (and list type).
size_t Nth(const std::vector<uint8_t>& b, const std::string& id, int n = 0, const std::string& type = "") {
    std::vector<Found> all;
    WalkAll(b, 0, b.size(), all);
    for (const Found& f : all)
        if (f.id == id && f.type == type && n-- == 0)
            return f.at;
    ADD_FAILURE() << "no chunk " << id << " " << type;
    return 0;
}

std::vector<uint8_t> ChunkBytes(const char* id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> c(id, id + 4);
    c.resize(8);
    PutU32(c, 4, uint32_t(data.size()));
    c.insert(c.end(), data.begin(), data.end());
    if (data.size() & 1)
        c.push_back(0);
    return c;
}

std::vector<uint8_t> ListBytes(const char* id, const char* type, const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> data(type, type + 4);
    for (const std::vector<uint8_t>& child : children)
        data.insert(data.end(), child.begin(), child.end());
    std::vector<uint8_t> c = ChunkBytes(id, data);
    return c;
}

std::vector<uint8_t> Body(const std::vector<uint8_t>& b, size_t chunkAt) {
    return std::vector<uint8_t>(b.begin() + long(chunkAt) + 8, b.begin() + long(chunkAt) + 8 + U32(b, chunkAt + 4));
}

constexpr int32_t kHostileWidth = 16, kHostileHeight = 8;  // "YUY2": 256 bytes a frame
constexpr uint32_t kHostileFrameBytes = 2 * kHostileWidth * kHostileHeight;

// AVI 1.0, three frames, as another writer lays it out.
std::vector<uint8_t> Avi10Fixture() {
    AviTestVideo video = {};
    std::memcpy(video.FourCC, "YUY2", 5);
    video.Width = kHostileWidth;
    video.Height = kHostileHeight;
    video.BitCount = 16;
    video.FramesPerSecond = 25;
    for (uint32_t i = 0; i < 3; ++i)
        video.Frames.push_back(TestFrame(kHostileFrameBytes, i));
    return BuildAviTestFile(video);
}

// OpenDML by the tool's writer: nine frames of 20 x 25, three a RIFF.
std::vector<uint8_t> OpenDmlFixture() {
    const std::wstring path = TempFile(L"hostile-odml.avi");
    AviWriterSettings settings;
    settings.RiffLimit = 4096;
    settings.SuperIndexCapacity = 8;
    AviWriter writer;
    const AviVideoFormat format = Yuy2Format(20, 25);  // 1000 bytes a frame
    EXPECT_EQ(writer.Open(path.c_str(), format, settings), DWORD(ERROR_SUCCESS));
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_TRUE(writer.WriteFrame(TestFrame(format.FrameBytes, i).data(), format.FrameBytes));
    EXPECT_TRUE(writer.Close());
    std::vector<uint8_t> b = ReadWhole(path);
    DeleteFileW(path.c_str());
    return b;
}

// An AVI 1.0 file with the fixture's stream header, the given bitmap header and 'movi'
// contents, and no index.
std::vector<uint8_t> Assemble(const std::vector<uint8_t>& strf, const std::vector<std::vector<uint8_t>>& movi) {
    const std::vector<uint8_t> fixture = Avi10Fixture();
    const std::vector<uint8_t> hdrl = ListBytes(
        "LIST", "hdrl",
        {ChunkBytes("avih", Body(fixture, Nth(fixture, "avih"))),
         ListBytes("LIST", "strl", {ChunkBytes("strh", Body(fixture, Nth(fixture, "strh"))), ChunkBytes("strf", strf)})});
    return ListBytes("RIFF", "AVI ", {hdrl, ListBytes("LIST", "movi", movi)});
}

std::vector<uint8_t> FrameChunk(uint32_t index, uint32_t bytes = kHostileFrameBytes) {
    return ChunkBytes("00dc", TestFrame(bytes, index));
}

// Opens the bytes as a file and checks what the reader makes of them: a refusal as not an
// uncompressed AVI file, or frames that are whole and inside the file, read back exactly as
// the file holds them and never past the buffer they are read into.
struct HostileOutcome {
    AviOpenResult result;
    std::string kind, error;
    std::vector<uint32_t> firstBytes;  // the first four bytes of each frame read
};

HostileOutcome OpenHostile(const std::vector<uint8_t>& b, const std::string& what) {
    const std::wstring path = TempFile(L"hostile.avi");
    WriteWhole(path, b);
    AviReader reader;
    HostileOutcome outcome{reader.Open(path.c_str()), "", "", {}};
    outcome.kind = reader.IndexKind();
    outcome.error = reader.Error();
    if (outcome.result != AviOpenResult::Ok) {
        // A damaged RIFF size can claim more than the file holds, which reads as a file cut short.
        EXPECT_TRUE(outcome.result == AviOpenResult::NotAvi || outcome.result == AviOpenResult::NotUncompressed ||
                    outcome.result == AviOpenResult::Truncated)
            << what << ": " << int(outcome.result) << " " << outcome.error;
        EXPECT_EQ(reader.FrameCount(), 0u) << what;
        return outcome;
    }
    const uint32_t bytes = reader.FrameBytes();
    EXPECT_GT(bytes, 0u) << what;
    EXPECT_LE(bytes, b.size()) << what;
    EXPECT_GE(reader.FrameDuration(), 1) << what;
    EXPECT_LT(reader.FrameDuration(), int64_t(1) << 31) << what;
    const uint32_t guard = 16;
    std::vector<uint8_t> read(size_t(bytes) + guard);
    for (uint32_t i = 0; i < reader.FrameCount(); ++i) {
        const AviFrame& frame = reader.Frame(i);
        EXPECT_EQ(frame.Bytes, bytes) << what << " frame " << i;
        if (frame.Offset < 0 || uint64_t(frame.Offset) + frame.Bytes > b.size()) {
            ADD_FAILURE() << what << ": frame " << i << " at " << frame.Offset << " is outside the file";
            break;
        }
        std::fill(read.begin(), read.end(), uint8_t(0xA5));
        EXPECT_EQ(reader.ReadFrame(i, read.data(), bytes), int64_t(bytes)) << what << " frame " << i;
        EXPECT_EQ(std::memcmp(read.data(), &b[size_t(frame.Offset)], bytes), 0) << what << " frame " << i;
        for (uint32_t g = 0; g < guard; ++g)
            EXPECT_EQ(read[bytes + g], 0xA5) << what << ": frame " << i << " written past its buffer";
        outcome.firstBytes.push_back(U32(read, 0));
    }
    DeleteFileW(path.c_str());
    return outcome;
}

// The first bytes of TestFrame(i): which frames a read yielded, in order.
std::vector<uint32_t> FirstBytesOf(std::initializer_list<uint32_t> frames) {
    std::vector<uint32_t> out;
    for (uint32_t i : frames)
        out.push_back(U32(TestFrame(16, i), 0));
    return out;
}

TEST(AviReaderHostileTest, EachDamageIsRefusedOrReadAsFarAsItIsSound) {
    const std::vector<uint8_t> avi10 = Avi10Fixture(), odml = OpenDmlFixture();
    ASSERT_FALSE(avi10.empty());
    ASSERT_FALSE(odml.empty());
    // Where things are in each fixture.
    const size_t strf = Nth(avi10, "strf") + 8, strh = Nth(avi10, "strh") + 8, idx1 = Nth(avi10, "idx1") + 8;
    const size_t movi = Nth(avi10, "LIST", 0, "movi");
    const size_t indx = Nth(odml, "indx") + 8;
    const size_t ix0 = Nth(odml, "ix00", 0), ix1 = Nth(odml, "ix00", 1);
    const size_t avix = Nth(odml, "RIFF", 0, "AVIX");
    const uint32_t firstRiffFrames = U32(odml, ix0 + 12);
    ASSERT_EQ(firstRiffFrames, 3u);
    ASSERT_EQ(U32(odml, indx + 4), 3u);  // three RIFF chunks, three standard indexes

    using Mutation = std::function<void(std::vector<uint8_t>&)>;
    const AviOpenResult ok = AviOpenResult::Ok, notAvi = AviOpenResult::NotAvi;
    const std::vector<uint32_t> any = {0xFFFFFFFF};
    struct Case {
        const char* what;
        const std::vector<uint8_t>* base;  // null: `mutate` builds the file from nothing
        Mutation mutate;
        AviOpenResult expected;
        const char* kind;              // for a file that reads
        std::vector<uint32_t> frames;  // first bytes of the frames that a file reads as
    } cases[] = {
        // Files and headers cut short.
        {"a zero-length file", nullptr, [](std::vector<uint8_t>& b) { b.clear(); }, notAvi, "", {}},
        {"the RIFF header alone", &avi10, [](std::vector<uint8_t>& b) { b.resize(12); }, notAvi, "", {}},
        {"headers cut inside the bitmap header", &avi10, [&](std::vector<uint8_t>& b) { b.resize(strf + 20); }, notAvi, "", {}},
        {"cut inside the last frame (its index lost)", &avi10,
         [&](std::vector<uint8_t>& b) { b.resize(Nth(b, "00dc", 2) + 100); }, ok, "scan", FirstBytesOf({0, 1})},
        // Sizes that run past the file or the parent list, near 2^32, odd.
        {"RIFF size 0xFFFFFFFF", &avi10, [](std::vector<uint8_t>& b) { PutU32(b, 4, 0xFFFFFFFF); }, ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"RIFF size 0xFFFFFFF7 (odd, wraps 32 bits)", &avi10, [](std::vector<uint8_t>& b) { PutU32(b, 4, 0xFFFFFFF7); },
         ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"movi size 0xFFFFFFF8", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, movi + 4, 0xFFFFFFF8); }, ok, "",
         FirstBytesOf({0, 1, 2})},
        {"idx1 size past the file", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, idx1 - 4, 0xFFFFFFF0); }, ok, "idx1",
         FirstBytesOf({0, 1, 2})},
        {"strl list size 2", &avi10, [](std::vector<uint8_t>& b) { PutU32(b, Nth(b, "LIST", 0, "strl") + 4, 2); }, notAvi, "", {}},
        {"strh size 0", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strh - 4, 0); }, notAvi, "", {}},
        {"strf size past its stream list", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf - 4, 0x1000); }, ok,
         "idx1", FirstBytesOf({0, 1, 2})},
        {"a frame chunk past its list, no index", &avi10,
         [&](std::vector<uint8_t>& b) {
             std::memcpy(&b[idx1 - 8], "JUNK", 4);
             PutU32(b, Nth(b, "00dc", 1) + 4, 0x7FFFFFF0);
         },
         ok, "scan", FirstBytesOf({0})},
        {"hdrl list ending before the strf of its stream list", &avi10,
         [&](std::vector<uint8_t>& b) {
             const size_t hdrl = Nth(b, "LIST", 0, "hdrl");
             PutU32(b, hdrl + 4, uint32_t(strf - 8 - (hdrl + 8)));
         },
         notAvi, "", {}},
        {"hdrl list size past the RIFF", &avi10, [](std::vector<uint8_t>& b) { PutU32(b, Nth(b, "LIST", 0, "hdrl") + 4, 0xFFFFFFF0); },
         notAvi, "", {}},
        // The bitmap header.
        {"a bitmap header of 20 bytes", nullptr,
         [](std::vector<uint8_t>& b) { b = Assemble(std::vector<uint8_t>(20, 0x10), {FrameChunk(0)}); }, notAvi, "", {}},
        {"biWidth 0", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf + 4, 0); }, notAvi, "", {}},
        {"biWidth -16", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf + 4, uint32_t(-16)); }, notAvi, "", {}},
        {"biHeight 0", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf + 8, 0); }, notAvi, "", {}},
        {"biHeight INT_MIN", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf + 8, uint32_t(INT_MIN)); }, notAvi, "", {}},
        {"biHeight -8 (top-down)", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, strf + 8, uint32_t(-8)); }, ok, "idx1",
         FirstBytesOf({0, 1, 2})},
        {"YUY2 of INT_MAX x INT_MAX", &avi10,
         [&](std::vector<uint8_t>& b) { PutU32(b, strf + 4, INT_MAX), PutU32(b, strf + 8, INT_MAX); }, notAvi, "", {}},
        {"RGB32 of INT_MAX x INT_MIN (past 64 bits)", &avi10,
         [&](std::vector<uint8_t>& b) {
             PutU32(b, strf + 4, INT_MAX), PutU32(b, strf + 8, uint32_t(INT_MIN));
             PutU32(b, strf + 14, 32), PutU32(b, strf + 16, 0);  // bit count, then BI_RGB
         },
         notAvi, "", {}},
        {"YUY2 of 32768 x 32768 (2 GiB frames)", &avi10,
         [&](std::vector<uint8_t>& b) { PutU32(b, strf + 4, 32768), PutU32(b, strf + 8, 32768); }, notAvi, "", {}},
        {"YUY2 of 4096 x 4096 (frames past the chunks)", &avi10,
         [&](std::vector<uint8_t>& b) { PutU32(b, strf + 4, 4096), PutU32(b, strf + 8, 4096); }, notAvi, "", {}},
        // A bit count that contradicts the FourCC: taken when every frame chunk holds exactly
        // one frame of the FourCC (as a stream copy writes them), refused otherwise.
        {"YUY2 with a bit count of 24, every chunk one YUY2 frame", &avi10, [&](std::vector<uint8_t>& b) { b[strf + 14] = 24; },
         ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"YUY2 with a bit count of 12 and a chunk longer than a frame", nullptr,
         [](std::vector<uint8_t>& b) {
             std::vector<uint8_t> strf = Body(Avi10Fixture(), Nth(Avi10Fixture(), "strf"));
             strf[14] = 12;
             b = Assemble(strf, {FrameChunk(0), FrameChunk(1, kHostileFrameBytes + 2), FrameChunk(2)});
         },
         notAvi, "", {}},
        {"a compressed FourCC", &avi10, [&](std::vector<uint8_t>& b) { std::memcpy(&b[strf + 16], "MJPG", 4); },
         AviOpenResult::NotUncompressed, "", {}},
        // The legacy index.
        {"idx1: the last entry outside the file", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, idx1 + 32 + 8, 0xFFFFFFF0); },
         ok, "idx1", FirstBytesOf({0, 1})},
        {"idx1: the last entry of size 0xFFFFFFFF", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, idx1 + 32 + 12, 0xFFFFFFFF); },
         ok, "idx1", FirstBytesOf({0, 1})},
        {"idx1: the middle entry shorter than a frame", &avi10, [&](std::vector<uint8_t>& b) { PutU32(b, idx1 + 16 + 12, 100); },
         ok, "idx1", FirstBytesOf({0, 2})},
        {"a frame chunk shorter than a frame, no index", nullptr,
         [](std::vector<uint8_t>& b) { b = Assemble(Body(Avi10Fixture(), Nth(Avi10Fixture(), "strf")), {FrameChunk(0), FrameChunk(1, 99), FrameChunk(2)}); },
         ok, "scan", FirstBytesOf({0, 2})},
        // Nested lists.
        {"frames in 'rec ' lists", nullptr,
         [](std::vector<uint8_t>& b) {
             b = Assemble(Body(Avi10Fixture(), Nth(Avi10Fixture(), "strf")),
                          {FrameChunk(0), ListBytes("LIST", "rec ", {ListBytes("LIST", "rec ", {FrameChunk(1)})})});
         },
         ok, "scan", FirstBytesOf({0, 1})},
        {"a frame under 1000 nested 'rec ' lists", nullptr,
         [](std::vector<uint8_t>& b) {
             std::vector<uint8_t> nest = FrameChunk(1);
             for (int i = 0; i < 1000; ++i)
                 nest = ListBytes("LIST", "rec ", {nest});
             b = Assemble(Body(Avi10Fixture(), Nth(Avi10Fixture(), "strf")), {FrameChunk(0), nest, FrameChunk(2)});
         },
         ok, "scan", FirstBytesOf({0, 2})},
        // OpenDML: the super index, the standard indexes, the RIFF chain.
        {"indx: 0xFFFFFFFF entries in use (the unused ones name offset 0)", &odml,
         [&](std::vector<uint8_t>& b) { PutU32(b, indx + 4, 0xFFFFFFFF); }, ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"indx: an entry far past the file", &odml, [&](std::vector<uint8_t>& b) { PutU64(b, indx + 24 + 16, 0xFFFFFFFFFFFFFFF0ull); },
         ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"indx: an entry at 2^63", &odml, [&](std::vector<uint8_t>& b) { PutU64(b, indx + 24 + 16, 1ull << 63); }, ok, "idx1",
         FirstBytesOf({0, 1, 2})},
        {"indx: two entries naming the same standard index", &odml, [&](std::vector<uint8_t>& b) { PutU64(b, indx + 24 + 16, ix0); },
         ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"indx: two longs an entry", &odml, [&](std::vector<uint8_t>& b) { b[indx] = 2; }, ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"ix00: 2^31 entries in a chunk of 4 GiB", &odml,
         [&](std::vector<uint8_t>& b) {
             PutU32(b, ix1 + 4, 0xFFFFFFF0);
             PutU32(b, ix1 + 12, 0x7FFFFFFF);
         },
         ok, "", any},
        {"ix00: a base offset that wraps 64 bits", &odml, [&](std::vector<uint8_t>& b) { PutU64(b, ix1 + 20, ~uint64_t(0) - 200); },
         ok, "idx1", FirstBytesOf({0, 1, 2})},
        {"ix00: an entry outside the file", &odml, [&](std::vector<uint8_t>& b) { PutU32(b, ix1 + 32, 0xFFFFFFF0); }, ok, "idx1",
         FirstBytesOf({0, 1, 2})},
        {"ix00: an entry shorter than a frame", &odml, [&](std::vector<uint8_t>& b) { PutU32(b, ix1 + 36, 10); }, ok, "indx",
         FirstBytesOf({0, 1, 2, 4, 5, 6, 7, 8})},
        {"ix00: a chunk of 8 bytes", &odml, [&](std::vector<uint8_t>& b) { PutU32(b, ix1 + 4, 8); }, ok, "idx1",
         FirstBytesOf({0, 1, 2})},
        {"RIFF AVIX size 0xFFFFFFF8 (back to itself in 32 bits)", &odml, [&](std::vector<uint8_t>& b) { PutU32(b, avix + 4, 0xFFFFFFF8); },
         ok, "indx", FirstBytesOf({0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"RIFF AVIX size 4, no indexes", &odml,
         [&](std::vector<uint8_t>& b) {
             PutU32(b, avix + 4, 4);
             std::memcpy(&b[indx - 8], "JUNK", 4), std::memcpy(&b[Nth(b, "idx1")], "JUNK", 4);
         },
         ok, "scan", FirstBytesOf({0, 1, 2})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.base ? *c.base : std::vector<uint8_t>();
        c.mutate(b);
        const HostileOutcome outcome = OpenHostile(b, c.what);
        EXPECT_EQ(outcome.result, c.expected) << c.what << ": " << outcome.error;
        if (outcome.result != AviOpenResult::Ok || c.expected != AviOpenResult::Ok)
            continue;
        if (*c.kind) {
            EXPECT_EQ(outcome.kind, c.kind) << c.what;
        }
        if (c.frames != any) {
            EXPECT_EQ(outcome.firstBytes, c.frames) << c.what;
        }
    }
}

// Seeded random damage to both fixtures: bytes flipped, size fields set to edge values, the
// file cut anywhere. Nothing may crash, hang, or yield a frame that the file does not hold.
TEST(AviReaderHostileTest, RandomDamageIsRefusedOrReadSoundly) {
    const std::vector<uint8_t> fixtures[] = {Avi10Fixture(), OpenDmlFixture()};
    const uint32_t edges[] = {0, 1, 3, 4, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF8, 0xFFFFFFFF, 256, 255};
    std::mt19937 random(20240611);
    int read = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> b = fixtures[round % 2];
        const int kind = int(random() % 3);
        if (kind == 0) {  // a few bytes anywhere
            for (int n = 1 + int(random() % 4); n > 0; --n)
                b[random() % b.size()] ^= uint8_t(1 + random() % 255);
        } else if (kind == 1) {  // a 32-bit field, most likely a size or offset, set to an edge
            PutU32(b, (random() % (b.size() / 4)) * 4, edges[random() % (sizeof(edges) / sizeof(edges[0]))]);
        } else {  // cut short, maybe also damaged
            b.resize(random() % b.size());
            if (!b.empty() && random() % 2)
                b[random() % b.size()] ^= 0xFF;
        }
        const HostileOutcome outcome = OpenHostile(b, "round " + std::to_string(round));
        (outcome.result == AviOpenResult::Ok ? read : refused)++;
        if (HasFailure())
            break;
    }
    // Both outcomes happen: the damage reaches the structure, and not only the frames.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

TEST(AviReaderHostileTest, FrameDurationStaysUsableWhateverTheRate) {
    const struct {
        uint32_t scale, rate;
        int64_t expected;
    } cases[] = {
        {1001, 30000, 333667}, {1, 25, 400000},          {0, 25, 400000},
        {1, 0, 400000},        {1, 0xFFFFFFFF, 400000},  // under 100 ns a frame
        {0xFFFFFFFF, 1, 400000},                          // 13 years a frame
        {214, 1, 2140000000},
    };
    std::vector<uint8_t> b = Avi10Fixture();
    const size_t strh = Nth(b, "strh") + 8;
    for (const auto& c : cases) {
        PutU32(b, strh + 20, c.scale);
        PutU32(b, strh + 24, c.rate);
        const std::wstring path = TempFile(L"rate.avi");
        WriteWhole(path, b);
        AviReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), AviOpenResult::Ok) << reader.Error();
        EXPECT_EQ(reader.FrameDuration(), c.expected) << c.scale << "/" << c.rate;
        DeleteFileW(path.c_str());
    }
}

// The source's media type: a bit rate past 32 bits (the largest frame, the shortest duration
// the reader gives) is the largest one, never a wrapped or undefined conversion.
TEST(AviSourceTest, MediaTypeBitRateSaturates) {
    AviBitmapHeader format = {};
    format.Size = sizeof(format);
    format.Width = 16;
    format.Height = 8;
    format.BitCount = 16;
    format.Compression = MakeFourCC('Y', 'U', 'Y', '2');
    const struct {
        uint32_t frameBytes;
        int64_t duration;
        DWORD bitRate;
    } cases[] = {{256, 400000, 51200}, {0x7FFFFFFF, 1, 0xFFFFFFFF}, {0x7FFFFFFF, 400000, 0xFFFFFFFF}, {256, 0, 0}};
    for (const auto& c : cases) {
        CMediaType type;
        ASSERT_EQ(BuildVideoType(format, c.frameBytes, c.duration, &type), S_OK);
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
        EXPECT_EQ(vih->dwBitRate, c.bitRate) << c.frameBytes << " bytes every " << c.duration;
        EXPECT_EQ(vih->bmiHeader.biSizeImage, c.frameBytes);
    }
}

// A file cut short keeps the count its headers announce, so the tool can say how far it goes;
// one cut before its first whole frame is told apart from a file without frames.
TEST(AviReaderTest, AFileCutShortKeepsItsAnnouncedLength) {
    const std::vector<uint8_t> whole = OpenDmlFixture();  // 9 frames of 1000 bytes over RIFF chunks
    const std::wstring path = TempFile(L"cut.avi");
    const size_t movi = size_t(std::search(whole.begin(), whole.end(), std::begin("movi"), std::end("movi") - 1) - whole.begin());
    struct Case {
        const char* what;
        size_t bytes;
        AviOpenResult expected;
        uint32_t frames;
    } cases[] = {
        {"whole", whole.size(), AviOpenResult::Ok, 9},
        {"cut after frame 3", movi + 4 + 3 * 1008 + 500, AviOpenResult::Ok, 3},
        {"cut inside frame 0", movi + 4 + 8 + 999, AviOpenResult::Truncated, 0},
    };
    for (const Case& c : cases) {
        WriteWhole(path, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(c.bytes)));
        AviReader reader;
        EXPECT_EQ(reader.Open(path.c_str()), c.expected) << c.what << ": " << reader.Error();
        EXPECT_EQ(reader.FrameCount(), c.frames) << c.what;
        EXPECT_EQ(reader.DeclaredFrameCount(), 9u) << c.what;
        EXPECT_EQ(reader.CutShort(), c.bytes < whole.size()) << c.what;
        EXPECT_FALSE(reader.HasAudio()) << c.what;
    }
    DeleteFileW(path.c_str());
}

// "I420" and "YV12" differ only in the order of their chroma planes, whatever the size.
TEST(ClipTest, ExchangingChromaPlanesTurnsI420IntoYV12) {
    for (const auto& size : {std::pair<int32_t, int32_t>{8, 4}, {6, 5}, {88, 36}}) {
        const int32_t w = size.first, h = size.second;
        const size_t luma = size_t(w) * h, chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
        std::vector<uint8_t> frame(luma + 2 * chroma);
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = uint8_t(i < luma ? 1 : i < luma + chroma ? 2 : 3);
        ExchangeChromaPlanes(frame.data(), w, h);
        for (size_t i = 0; i < frame.size(); ++i)
            ASSERT_EQ(frame[i], i < luma ? 1 : i < luma + chroma ? 3 : 2) << w << " x " << h << " byte " << i;
    }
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
