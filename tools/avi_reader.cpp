#include "avi_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// Every size and offset read from the file is checked against the file's size (and the list
// that holds it) in 64 bits before anything is read or allocated, so that a damaged or hostile
// file is refused or read as far as it is sound, never followed outside itself.
namespace {
constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
// A stream header that stops before its frame rectangle lacks fields that matter.
constexpr int64_t kShortestStreamHeader = offsetof(AviStreamHeader, Frame);
// A super index larger than this is not one: 4 million standard indexes.
constexpr int64_t kLargestSuperIndex = int64_t(64) << 20;
// Index entries are read this many at a time, so that memory follows what an index holds, not
// what its size claims.
constexpr uint32_t kIndexBlockEntries = 4096;

// Space that was reserved and never written (a file preallocated by a recorder that stopped,
// the unused end of an index) reads as zeros: a chunk header or an index entry of zeros ends
// the walk or the index, which would otherwise crawl through it eight bytes at a time.
bool IsZeroFill(const void* data, size_t bytes) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}
}  // namespace

bool AviMemorySource::ReadAt(int64_t offset, void* data, uint32_t bytes) {
    if (offset < 0 || uint64_t(offset) > m_bytes || bytes > m_bytes - size_t(offset))
        return false;
    if (bytes != 0)
        std::memcpy(data, m_data + offset, bytes);
    return true;
}

AviOpenResult AviReader::Refuse(AviOpenResult result, const std::string& why) {
    m_error = why;
    m_frames.clear();
    m_file = nullptr;
    m_ownedSource.reset();
    return result;
}

bool AviReader::Fail(AviOpenResult result, const std::string& why) {
    m_refusal = result;
    m_error = why;
    return false;
}

// Everything but the file that Open(path) holds.
void AviReader::Reset() {
    m_file = nullptr;
    m_refusal = AviOpenResult::Ok;
    m_fileSize = 0;
    m_format = {};
    m_stream = {};
    m_haveVideo = false;
    m_hasAudio = false;
    m_cutShort = false;
    m_chunkIds[0] = m_chunkIds[1] = 0;
    m_superIndex.clear();
    m_moviLists.clear();
    m_oldIndexAt = -1;
    m_oldIndexBytes = 0;
    m_frames.clear();
    m_frameBytes = 0;
    m_statedBitCount = 0;
    m_exactChunks = true;
    m_indexKind = "";
    m_win32Error = 0;
    m_error.clear();
}

bool AviReader::ReadChunk(int64_t at, int64_t end, Chunk& chunk) {
    uint32_t header[3] = {};
    if (at < 0 || at + 8 > end || !m_file->ReadAt(at, header, 8))
        return false;
    chunk.Id = header[0];
    chunk.Size = header[1];
    chunk.Data = at + 8;
    chunk.ListType = 0;
    if (chunk.Id == kRiff || chunk.Id == kList) {
        if (chunk.Size < 4 || at + 12 > end || !m_file->ReadAt(at + 8, &header[2], 4))
            return false;
        chunk.ListType = header[2];
    }
    return true;
}

bool AviReader::IsZeroFillChunk(const Chunk& chunk) { return chunk.Id == 0 && chunk.Size == 0; }

int64_t AviReader::BodyBytes(const Chunk& chunk, int64_t end) {
    return std::max<int64_t>(0, std::min<int64_t>(chunk.Size, end - chunk.Data));
}

bool AviReader::FrameFits(int64_t offset, int64_t bytes) const {
    return offset >= 0 && bytes >= 0 && offset <= m_fileSize && bytes <= m_fileSize - offset;
}

AviOpenResult AviReader::Open(AviByteSource& source) {
    m_ownedSource.reset();
    return Parse(source);
}

AviOpenResult AviReader::Parse(AviByteSource& source) {
    Reset();
    m_file = &source;
    m_fileSize = source.Size();
    if (m_fileSize < 0)
        return Refuse(AviOpenResult::CannotOpen, "cannot read the file");
    if (!ReadHeaders() || !CheckVideoStream() || !ReadFrameIndex())
        return Refuse(m_refusal, m_error);
    return AviOpenResult::Ok;
}

