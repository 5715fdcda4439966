#include "avi_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
}  // namespace

AviOpenResult AviReader::Refuse(AviOpenResult result, const std::string& why) {
    m_error = why;
    m_file.Close();
    return result;
}

bool AviReader::ReadChunk(int64_t at, int64_t end, Chunk& chunk) {
    uint32_t header[3] = {};
    if (at + 8 > end || !m_file.ReadAt(at, header, 8))
        return false;
    chunk.Id = header[0];
    chunk.Size = header[1];
    chunk.Data = at + 8;
    chunk.ListType = 0;
    if (chunk.Id == kRiff || chunk.Id == kList) {
        if (chunk.Size < 4 || !m_file.ReadAt(at + 8, &header[2], 4))
            return false;
        chunk.ListType = header[2];
    }
    return true;
}

bool AviReader::FrameFits(int64_t offset, uint32_t bytes) const {
    return offset >= 0 && offset + int64_t(bytes) <= m_fileSize;
}

AviOpenResult AviReader::Open(const wchar_t* path) {
    m_win32Error = m_file.OpenRead(path);
    if (m_win32Error != ERROR_SUCCESS)
        return Refuse(AviOpenResult::CannotOpen, "cannot open the file");
    m_fileSize = m_file.Size();

    Chunk riff;
    if (!ReadChunk(0, m_fileSize, riff) || riff.Id != kRiff || riff.ListType != MakeFourCC('A', 'V', 'I', ' ')) {
        // A directory opens on some systems but reads nothing.
        if (m_fileSize <= 0 && GetLastError() != ERROR_SUCCESS && GetLastError() != ERROR_HANDLE_EOF) {
            m_win32Error = GetLastError();
            return Refuse(AviOpenResult::CannotOpen, "cannot read the file");
        }
        return Refuse(AviOpenResult::NotAvi, "not an AVI file (no RIFF 'AVI ' header)");
    }

    // The first RIFF holds the headers, a 'movi' list and maybe 'idx1'; each RIFF 'AVIX' after
    // it holds one more 'movi' list.
    int64_t riffAt = 0;
    bool first = true;
    while (riffAt + 12 <= m_fileSize) {
        Chunk r;
        if (!ReadChunk(riffAt, m_fileSize, r) || r.Id != kRiff)
            break;
        if (!first && r.ListType != MakeFourCC('A', 'V', 'I', 'X'))
            break;
        const int64_t riffEnd = std::min<int64_t>(r.Data + r.Size, m_fileSize);
        for (int64_t at = r.Data + 4; at + 8 <= riffEnd;) {
            Chunk c;
            if (!ReadChunk(at, riffEnd, c))
                break;
            const int64_t end = std::min<int64_t>(c.Data + c.Size, riffEnd);
            if (first && c.Id == kList && c.ListType == MakeFourCC('h', 'd', 'r', 'l')) {
                if (!ParseHeaderList(c.Data + 4, end))
                    return Refuse(AviOpenResult::NotAvi, m_error.empty() ? "damaged AVI headers" : m_error);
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

    if (!m_haveVideo)
        return Refuse(AviOpenResult::NotAvi, "the AVI file has no video stream");
    const int64_t frameBytes =
        UncompressedFrameBytes(m_format.Compression, m_format.BitCount, m_format.Width, m_format.Height);
    if (frameBytes < 0)
        return Refuse(AviOpenResult::NotUncompressed,
                      "the video is compressed ('" + FourCCText(m_format.Compression) + "')");
    if (frameBytes > 0x7FFFFFFF)
        return Refuse(AviOpenResult::NotAvi, "the frame size is too large");
    m_frameBytes = uint32_t(frameBytes);

    if (!m_superIndex.empty() && ReadSuperIndex())
        m_indexKind = "indx";
    else if (m_oldIndexAt >= 0 && ReadOldIndex())
        m_indexKind = "idx1";
    else {
        ScanMovi();
        m_indexKind = "scan";
    }
    if (m_frames.empty())
        return Refuse(AviOpenResult::NotAvi, "the AVI file holds no video frame");
    return AviOpenResult::Ok;
}

bool AviReader::ParseHeaderList(int64_t start, int64_t end) {
    uint32_t streamNumber = 0;
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c))
            return false;
        if (c.Id == kList && c.ListType == MakeFourCC('s', 't', 'r', 'l')) {
            if (!m_haveVideo && !ParseStreamList(c.Data + 4, std::min<int64_t>(c.Data + c.Size, end), streamNumber))
                return false;
            ++streamNumber;
        }
        at = c.Data + c.Size + (c.Size & 1);
    }
    return true;
}

bool AviReader::ParseStreamList(int64_t start, int64_t end, uint32_t streamNumber) {
    AviStreamHeader strh = {};
    AviBitmapHeader strf = {};
    bool haveStrh = false, haveStrf = false;
    std::vector<uint8_t> indx;
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c))
            return false;
        if (c.Id == MakeFourCC('s', 't', 'r', 'h'))
            haveStrh = m_file.ReadAt(c.Data, &strh, std::min<uint32_t>(c.Size, sizeof(strh)));
        else if (c.Id == MakeFourCC('s', 't', 'r', 'f'))
            haveStrf = c.Size >= sizeof(strf) && m_file.ReadAt(c.Data, &strf, sizeof(strf));
        else if (c.Id == MakeFourCC('i', 'n', 'd', 'x') && c.Size >= sizeof(AviIndexHeader) && c.Size < (64u << 20)) {
            indx.resize(c.Size);
            if (!m_file.ReadAt(c.Data, indx.data(), c.Size))
                indx.clear();
        }
        at = c.Data + c.Size + (c.Size & 1);
    }
    if (!haveStrh || strh.Type != MakeFourCC('v', 'i', 'd', 's'))
        return true;  // not a video stream: look further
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

