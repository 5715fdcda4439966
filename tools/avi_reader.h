// Reads the first video stream of an AVI file: its format and the place of every frame, from
// the OpenDML indexes ('indx' and 'ixNN', across RIFF 'AVIX' chunks), else the legacy 'idx1',
// else a walk over the 'movi' lists. The parse is portable (no Windows header) and reads through
// AviByteSource, so that the shipped reader is the one fuzzed natively over bytes in memory;
// opening a file by its path is the Windows part (avi_reader_file.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avi_layout.h"

// The bytes of one AVI file: its size and whole reads at any offset.
class AviByteSource {
public:
    virtual ~AviByteSource() = default;
    virtual int64_t Size() const = 0;  // negative when it cannot be told
    // Whole reads: false on any shortfall.
    virtual bool ReadAt(int64_t offset, void* data, uint32_t bytes) = 0;
};

// A file held in memory (the fuzz target's, and the tests').
class AviMemorySource : public AviByteSource {
public:
    AviMemorySource(const uint8_t* data, size_t bytes) : m_data(data), m_bytes(bytes) {}
    int64_t Size() const override { return int64_t(m_bytes); }
    bool ReadAt(int64_t offset, void* data, uint32_t bytes) override;

private:
    const uint8_t* m_data;
    size_t m_bytes;
};

struct AviFrame {
    int64_t Offset;  // of the frame's data in the file
    uint32_t Bytes;
};

enum class AviOpenResult {
    Ok,
    CannotOpen,    // missing or unreadable: Win32Error says why
    NotAvi,        // not a RIFF AVI file, or no video stream, or no frames
    NotUncompressed,  // the video stream is compressed
    Truncated,     // the file was cut short (see CutShort) before its first whole frame
};

class AviReader {
public:
    // Opens the file at `path` (Windows) and reads it as Open(source) does.
    AviOpenResult Open(const wchar_t* path);
    // Reads the headers and the index of `source`, which must outlive the reader's use of it
    // (ReadFrame reads from it); CannotOpen only when the source cannot tell its size.
    AviOpenResult Open(AviByteSource& source);

    const AviBitmapHeader& Format() const { return m_format; }
    const AviStreamHeader& Stream() const { return m_stream; }
    uint32_t FrameCount() const { return uint32_t(m_frames.size()); }
    const AviFrame& Frame(uint32_t index) const { return m_frames[index]; }
    // The frames the headers announce (the video stream's length), 0 when they say nothing;
    // more than FrameCount when the file was cut short.
    uint32_t DeclaredFrameCount() const { return m_stream.Length; }
    // True when a RIFF chunk of the file claims more bytes than the file holds: it was cut.
    bool CutShort() const { return m_cutShort; }
    // The bit count that the bitmap header states. Format().BitCount is the FourCC's own where
    // the two differ: a contradicting header is taken only when every frame chunk holds
    // exactly one frame of the FourCC (as a stream copied from another container may be).
    uint16_t StatedBitCount() const { return m_statedBitCount; }
    // True when the file holds an audio stream beside the video.
    bool HasAudio() const { return m_hasAudio; }
    // True when the stream's rate and scale give the frame duration; false when the reader
    // fell back to 25 frames a second.
    bool RateIsStated() const;
    // Bytes of one frame as the format lays it out; every frame holds exactly that many (a
    // chunk shorter than a frame is not taken as one, a longer one is read up to a frame).
    uint32_t FrameBytes() const { return m_frameBytes; }
    // 100-nanosecond units per frame, from the stream's rate; 1 to 2^31 - 1, so that the times
    // of up to 2^32 frames fit 64 bits.
    int64_t FrameDuration() const;
    // Which index gave the frames: "indx", "idx1" or "scan".
    const char* IndexKind() const { return m_indexKind; }
    uint32_t Win32Error() const { return m_win32Error; }
    const std::string& Error() const { return m_error; }

    // Reads frame `index` into `data` (at most `capacity` bytes); the bytes read, or -1.
    int64_t ReadFrame(uint32_t index, void* data, uint32_t capacity);

private:
    struct Chunk {
        uint32_t Id;
        uint32_t Size;
        uint32_t ListType;  // for RIFF and LIST chunks
        int64_t Data;       // first byte after the 8-byte header
    };

    // The chunk whose header starts at `at`, if that header (and a list's type) lies before
    // `end`; its size may still say more than the parent holds.
    bool ReadChunk(int64_t at, int64_t end, Chunk& chunk);
    // Bytes of the chunk's data that lie before `end`.
    static int64_t BodyBytes(const Chunk& chunk, int64_t end);
    // A header of zeros: reserved space that was never written, where a walk ends.
    static bool IsZeroFillChunk(const Chunk& chunk);
    void Reset();
    AviOpenResult Parse(AviByteSource& source);
    // The three readers of Open, in order: the RIFF chunks and their headers, the video
    // stream's format, the frames' index.
    bool ReadHeaders();
    bool CheckVideoStream();
    bool ReadFrameIndex();
    bool ParseHeaderList(int64_t start, int64_t end);
    bool ParseStreamList(int64_t start, int64_t end, uint32_t streamNumber);
    bool ReadSuperIndex();
    bool ReadOldIndex();
    template <typename Visit>
    bool ForEachOldIndexEntry(Visit visit);
    void ScanMovi();
    void ScanList(int64_t start, int64_t end, int depth);
    bool FrameFits(int64_t offset, int64_t bytes) const;
    AviOpenResult Refuse(AviOpenResult result, const std::string& why);
    // Records why a reader refuses; false.
    bool Fail(AviOpenResult result, const std::string& why);

    std::unique_ptr<AviByteSource> m_ownedSource;  // the file that Open(path) opened
    AviByteSource* m_file = nullptr;
    AviOpenResult m_refusal = AviOpenResult::Ok;  // why the reader that returned false refused
    int64_t m_fileSize = 0;
    AviBitmapHeader m_format{};
    AviStreamHeader m_stream{};
    bool m_haveVideo = false;
    bool m_hasAudio = false;
    bool m_cutShort = false;
    uint32_t m_chunkIds[2] = {};  // "NNdc" and "NNdb" of the video stream
    std::vector<uint8_t> m_superIndex;
    std::vector<std::pair<int64_t, int64_t>> m_moviLists;  // data start and end of each
    int64_t m_oldIndexAt = -1;
    uint32_t m_oldIndexBytes = 0;
    std::vector<AviFrame> m_frames;
    uint32_t m_frameBytes = 0;
    uint16_t m_statedBitCount = 0;
    bool m_exactChunks = true;  // every frame chunk of the list read holds exactly m_frameBytes
    const char* m_indexKind = "";
    uint32_t m_win32Error = 0;
    std::string m_error;
};