// The first RIFF holds the headers, a 'movi' list and maybe 'idx1'; each RIFF 'AVIX' after it
// holds one more 'movi' list. Every step moves forward by at least a chunk header, so the walk
// ends whatever the sizes say.
bool AviReader::ReadHeaders() {
    Chunk riff;
    if (!ReadChunk(0, m_fileSize, riff) || riff.Id != kRiff || riff.ListType != MakeFourCC('A', 'V', 'I', ' '))
        return Fail(AviOpenResult::NotAvi, "not an AVI file (no RIFF 'AVI ' header)");
    int64_t riffAt = 0;
    bool first = true;
    while (riffAt + 12 <= m_fileSize) {
        Chunk r;
        if (!ReadChunk(riffAt, m_fileSize, r) || r.Id != kRiff)
            break;
        if (!first && r.ListType != MakeFourCC('A', 'V', 'I', 'X'))
            break;
        const int64_t riffEnd = r.Data + BodyBytes(r, m_fileSize);
        if (r.Data + int64_t(r.Size) > m_fileSize)
            m_cutShort = true;
        for (int64_t at = r.Data + 4; at + 8 <= riffEnd;) {
            Chunk c;
            if (!ReadChunk(at, riffEnd, c) || IsZeroFillChunk(c))
                break;
            const int64_t end = c.Data + BodyBytes(c, riffEnd);
            if (first && c.Id == kList && c.ListType == MakeFourCC('h', 'd', 'r', 'l')) {
                if (!ParseHeaderList(c.Data + 4, end))
                    return Fail(AviOpenResult::NotAvi, m_error.empty() ? "damaged AVI headers" : m_error);
            } else if (c.Id == kList && c.ListType == MakeFourCC('m', 'o', 'v', 'i')) {
                m_moviLists.emplace_back(c.Data + 4, end);
            } else if (first && c.Id == MakeFourCC('i', 'd', 'x', '1')) {
                m_oldIndexAt = c.Data;
                m_oldIndexBytes = uint32_t(end - c.Data);
            }
            at = c.Data + c.Size + (c.Size & 1);
        }
        first = false;
        riffAt = r.Data + r.Size + (r.Size & 1);
    }
    return true;
}

// A video stream of a size and an uncompressed format whose frames the tool can hold.
bool AviReader::CheckVideoStream() {
    if (!m_haveVideo)
        return Fail(AviOpenResult::NotAvi, "the AVI file has no video stream");
    const int32_t width = m_format.Width, height = m_format.Height;
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return Fail(AviOpenResult::NotAvi,
                    "the frame size " + std::to_string(width) + " x " + std::to_string(height) + " is not valid");
    const int64_t frameBytes = UncompressedFrameBytes(m_format.Compression, m_format.BitCount, width, height);
    if (frameBytes < 0)
        return Fail(AviOpenResult::NotUncompressed, "the video is compressed ('" + FourCCText(m_format.Compression) + "')");
    if (frameBytes > 0x7FFFFFFF)
        return Fail(AviOpenResult::NotAvi, "the frame size is too large");
    m_frameBytes = uint32_t(frameBytes);
    return true;
}

// The frames from the best index the file has; then the stated bit count, which only frames
// of exactly the FourCC's size may overrule.
bool AviReader::ReadFrameIndex() {
    if (!m_superIndex.empty() && ReadSuperIndex())
        m_indexKind = "indx";
    else if (m_oldIndexAt >= 0 && ReadOldIndex())
        m_indexKind = "idx1";
    else {
        m_frames.clear();
        ScanMovi();
        m_indexKind = "scan";
    }
    m_statedBitCount = m_format.BitCount;
    const int32_t bitCount = FourCCBitCount(m_format.Compression);
    if (bitCount != 0 && m_format.BitCount != bitCount) {
        if (m_frames.empty() || !m_exactChunks)
            return Fail(AviOpenResult::NotAvi, "a bit count of " + std::to_string(m_format.BitCount) + " contradicts '" +
                                                   FourCCText(m_format.Compression) + "' (" + std::to_string(bitCount) +
                                                   " bits a pixel)");
        m_format.BitCount = uint16_t(bitCount);
    }
    if (m_frames.empty() && m_cutShort)
        return Fail(AviOpenResult::Truncated, "the file ends before its first frame (file truncated)");
    if (m_frames.empty())
        return Fail(AviOpenResult::NotAvi, "the AVI file holds no video frame");
    return true;
}

bool AviReader::ParseHeaderList(int64_t start, int64_t end) {
    uint32_t streamNumber = 0;
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c))
            return false;
        if (IsZeroFillChunk(c))
            break;
        if (c.Id == kList && c.ListType == MakeFourCC('s', 't', 'r', 'l')) {
            if (!ParseStreamList(c.Data + 4, c.Data + BodyBytes(c, end), streamNumber))
                return false;
            ++streamNumber;
        }
        at = c.Data + c.Size + (c.Size & 1);
    }
    return true;
}

