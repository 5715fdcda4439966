// The on-disk layout of uncompressed AVI files that the reader and the writer share, and the
// video formats the tool knows. Portable: no Windows header, so that the reader builds and is
// fuzzed natively.
#pragma once

#include <cstdint>
#include <string>

// The bitmap header's two RGB compression codes.
constexpr uint32_t kAviRgb = 0;        // BI_RGB
constexpr uint32_t kAviBitfields = 3;  // BI_BITFIELDS

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// "YUY2" and the like; BI_RGB and BI_BITFIELDS by name.
std::string FourCCText(uint32_t fourCC);

// Bytes of one uncompressed frame of the format, or -1 when the compression code is not one
// of the uncompressed layouts that the tool knows or the size is empty. A width or height
// beyond the 32-bit range of a bitmap header, or a frame of more bytes than 64 bits count,
// gives INT64_MAX: no file holds such a frame.
int64_t UncompressedFrameBytes(uint32_t compression, int32_t bitCount, int64_t width, int64_t height);

// The bit count that a bitmap header of this YUV FourCC must carry, or 0 when the code has no
// single one (the RGB layouts, whose bit count picks the layout) or is unknown.
int32_t FourCCBitCount(uint32_t compression);

// The AVI structures that this tool reads and writes, little-endian as on disk.
#pragma pack(push, 1)
struct AviMainHeader {  // 'avih'
    uint32_t MicroSecPerFrame;
    uint32_t MaxBytesPerSec;
    uint32_t PaddingGranularity;
    uint32_t Flags;
    uint32_t TotalFrames;  // frames in the first RIFF only (OpenDML files give the total in 'dmlh')
    uint32_t InitialFrames;
    uint32_t Streams;
    uint32_t SuggestedBufferSize;
    uint32_t Width;
    uint32_t Height;
    uint32_t Reserved[4];
};

struct AviStreamHeader {  // 'strh'
    uint32_t Type;
    uint32_t Handler;
    uint32_t Flags;
    uint16_t Priority;
    uint16_t Language;
    uint32_t InitialFrames;
    uint32_t Scale;
    uint32_t Rate;
    uint32_t Start;
    uint32_t Length;
    uint32_t SuggestedBufferSize;
    uint32_t Quality;
    uint32_t SampleSize;
    int16_t Frame[4];
};

struct AviBitmapHeader {  // 'strf' of a video stream
    uint32_t Size;
    int32_t Width;
    int32_t Height;
    uint16_t Planes;
    uint16_t BitCount;
    uint32_t Compression;
    uint32_t SizeImage;
    int32_t XPelsPerMeter;
    int32_t YPelsPerMeter;
    uint32_t ClrUsed;
    uint32_t ClrImportant;
};

// OpenDML 'indx' (an index of indexes) and 'ixNN' (an index of chunks) headers.
struct AviIndexHeader {
    uint16_t LongsPerEntry;
    uint8_t IndexSubType;
    uint8_t IndexType;
    uint32_t EntriesInUse;
    uint32_t ChunkId;
    uint32_t Reserved[3];  // 'ixNN': the 64-bit base offset, then one reserved value
};

struct AviSuperIndexEntry {
    uint64_t Offset;  // of the 'ixNN' chunk's header
    uint32_t Size;    // of that chunk, header included
    uint32_t Duration;
};

struct AviStandardIndexEntry {
    uint32_t Offset;  // of the chunk's data, from the base offset
    uint32_t Size;    // bit 31 set: not a key frame
};

struct AviOldIndexEntry {  // 'idx1'
    uint32_t ChunkId;
    uint32_t Flags;
    uint32_t Offset;  // of the chunk's header, from the 'movi' list type
    uint32_t Size;
};
#pragma pack(pop)

constexpr uint8_t kAviIndexOfIndexes = 0x00;
constexpr uint8_t kAviIndexOfChunks = 0x01;
constexpr uint32_t kAviIfKeyFrame = 0x10;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifTrustChunkType = 0x800;
