#include "avi_writer.h"

#include <cstring>

namespace {

constexpr uint32_t kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t kFrameChunk = MakeFourCC('0', '0', 'd', 'c');
constexpr uint32_t kStandardIndexChunk = MakeFourCC('i', 'x', '0', '0');
constexpr uint32_t kDmlhBytes = 248;

// A chunk's header and its data, padded to an even size as RIFF requires.
struct ChunkBuilder {
    std::vector<uint8_t> Bytes;
    void Put32(uint32_t value) { Put(&value, 4); }
    void Put(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), p, p + size);
    }
    void Chunk(uint32_t id, const void* data, uint32_t size) {
        Put32(id);
        Put32(size);
        Put(data, size);
        if (size & 1)
            Bytes.push_back(0);
    }
    void PatchSize(size_t headerAt) {  // a LIST or RIFF begun at headerAt, closed here
        const uint32_t size = uint32_t(Bytes.size() - headerAt - 8);
        std::memcpy(&Bytes[headerAt + 4], &size, 4);
    }
};

}  // namespace

namespace {
bool IsFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }
}  // namespace

// The file takes no more: no frame after this one, and Close completes the file with the
// frames before (a write that failed for another reason cannot be trusted to do that).
bool AviWriter::Stop() {
    if (m_error.empty()) {
        m_error = "cannot write the output file";
        m_errorCode = m_file.WriteError();
    }
    if (!IsFull(m_file.WriteError()))
        return Fail("cannot write the output file");
    m_stopped = true;
    return false;
}

bool AviWriter::Fail(const char* what) {
    if (!m_failed && m_error.empty()) {
        m_error = what;
        m_errorCode = m_file.WriteError();
    }
    m_failed = true;
    return false;
}