// Only what lies inside the stream list is read: a header whose size runs past the list is
// read up to the list's end, and counts only when that is still a whole header.
bool AviReader::ParseStreamList(int64_t start, int64_t end, uint32_t streamNumber) {
    AviStreamHeader strh = {};
    AviBitmapHeader strf = {};
    bool haveStrh = false, haveStrf = false;
    std::vector<uint8_t> indx;
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c))
            return false;
        if (IsZeroFillChunk(c))
            break;
        const int64_t body = BodyBytes(c, end);
        if (c.Id == MakeFourCC('s', 't', 'r', 'h')) {
            strh = {};
            haveStrh = body >= kShortestStreamHeader &&
                       m_file->ReadAt(c.Data, &strh, uint32_t(std::min<int64_t>(body, sizeof(strh))));
        } else if (c.Id == MakeFourCC('s', 't', 'r', 'f')) {
            haveStrf = body >= int64_t(sizeof(strf)) && m_file->ReadAt(c.Data, &strf, sizeof(strf));
        } else if (c.Id == MakeFourCC('i', 'n', 'd', 'x') && body >= int64_t(sizeof(AviIndexHeader)) &&
                   body < kLargestSuperIndex) {
            indx.resize(size_t(body));
            if (!m_file->ReadAt(c.Data, indx.data(), uint32_t(body)))
                indx.clear();
        }
        at = c.Data + c.Size + (c.Size & 1);
    }
    if (haveStrh && strh.Type == MakeFourCC('a', 'u', 'd', 's'))
        m_hasAudio = true;
    if (!haveStrh || strh.Type != MakeFourCC('v', 'i', 'd', 's') || m_haveVideo)
        return true;  // not the first video stream: look further
    if (!haveStrf) {
        m_error = "the video stream has no bitmap header";
        return false;
    }
    m_stream = strh;
    m_format = strf;
    m_haveVideo = true;
    m_superIndex = std::move(indx);
    const char tens = char('0' + (streamNumber / 10) % 10), ones = char('0' + streamNumber % 10);
    m_chunkIds[0] = MakeFourCC(tens, ones, 'd', 'c');
    m_chunkIds[1] = MakeFourCC(tens, ones, 'd', 'b');
    return true;
}

