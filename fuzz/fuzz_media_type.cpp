// The input and output type rules over any GUIDs and any format block. The input is the major
// type, the subtype and the format type (16 bytes each), one byte of which bit 0 is the
// deinterlace switch, then the format block; shorter inputs are padded with zeros.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/frame_sizes.h"
#include "filter/media_type_rules.h"
#include "fuzz_check.h"

namespace {

constexpr size_t kHeadBytes = 3 * sizeof(TypeGuid) + 1;

bool Untouched(const void* object, size_t bytes, uint8_t fill) {
    const uint8_t* p = static_cast<const uint8_t*>(object);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != fill)
            return false;
    return true;
}

int32_t Int32At(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void CheckInput(const MediaTypeBytes& type, bool deinterlace) {
    InputGeometry geometry;
    std::memset(&geometry, 0xA5, sizeof geometry);
    if (!DescribeInputType(type, deinterlace, &geometry)) {
        Require(Untouched(&geometry, sizeof geometry, 0xA5), "a refused input type records nothing");
        return;
    }
    Require(IsVideoInputType(type), "an accepted input type is a video type with a header block");
    const bool info2 = type.FormatType == kPlainFormatVideoInfo2;
    const size_t headerBytes = info2 ? kVideoInfo2Bytes : kVideoInfoBytes;
    Require(type.Format != nullptr && type.FormatBytes >= headerBytes, "an accepted type's block holds its header");
    Require(geometry.Format[4] == '\0' && InputFrameBytes(geometry.Format, 1, 1) > 0, "a known format name");
    Require(deinterlace || std::strcmp(geometry.Format, "YUY2") == 0, "copying through takes YUY2 only");
    Require(geometry.Width > 0 && geometry.Height > 0, "a positive frame size");
    const uint8_t* bitmap = type.Format + (info2 ? kVideoInfo2BitmapAt : kVideoInfoBitmapAt);
    const int32_t height = Int32At(bitmap + kBitmapHeightAt);
    Require(geometry.Width == Int32At(bitmap + kBitmapWidthAt) && (geometry.Height == height || geometry.Height == -height),
            "the size is the bitmap header's");
    // Every buffer a run of this size uses can be counted in a signed 32-bit integer.
    Require(InputFrameBytes(geometry.Format, geometry.Width, geometry.Height) <= INT32_MAX, "the input frame fits");
    Require(WorkFrameBytes(geometry.Width, geometry.Height) <= INT32_MAX, "the work frame fits");
    Require(OutputFrameBytes(geometry.Width, geometry.Height, 2 * int64_t(geometry.Width)) <= INT32_MAX,
            "the output frame fits");
    Require(info2 ? geometry.InterlaceFlags == uint32_t(Int32At(type.Format + kVideoInfo2InterlaceFlagsAt))
                  : geometry.InterlaceFlags == kInterlacedTopFirst,
            "the interlace flags are the block's");
    if (!deinterlace) {
        InputGeometry on;
        std::memset(&on, 0xA5, sizeof on);  // the padding compares too
        Require(DescribeInputType(type, true, &on) && std::memcmp(&on, &geometry, sizeof on) == 0,
                "what copying through takes, deinterlacing takes alike");
    }
}

void CheckOutput(const MediaTypeBytes& type) {
    int32_t line = 0x5A5A5A5A;
    if (!VideoInfoLineBytes(type, &line)) {
        Require(line == 0x5A5A5A5A, "a type without a whole VIDEOINFOHEADER gives no pitch");
        return;
    }
    Require(type.FormatType == kPlainFormatVideoInfo && type.Format != nullptr && type.FormatBytes >= kVideoInfoBytes,
            "a pitch comes from a whole VIDEOINFOHEADER");
    if (IsOutputType(type))
        Require(type.Subtype == kPlainSubtypeYUY2 || type.Subtype == kPlainSubtypeUYVY, "output is YUY2 or UYVY");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t head[kHeadBytes] = {};
    std::memcpy(head, data, size < kHeadBytes ? size : kHeadBytes);
    MediaTypeBytes type;
    std::memcpy(&type.MajorType, head, sizeof(TypeGuid));
    std::memcpy(&type.Subtype, head + 16, sizeof(TypeGuid));
    std::memcpy(&type.FormatType, head + 32, sizeof(TypeGuid));
    const bool deinterlace = (head[48] & 1) != 0;
    // The block in a buffer of exactly its length, so that a read past its end is seen; an
    // empty block is also tried as a missing one.
    const size_t blockBytes = size > kHeadBytes ? size - kHeadBytes : 0;
    std::vector<uint8_t> block(data + (size > kHeadBytes ? kHeadBytes : size), data + size);
    type.Format = blockBytes == 0 ? nullptr : block.data();
    type.FormatBytes = blockBytes;
    CheckInput(type, deinterlace);
    CheckOutput(type);
    // A block announced longer than it is, as a peer may: only a missing one may say so.
    if (blockBytes == 0) {
        type.FormatBytes = kVideoInfo2Bytes;
        CheckInput(type, deinterlace);
        CheckOutput(type);
    }
    return 0;
}