DWORD AviWriter::Open(const wchar_t* path, const AviVideoFormat& format, const AviWriterSettings& settings) {
    m_format = format;
    m_settings = settings;
    m_firstRiff = true;
    m_oldIndex.clear();
    m_superIndex.clear();
    m_totalFrames = m_firstRiffFrames = 0;
    m_failed = m_stopped = m_riffEnded = false;
    m_error.clear();
    m_errorCode = ERROR_SUCCESS;
    // An existing file is overwritten in place: every way of completing the file cuts it
    // where its last RIFF ends (EndRiff cuts after the last whole frame before the indexes).
    const DWORD error = m_file.OpenForRewrite(path);
    if (error != ERROR_SUCCESS)
        return error;
    if (!BeginRiff(true)) {
        // Not even the headers fit: no file is left.
        const DWORD writeError = m_file.WriteError();
        m_file.Close();
        DeleteFileW(path);
        return writeError != ERROR_SUCCESS ? writeError : ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

bool AviWriter::BeginRiff(bool first) {
    ChunkBuilder b;
    const int64_t start = m_file.Position();
    b.Put32(kRiff);
    b.Put32(0);
    b.Put32(first ? MakeFourCC('A', 'V', 'I', ' ') : MakeFourCC('A', 'V', 'I', 'X'));
    if (first) {
        // The header list; its counts are written again when the file is closed.
        const size_t hdrl = b.Bytes.size();
        b.Put32(kList);
        b.Put32(0);
        b.Put32(MakeFourCC('h', 'd', 'r', 'l'));
        AviMainHeader avih = {};
        m_avihAt = start + int64_t(b.Bytes.size()) + 8;
        b.Chunk(MakeFourCC('a', 'v', 'i', 'h'), &avih, sizeof(avih));

        const size_t strl = b.Bytes.size();
        b.Put32(kList);
        b.Put32(0);
        b.Put32(MakeFourCC('s', 't', 'r', 'l'));
        AviStreamHeader strh = {};
        m_strhAt = start + int64_t(b.Bytes.size()) + 8;
        b.Chunk(MakeFourCC('s', 't', 'r', 'h'), &strh, sizeof(strh));
        AviBitmapHeader strf = {};
        strf.Size = sizeof(strf);
        strf.Width = m_format.Width;
        strf.Height = m_format.Height;
        strf.Planes = 1;
        strf.BitCount = m_format.BitCount;
        strf.Compression = m_format.FourCC;
        strf.SizeImage = m_format.FrameBytes;
        b.Chunk(MakeFourCC('s', 't', 'r', 'f'), &strf, sizeof(strf));
        // The super index, reserved whole now: its entries are known only as RIFFs close.
        std::vector<uint8_t> indx(sizeof(AviIndexHeader) + sizeof(AviSuperIndexEntry) * m_settings.SuperIndexCapacity);
        m_indxAt = start + int64_t(b.Bytes.size()) + 8;
        b.Chunk(MakeFourCC('i', 'n', 'd', 'x'), indx.data(), uint32_t(indx.size()));
        b.PatchSize(strl);

        const size_t odml = b.Bytes.size();
        b.Put32(kList);
        b.Put32(0);
        b.Put32(MakeFourCC('o', 'd', 'm', 'l'));
        uint8_t dmlh[kDmlhBytes] = {};
        m_dmlhAt = start + int64_t(b.Bytes.size()) + 8;
        b.Chunk(MakeFourCC('d', 'm', 'l', 'h'), dmlh, kDmlhBytes);
        b.PatchSize(odml);
        b.PatchSize(hdrl);
    }
    const size_t movi = b.Bytes.size();
    b.Put32(kList);
    b.Put32(0);
    b.Put32(MakeFourCC('m', 'o', 'v', 'i'));
    m_riff = RiffState();
    m_riff.Start = start;
    m_riff.MoviListStart = start + int64_t(movi);
    m_riff.BaseOffset = uint64_t(start);
    m_firstRiff = first;
    if (!m_file.Write(b.Bytes.data(), uint32_t(b.Bytes.size())))
        return false;
    m_framesEnd = m_file.Position();
    m_riffEnded = false;
    return true;
}

bool AviWriter::WriteFrame(const void* data, uint32_t bytes) {
    if (m_failed || m_stopped || !m_file.IsOpen())
        return false;
    const int64_t padded = bytes + (bytes & 1);
    // What this RIFF would hold with the frame: its chunk, one more entry in each index.
    const int64_t indexes = 8 + 24 + 8 * int64_t(m_riff.Entries.size() + 1) +
                            (m_firstRiff ? 8 + 16 * int64_t(m_oldIndex.size() + 1) : 0);
    const int64_t riffBytes = m_file.Position() + 8 + padded + indexes - m_riff.Start;
    if (!m_riff.Entries.empty() && riffBytes > m_settings.RiffLimit) {
        if (m_superIndex.size() + 1 >= m_settings.SuperIndexCapacity)
            return Fail("the output needs more RIFF chunks than its super index holds");
        if (!EndRiff())
            return Stop();
        m_riffEnded = true;
        const int64_t riffEnd = m_file.Position();
        if (!BeginRiff(false)) {
            // The RIFF before is complete: the file ends with it.
            Stop();
            if (m_stopped && !m_file.Truncate(riffEnd))
                return Fail("cannot write the output file");
            return false;
        }
    }
    const int64_t chunkAt = m_file.Position();
    const uint32_t header[2] = {kFrameChunk, bytes};
    const uint8_t pad = 0;
    if (!m_file.Write(header, 8) || !m_file.Write(data, bytes) || ((bytes & 1) && !m_file.Write(&pad, 1)))
        return Stop();  // the partial chunk goes when the RIFF is ended
    m_framesEnd = m_file.Position();
    m_riff.Entries.push_back({uint32_t(chunkAt + 8 - int64_t(m_riff.BaseOffset)), bytes});
    if (m_firstRiff) {
        m_oldIndex.push_back({kFrameChunk, kAviIfKeyFrame, uint32_t(chunkAt - (m_riff.MoviListStart + 8)), bytes});
        ++m_firstRiffFrames;
    }
    ++m_totalFrames;
    return true;
}

// Closes the current RIFF: its 'ix00' at the end of its 'movi' list, 'idx1' after the list in
// the first RIFF, and the sizes of both chunks.
bool AviWriter::EndRiff() {
    // Anything after the last whole frame (a frame or an index cut short) goes first.
    if (!m_file.Truncate(m_framesEnd))
        return false;
    ChunkBuilder b;
    const int64_t ixAt = m_file.Position();
    AviIndexHeader ix = {};
    ix.LongsPerEntry = 2;
    ix.IndexType = kAviIndexOfChunks;
    ix.EntriesInUse = uint32_t(m_riff.Entries.size());
    ix.ChunkId = kFrameChunk;
    std::memcpy(&ix.Reserved[0], &m_riff.BaseOffset, 8);
    const uint32_t ixBytes = uint32_t(sizeof(ix) + sizeof(AviStandardIndexEntry) * m_riff.Entries.size());
    b.Put32(kStandardIndexChunk);
    b.Put32(ixBytes);
    b.Put(&ix, sizeof(ix));
    b.Put(m_riff.Entries.data(), sizeof(AviStandardIndexEntry) * m_riff.Entries.size());
    const uint32_t moviSize = uint32_t(ixAt + int64_t(b.Bytes.size()) - m_riff.MoviListStart - 8);
    if (m_firstRiff)
        b.Chunk(MakeFourCC('i', 'd', 'x', '1'), m_oldIndex.data(), uint32_t(sizeof(AviOldIndexEntry) * m_oldIndex.size()));
    const int64_t end = ixAt + int64_t(b.Bytes.size());
    const uint32_t riffSize = uint32_t(end - m_riff.Start - 8);
    if (!m_file.Write(b.Bytes.data(), uint32_t(b.Bytes.size())) || !m_file.WriteAt(m_riff.MoviListStart + 4, &moviSize, 4) ||
        !m_file.WriteAt(m_riff.Start + 4, &riffSize, 4) || !m_file.Seek(end))
        return false;
    m_superIndex.push_back({uint64_t(ixAt), ixBytes + 8, uint32_t(m_riff.Entries.size())});
    return true;
}

void AviWriter::DropLastFrame() {
    m_framesEnd = int64_t(m_riff.BaseOffset) + int64_t(m_riff.Entries.back().Offset) - 8;
    m_riff.Entries.pop_back();
    if (m_firstRiff) {
        m_oldIndex.pop_back();
        --m_firstRiffFrames;
    }
    --m_totalFrames;
}

// Ends the current RIFF where the disk has room for its indexes: on a full disk the last frames
// give their room back to them, and a later RIFF left without a frame goes altogether.
bool AviWriter::EndRiffMakingRoom() {
    for (;;) {
        if (!m_firstRiff && m_riff.Entries.empty())
            return m_file.Truncate(m_riff.Start);
        if (EndRiff())
            return true;
        if (!IsFull(m_file.WriteError()) || m_riff.Entries.empty())
            return false;
        DropLastFrame();
    }
}

bool AviWriter::Close() {
    if (!m_file.IsOpen())
        return !m_failed;
    bool ok = !m_failed && (m_riffEnded || EndRiffMakingRoom());
    if (ok) {
        const uint32_t rate = m_format.Rate ? m_format.Rate : 25;
        const uint32_t scale = m_format.Scale ? m_format.Scale : 1;
        AviMainHeader avih = {};
        avih.MicroSecPerFrame = uint32_t(uint64_t(scale) * 1000000 / rate);
        avih.MaxBytesPerSec = uint32_t(uint64_t(m_format.FrameBytes) * rate / scale);
        avih.Flags = kAvifHasIndex | kAvifTrustChunkType;
        avih.TotalFrames = m_firstRiffFrames;
        avih.Streams = 1;
        avih.SuggestedBufferSize = m_format.FrameBytes + 8;
        avih.Width = uint32_t(m_format.Width);
        avih.Height = uint32_t(m_format.Height < 0 ? -m_format.Height : m_format.Height);

        AviStreamHeader strh = {};
        strh.Type = MakeFourCC('v', 'i', 'd', 's');
        strh.Handler = m_format.FourCC;
        strh.Scale = scale;
        strh.Rate = rate;
        strh.Length = m_totalFrames;
        strh.SuggestedBufferSize = m_format.FrameBytes;
        strh.Quality = 0xFFFFFFFFu;
        strh.Frame[2] = int16_t(avih.Width);
        strh.Frame[3] = int16_t(avih.Height);

        AviIndexHeader indx = {};
        indx.LongsPerEntry = 4;
        indx.IndexType = kAviIndexOfIndexes;
        indx.EntriesInUse = uint32_t(m_superIndex.size());
        indx.ChunkId = kFrameChunk;

        ok = m_file.WriteAt(m_avihAt, &avih, sizeof(avih)) && m_file.WriteAt(m_strhAt, &strh, sizeof(strh)) &&
             m_file.WriteAt(m_indxAt, &indx, sizeof(indx)) &&
             m_file.WriteAt(m_indxAt + sizeof(indx), m_superIndex.data(),
                            uint32_t(sizeof(AviSuperIndexEntry) * m_superIndex.size())) &&
             m_file.WriteAt(m_dmlhAt, &m_totalFrames, 4);
    }
    if (!ok)
        Fail("cannot write the output file");
    m_file.Close();
    return ok;
}