bool AviReader::ReadSuperIndex() {
    AviIndexHeader header;
    std::memcpy(&header, m_superIndex.data(), sizeof(header));
    if (header.IndexType != kAviIndexOfIndexes || header.LongsPerEntry != 4 || header.IndexSubType != 0)
        return false;
    const size_t room = (m_superIndex.size() - sizeof(header)) / sizeof(AviSuperIndexEntry);
    const size_t count = std::min<size_t>(header.EntriesInUse, room);
    std::vector<AviFrame> frames;
    for (size_t i = 0; i < count; ++i) {
        AviSuperIndexEntry entry;
        std::memcpy(&entry, m_superIndex.data() + sizeof(header) + i * sizeof(entry), sizeof(entry));
        uint32_t ixHeader[2];
        AviIndexHeader ix;
        if (!m_file.ReadAt(int64_t(entry.Offset), ixHeader, 8) || ixHeader[1] < sizeof(ix) ||
            !m_file.ReadAt(int64_t(entry.Offset) + 8, &ix, sizeof(ix)))
            return false;
        if (ix.IndexType != kAviIndexOfChunks || ix.LongsPerEntry != 2)
            return false;
        uint64_t base;
        std::memcpy(&base, &ix.Reserved[0], 8);
        const uint32_t entries = std::min<uint32_t>(ix.EntriesInUse, (ixHeader[1] - sizeof(ix)) / 8);
        std::vector<AviStandardIndexEntry> list(entries);
        if (entries && !m_file.ReadAt(int64_t(entry.Offset) + 8 + sizeof(ix), list.data(), entries * 8))
            return false;
        for (const AviStandardIndexEntry& e : list) {
            const AviFrame frame{int64_t(base + e.Offset), e.Size & 0x7FFFFFFFu};
            if (!FrameFits(frame.Offset, frame.Bytes))
                return false;
            frames.push_back(frame);
        }
    }
    m_frames = std::move(frames);
    return !m_frames.empty();
}

bool AviReader::ReadOldIndex() {
    if (m_moviLists.empty() || m_oldIndexBytes < sizeof(AviOldIndexEntry))
        return false;
    std::vector<AviOldIndexEntry> entries(m_oldIndexBytes / sizeof(AviOldIndexEntry));
    if (!m_file.ReadAt(m_oldIndexAt, entries.data(), uint32_t(entries.size() * sizeof(AviOldIndexEntry))))
        return false;
    // Offsets count from the 'movi' list type, or (in some writers' files) from the file start.
    const int64_t moviType = m_moviLists[0].first - 4;
    int64_t base = -1;
    for (const AviOldIndexEntry& e : entries) {
        if (e.ChunkId != m_chunkIds[0] && e.ChunkId != m_chunkIds[1])
            continue;
        uint32_t id = 0;
        if (m_file.ReadAt(moviType + e.Offset, &id, 4) && id == e.ChunkId)
            base = moviType;
        else if (m_file.ReadAt(e.Offset, &id, 4) && id == e.ChunkId)
            base = 0;
        break;
    }
    if (base < 0)
        return false;
    for (const AviOldIndexEntry& e : entries) {
        if (e.ChunkId != m_chunkIds[0] && e.ChunkId != m_chunkIds[1])
            continue;
        const AviFrame frame{base + e.Offset + 8, e.Size};
        if (!FrameFits(frame.Offset, frame.Bytes))
            break;
        m_frames.push_back(frame);
    }
    return !m_frames.empty();
}

void AviReader::ScanMovi() {
    for (const auto& list : m_moviLists)
        ScanList(list.first, list.second, 0);
}

// Frames may sit in 'rec ' lists inside 'movi': those are walked in place, keeping the order.
void AviReader::ScanList(int64_t start, int64_t end, int depth) {
    for (int64_t at = start; at + 8 <= end;) {
        Chunk c;
        if (!ReadChunk(at, end, c))
            break;
        if (c.Id == kList && c.ListType == MakeFourCC('r', 'e', 'c', ' ') && depth < 4)
            ScanList(c.Data + 4, std::min<int64_t>(c.Data + c.Size, end), depth + 1);
        else if ((c.Id == m_chunkIds[0] || c.Id == m_chunkIds[1]) && FrameFits(c.Data, c.Size))
            m_frames.push_back({c.Data, c.Size});
        at = c.Data + c.Size + (c.Size & 1);
    }
}

int64_t AviReader::FrameDuration() const {
    if (m_stream.Rate == 0 || m_stream.Scale == 0)
        return 400000;  // 25 frames per second when the header says nothing usable
    return int64_t(10000000.0 * m_stream.Scale / m_stream.Rate + 0.5);
}

int64_t AviReader::ReadFrame(uint32_t index, void* data, uint32_t capacity) {
    if (index >= m_frames.size())
        return -1;
    const uint32_t bytes = std::min(m_frames[index].Bytes, capacity);
    if (!m_file.ReadAt(m_frames[index].Offset, data, bytes))
        return -1;
    return bytes;
}
