// The filter's rules for the media types that peers offer and that samples carry, as functions
// over the type's GUIDs and format bytes: no COM and no Windows header, so that the shipped
// checks are the ones fuzzed natively. negotiation.cpp gathers the bytes and applies the answer.
#pragma once

#include <cstddef>
#include <cstdint>

// A GUID as plain data, laid out as the platform's (16 bytes, the first three fields
// little-endian).
struct TypeGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool operator==(const TypeGuid& a, const TypeGuid& b);
inline bool operator!=(const TypeGuid& a, const TypeGuid& b) { return !(a == b); }

// The GUIDs the rules know. The FourCC subtypes are the FourCC followed by the common tail.
constexpr TypeGuid FourCCSubtype(uint32_t fourCC) {
    return {fourCC, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr uint32_t TypeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr TypeGuid kPlainTypeVideo = FourCCSubtype(TypeFourCC('v', 'i', 'd', 's'));
constexpr TypeGuid kPlainFormatVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr TypeGuid kPlainFormatVideoInfo2 = {0xf72a76a0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
constexpr TypeGuid kPlainSubtypeYUY2 = FourCCSubtype(TypeFourCC('Y', 'U', 'Y', '2'));
constexpr TypeGuid kPlainSubtypeUYVY = FourCCSubtype(TypeFourCC('U', 'Y', 'V', 'Y'));
constexpr TypeGuid kPlainSubtypeYV12 = FourCCSubtype(TypeFourCC('Y', 'V', '1', '2'));
constexpr TypeGuid kPlainSubtypeYVU9 = FourCCSubtype(TypeFourCC('Y', 'V', 'U', '9'));
constexpr TypeGuid kPlainSubtypeY41P = FourCCSubtype(TypeFourCC('Y', '4', '1', 'P'));
constexpr TypeGuid kPlainSubtypeNV12 = FourCCSubtype(TypeFourCC('N', 'V', '1', '2'));
constexpr TypeGuid kPlainSubtypeI420 = FourCCSubtype(TypeFourCC('I', '4', '2', '0'));
constexpr TypeGuid kPlainSubtypeIYUV = FourCCSubtype(TypeFourCC('I', 'Y', 'U', 'V'));

// The format block layouts, as byte offsets (the platform's VIDEOINFOHEADER and
// VIDEOINFOHEADER2; negotiation.cpp checks them against the SDK's structures).
constexpr size_t kVideoInfoBytes = 88;
constexpr size_t kVideoInfoBitmapAt = 48;
constexpr size_t kVideoInfo2Bytes = 112;
constexpr size_t kVideoInfo2InterlaceFlagsAt = 48;
constexpr size_t kVideoInfo2BitmapAt = 72;
// In the bitmap header: biWidth, biHeight, biBitCount.
constexpr size_t kBitmapWidthAt = 4;
constexpr size_t kBitmapHeightAt = 8;
constexpr size_t kBitmapBitCountAt = 14;

// AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First: what a VIDEOINFOHEADER is taken to say.
constexpr uint32_t kInterlacedTopFirst = 0x01 | 0x04;

// The parts of a media type the rules read. `Format` may be null (then `FormatBytes` counts as
// 0); nothing past `FormatBytes` is read.
struct MediaTypeBytes {
    TypeGuid MajorType;
    TypeGuid Subtype;
    TypeGuid FormatType;
    const uint8_t* Format;
    size_t FormatBytes;
};

// What an accepted input type describes.
struct InputGeometry {
    char Format[5];           // the engine's format name, "YUY2", "YV12", ...
    int32_t Width;            // positive
    int32_t Height;           // positive, whatever the sign in the bitmap header
    uint32_t InterlaceFlags;  // AMINTERLACE_*: a VIDEOINFOHEADER2's, else kInterlacedTopFirst
};

// True for a video type in a VIDEOINFOHEADER or VIDEOINFOHEADER2 block, by its GUIDs alone.
bool IsVideoInputType(const MediaTypeBytes& type);

// The input check: true, and `geometry` written, for a type the filter takes with deinterlacing
// on or off (off: "YUY2" only, copied through): one of its subtypes, a whole header block, a
// frame size whose every byte count fits a signed 32-bit integer. False for any other, and
// `geometry` is left untouched.
bool DescribeInputType(const MediaTypeBytes& type, bool deinterlace, InputGeometry* geometry);

// The line bytes of an output type with a whole VIDEOINFOHEADER: (biBitCount * biWidth + 7) / 8,
// saturated to 32 bits, so that a width no surface has gives a pitch every buffer fails rather
// than one wrapped to a plausible value. False, `lineBytes` untouched, for any other type.
bool VideoInfoLineBytes(const MediaTypeBytes& type, int32_t* lineBytes);

// The output types the filter delivers: video, VIDEOINFOHEADER, "YUY2" or "UYVY".
bool IsOutputType(const MediaTypeBytes& type);