// The standard indexes must follow one another through the file without overlapping, as
// every writer places them: one super index entry cannot make the same index count twice, so
// the work and the frame list stay in proportion to the file.
bool AviReader::ReadSuperIndex() {
    AviIndexHeader header;
    std::memcpy(&header, m_superIndex.data(), sizeof(header));
    if (header.IndexType != kAviIndexOfIndexes || header.LongsPerEntry != 4 || header.IndexSubType != 0)
        return false;
    const size_t room = (m_superIndex.size() - sizeof(header)) / sizeof(AviSuperIndexEntry);
    const size_t count = std::min<size_t>(header.EntriesInUse, room);
    std::vector<AviFrame> frames;
    bool exact = true;
    int64_t previousEnd = 0;
    for (size_t i = 0; i < count; ++i) {
        AviSuperIndexEntry entry;
        std::memcpy(&entry, m_superIndex.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        if (entry.Offset > uint64_t(m_fileSize) || int64_t(entry.Offset) < previousEnd)
            return false;
        Chunk chunk;
        if (!ReadChunk(int64_t(entry.Offset), m_fileSize, chunk))
            return false;
        const int64_t body = BodyBytes(chunk, m_fileSize);
        AviIndexHeader ix;
        if (body < int64_t(sizeof(ix)) || !m_file->ReadAt(chunk.Data, &ix, sizeof(ix)))
            return false;
        if (ix.IndexType != kAviIndexOfChunks || ix.LongsPerEntry != 2)
            return false;
        uint64_t base;
        std::memcpy(&base, &ix.Reserved[0], 8);
        if (base > uint64_t(m_fileSize))
            return false;
        // As many entries as the chunk holds inside the file, whatever the count says, read a
        // block at a time up to the first entry of zeros.
        const int64_t entries =
            std::min<int64_t>(ix.EntriesInUse, (body - int64_t(sizeof(ix))) / int64_t(sizeof(AviStandardIndexEntry)));
        std::vector<AviStandardIndexEntry> block;
        bool ended = false;
        for (int64_t first = 0; first < entries && !ended; first += kIndexBlockEntries) {
            block.resize(size_t(std::min<int64_t>(kIndexBlockEntries, entries - first)));
            if (!m_file->ReadAt(chunk.Data + int64_t(sizeof(ix)) + first * int64_t(sizeof(AviStandardIndexEntry)),
                                block.data(), uint32_t(block.size() * sizeof(AviStandardIndexEntry))))
                return false;
            for (const AviStandardIndexEntry& e : block) {
                if (IsZeroFill(&e, sizeof e)) {
                    ended = true;
                    break;
                }
                const int64_t offset = int64_t(base) + e.Offset;
                const uint32_t bytes = e.Size & 0x7FFFFFFFu;
                if (!FrameFits(offset, bytes))
                    return false;
                if (bytes < m_frameBytes)
                    continue;  // not a whole frame
                if (frames.size() >= UINT32_MAX)
                    return false;
                exact = exact && bytes == m_frameBytes;
                frames.push_back({offset, m_frameBytes});
            }
        }
        previousEnd = chunk.Data + int64_t(sizeof(ix)) + entries * int64_t(sizeof(AviStandardIndexEntry));
    }
    m_frames = std::move(frames);
    m_exactChunks = exact;
    return !m_frames.empty();
}

// Calls `visit` with each entry of the legacy index, read a block at a time, until it returns
// false or an entry of zeros comes; false when the index cannot be read.
template <typename Visit>
bool AviReader::ForEachOldIndexEntry(Visit visit) {
    const uint32_t count = m_oldIndexBytes / sizeof(AviOldIndexEntry);
    std::vector<AviOldIndexEntry> block;
    for (uint32_t first = 0; first < count; first += kIndexBlockEntries) {
        block.resize(std::min(kIndexBlockEntries, count - first));
        if (!m_file->ReadAt(m_oldIndexAt + int64_t(first) * int64_t(sizeof(AviOldIndexEntry)), block.data(),
                            uint32_t(block.size() * sizeof(AviOldIndexEntry))))
            return false;
        for (const AviOldIndexEntry& e : block)
            if (IsZeroFill(&e, sizeof e) || !visit(e))
                return true;
    }
    return true;
}

bool AviReader::ReadOldIndex() {
    if (m_moviLists.empty() || m_oldIndexBytes < sizeof(AviOldIndexEntry))
        return false;
    // Offsets count from the 'movi' list type, or (in some writers' files) from the file start.
    const int64_t moviType = m_moviLists[0].first - 4;
    int64_t base = -1;
    const bool read = ForEachOldIndexEntry([&](const AviOldIndexEntry& e) {
        if (e.ChunkId != m_chunkIds[0] && e.ChunkId != m_chunkIds[1])
            return true;
        uint32_t id = 0;
        if (m_file->ReadAt(moviType + e.Offset, &id, 4) && id == e.ChunkId)
            base = moviType;
        else if (m_file->ReadAt(e.Offset, &id, 4) && id == e.ChunkId)
            base = 0;
        return false;
    });
    if (!read || base < 0)
        return false;
    std::vector<AviFrame> frames;
    bool exact = true;
    if (!ForEachOldIndexEntry([&](const AviOldIndexEntry& e) {
            if (e.ChunkId != m_chunkIds[0] && e.ChunkId != m_chunkIds[1])
                return true;
            const int64_t offset = base + e.Offset + 8;
            if (!FrameFits(offset, e.Size))
                return false;  // a file cut short: the frames before are sound
            if (e.Size < m_frameBytes)
                return true;  // not a whole frame
            exact = exact && e.Size == m_frameBytes;
            frames.push_back({offset, m_frameBytes});
            return true;
        }))
        return false;
    m_frames = std::move(frames);
    m_exactChunks = exact;
    return !m_frames.empty();
}

void AviReader::ScanMovi() {
    m_exactChunks = true;
    for (const auto& list : m_moviLists)
        ScanList(list.first, list.second, 0);
}

// Frames may sit in 'rec ' lists inside 'movi': those are walked in place, keeping the order,
// a few levels deep at most. A frame chunk counts only when it lies whole inside its list.
void AviReader::ScanList(int64_t start, int64_t end, int depth) {
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c) || IsZeroFillChunk(c))
            break;
        if (c.Id == kList && c.ListType == MakeFourCC('r', 'e', 'c', ' ') && depth < 4)
            ScanList(c.Data + 4, c.Data + BodyBytes(c, end), depth + 1);
        else if ((c.Id == m_chunkIds[0] || c.Id == m_chunkIds[1]) && c.Size >= m_frameBytes &&
                 BodyBytes(c, end) == c.Size && FrameFits(c.Data, c.Size) && m_frames.size() < UINT32_MAX) {
            m_exactChunks = m_exactChunks && c.Size == m_frameBytes;
            m_frames.push_back({c.Data, m_frameBytes});
        }
        at = c.Data + c.Size + (c.Size & 1);
    }
}

bool AviReader::RateIsStated() const {
    if (m_stream.Rate == 0 || m_stream.Scale == 0)
        return false;
    const double duration = 10000000.0 * m_stream.Scale / m_stream.Rate + 0.5;
    return duration >= 1.0 && duration < 2147483648.0;
}

int64_t AviReader::FrameDuration() const {
    constexpr int64_t kDefault = 400000;  // 25 frames per second when the header says nothing usable
    if (!RateIsStated())
        return kDefault;
    return int64_t(10000000.0 * m_stream.Scale / m_stream.Rate + 0.5);
}

int64_t AviReader::ReadFrame(uint32_t index, void* data, uint32_t capacity) {
    if (index >= m_frames.size())
        return -1;
    const uint32_t bytes = std::min(m_frames[index].Bytes, capacity);
    if (m_file == nullptr || !m_file->ReadAt(m_frames[index].Offset, data, bytes))
        return -1;
    return bytes;
}
