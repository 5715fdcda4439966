/*
 * Decides from a media type's GUIDs and format bytes whether the filter can take or deliver it.
 * DescribeInputType is a chain of refusals, from the GUIDs through the subtype's name and the
 * header's length to the frame size, and it writes its result only once the last has passed.
 * Header fields are read at fixed offsets after the block's length is checked. No state is kept
 * between calls.
 */
#include "filter/media_type_rules.h"

#include <cstring>

#include "filter/frame_sizes.h"

namespace {

// The input subtypes in the order they are tested, with the format names the engine knows.
struct InputFormat {
    TypeGuid Subtype;
    const char* Name;
};
// IYUV and I420 share one name, so the code after the lookup treats them alike.
constexpr InputFormat kInputFormats[] = {
    {kPlainSubtypeY41P, "Y41P"}, {kPlainSubtypeYV12, "YV12"}, {kPlainSubtypeYUY2, "YUY2"}, {kPlainSubtypeUYVY, "UYVY"},
    {kPlainSubtypeYVU9, "YVU9"}, {kPlainSubtypeNV12, "NV12"}, {kPlainSubtypeIYUV, "I420"}, {kPlainSubtypeI420, "I420"},
};

const char* InputFormatName(const TypeGuid& subtype, bool deinterlace) {
    if (!deinterlace)  // copying through works for "YUY2" only
        return subtype == kPlainSubtypeYUY2 ? "YUY2" : nullptr;
    for (const InputFormat& format : kInputFormats)
        if (subtype == format.Subtype)
            return format.Name;
    return nullptr;
}

// A null block counts as empty whatever length it announces, so the length checks also rule out a
// null pointer.
size_t BlockBytes(const MediaTypeBytes& type) { return type.Format == nullptr ? 0 : type.FormatBytes; }

// Copied rather than cast, because the format block need not be aligned for an int32_t.
int32_t Int32At(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The bitmap header of a video input type's block when the block holds a whole header of its
// format type, or null.
const uint8_t* BitmapHeader(const MediaTypeBytes& type) {
    const bool info2 = type.FormatType == kPlainFormatVideoInfo2;
    // Any type but VIDEOINFOHEADER2 is measured as a VIDEOINFOHEADER, so the caller checks the
    // format GUID first.
    if (BlockBytes(type) < (info2 ? kVideoInfo2Bytes : kVideoInfoBytes))
        return nullptr;
    return type.Format + (info2 ? kVideoInfo2BitmapAt : kVideoInfoBitmapAt);
}

bool FitsInt32(int64_t value) { return value >= 0 && value <= INT32_MAX; }

// Every byte count that a run of this size works with must fit in a signed 32-bit integer.
bool FrameSizesFit(const char* format, int64_t width, int64_t height) {
    // The order matters: 2 * W * H stays below 2^63 for any two positive 32-bit sizes, and once it
    // is known to fit 31 bits, the multiplication by 12 in WorkFrameBytes cannot overflow either.
    return FitsInt32(2 * width * height) && FitsInt32(WorkFrameBytes(width, height)) &&
           FitsInt32(InputFrameBytes(format, width, height));
}

}  // namespace

bool operator==(const TypeGuid& a, const TypeGuid& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

bool IsVideoInputType(const MediaTypeBytes& type) {
    return type.MajorType == kPlainTypeVideo && (type.FormatType == kPlainFormatVideoInfo || type.FormatType == kPlainFormatVideoInfo2);
}

bool DescribeInputType(const MediaTypeBytes& type, bool deinterlace, InputGeometry* geometry) {
    if (!IsVideoInputType(type))
        return false;
    const char* format = InputFormatName(type.Subtype, deinterlace);
    if (format == nullptr)
        return false;
    const uint8_t* header = BitmapHeader(type);
    if (header == nullptr)
        return false;
    const int32_t width = Int32At(header + kBitmapWidthAt);
    int32_t height = Int32At(header + kBitmapHeightAt);
    // INT32_MIN has no positive counterpart, so it must be refused before the negation below; a
    // height of -480 becomes 480.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return false;
    if (height < 0)
        height = -height;
    if (!FrameSizesFit(format, width, height))
        return false;
    std::memcpy(geometry->Format, format, sizeof geometry->Format);  // four characters and the NUL
    geometry->Width = width;
    geometry->Height = height;
    geometry->InterlaceFlags = type.FormatType == kPlainFormatVideoInfo2
                                   ? uint32_t(Int32At(type.Format + kVideoInfo2InterlaceFlagsAt))
                                   : kInterlacedTopFirst;
    return true;
}

bool VideoInfoLineBytes(const MediaTypeBytes& type, int32_t* lineBytes) {
    if (type.FormatType != kPlainFormatVideoInfo || BlockBytes(type) < kVideoInfoBytes)
        return false;
    const uint8_t* header = type.Format + kVideoInfoBitmapAt;
    uint16_t bitCount;
    std::memcpy(&bitCount, header + kBitmapBitCountAt, sizeof bitCount);
    // Rounds up to whole bytes in 64 bits: 16 bits at width 720 give (11520 + 7) / 8 = 1440. A
    // negative width gives a negative count.
    const int64_t bytes = (int64_t{bitCount} * Int32At(header + kBitmapWidthAt) + 7) / 8;
    *lineBytes = bytes > INT32_MAX ? INT32_MAX : bytes < INT32_MIN ? INT32_MIN : int32_t(bytes);
    return true;
}

bool IsOutputType(const MediaTypeBytes& type) {
    return type.MajorType == kPlainTypeVideo && type.FormatType == kPlainFormatVideoInfo &&
           (type.Subtype == kPlainSubtypeYUY2 || type.Subtype == kPlainSubtypeUYVY);
}
