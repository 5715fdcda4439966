// The tool's AVI reader over any file. The input is the file's bytes, or a sparse file: the
// magic "MVSPARSE", the file's size (64 bits), then extents of an offset (64 bits), a length (32
// bits) and that many bytes; the rest of the file reads as zeros. Sparse inputs carry files
// over 1 GiB (OpenDML, with RIFF 'AVIX' chunks) as their headers and indexes alone.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "avi_reader.h"
#include "fuzz_check.h"

namespace {

constexpr char kSparseMagic[8] = {'M', 'V', 'S', 'P', 'A', 'R', 'S', 'E'};
// Files past 4 GiB hold a few RIFF 'AVIX' chunks; larger ones are told apart by nothing the
// reader does.
constexpr uint64_t kLargestSparseFile = uint64_t(1) << 33;

class SparseSource : public AviByteSource {
public:
    struct Extent {
        int64_t Offset;
        std::vector<uint8_t> Bytes;
    };
    int64_t Size() const override { return m_size; }
    bool ReadAt(int64_t offset, void* data, uint32_t bytes) override {
        if (offset < 0 || offset > m_size || int64_t(bytes) > m_size - offset)
            return false;
        uint8_t* out = static_cast<uint8_t*>(data);
        std::memset(out, 0, bytes);
        for (const Extent& e : m_extents) {  // later extents overwrite earlier ones
            const int64_t from = std::max(offset, e.Offset);
            const int64_t to = std::min(offset + int64_t(bytes), e.Offset + int64_t(e.Bytes.size()));
            if (from < to)
                std::memcpy(out + (from - offset), e.Bytes.data() + (from - e.Offset), size_t(to - from));
        }
        return true;
    }
    // False when the input is not a sparse file.
    bool Parse(const uint8_t* data, size_t size) {
        if (size < 16 || std::memcmp(data, kSparseMagic, 8) != 0)
            return false;
        uint64_t total;
        std::memcpy(&total, data + 8, 8);
        m_size = int64_t(std::min(total, kLargestSparseFile));
        for (size_t at = 16; at + 12 <= size;) {
            uint64_t offset;
            uint32_t length;
            std::memcpy(&offset, data + at, 8);
            std::memcpy(&length, data + at + 8, 4);
            at += 12;
            length = uint32_t(std::min<size_t>(length, size - at));
            if (offset < uint64_t(m_size))
                m_extents.push_back({int64_t(offset), std::vector<uint8_t>(data + at, data + at + length)});
            at += length;
        }
        return true;
    }

private:
    int64_t m_size = 0;
    std::vector<Extent> m_extents;
};

void Check(AviReader& reader, AviOpenResult result, int64_t fileSize) {
    Require(result != AviOpenResult::CannotOpen, "bytes in memory always open");
    if (result != AviOpenResult::Ok) {
        Require(reader.FrameCount() == 0 && !reader.Error().empty(), "a refused file has no frames and says why");
        uint8_t byte;
        Require(reader.ReadFrame(0, &byte, 1) == -1, "a refused file reads nothing");
        return;
    }
    Require(reader.FrameCount() > 0, "an opened file has frames");
    const AviBitmapHeader& format = reader.Format();
    Require(format.Width > 0 && format.Height != 0, "an opened file has a frame size");
    const int64_t frameBytes = UncompressedFrameBytes(format.Compression, format.BitCount, format.Width, format.Height);
    Require(frameBytes > 0 && frameBytes == reader.FrameBytes() && frameBytes <= INT32_MAX,
            "the frame bytes are the format's");
    Require(reader.FrameDuration() >= 1 && reader.FrameDuration() <= INT32_MAX, "a frame time that 2^32 frames fit");
    Require(*reader.IndexKind() != '\0', "the index is named");
    for (uint32_t i = 0; i < reader.FrameCount(); ++i) {
        const AviFrame& frame = reader.Frame(i);
        Require(frame.Bytes == reader.FrameBytes(), "every frame holds one frame");
        Require(frame.Offset >= 0 && frame.Offset + int64_t(frame.Bytes) <= fileSize, "every frame lies in the file");
    }
    // The first and the last frame read whole (up to a buffer of a few MB).
    std::vector<uint8_t> buffer(std::min<uint32_t>(reader.FrameBytes(), 4u << 20));
    const uint32_t capacity = uint32_t(buffer.size());
    Require(reader.ReadFrame(0, buffer.data(), capacity) == capacity, "the first frame reads");
    Require(reader.ReadFrame(reader.FrameCount() - 1, buffer.data(), capacity) == capacity, "the last frame reads");
    Require(reader.ReadFrame(reader.FrameCount(), buffer.data(), capacity) == -1, "no frame after the last");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AviReader reader;
    SparseSource sparse;
    if (sparse.Parse(data, size)) {
        Check(reader, reader.Open(sparse), sparse.Size());
        return 0;
    }
    const std::vector<uint8_t> bytes(data, data + size);  // exactly sized: reads past are seen
    AviMemorySource source(bytes.data(), bytes.size());
    Check(reader, reader.Open(source), int64_t(size));
    return 0;
}
