/*
 * Turns a FOURCC string into the sizes, codes and media types that the tests work with. LayoutOf
 * alone computes plane geometry: FrameBytes reads its total, and MakeVideoType uses that total for
 * the sample size, the image size and the bit rate, so the three agree. A code that LayoutOf does
 * not know yields no planes and zero bytes, not an error.
 */
#include "frames.h"

#include <cstdlib>
#include <random>

#include <uuids.h>

bool IsKnownFormat(const std::string& fourcc) {
    return fourcc == "YUY2" || fourcc == "UYVY" || fourcc == "YV12" || fourcc == "YVU9" || fourcc == "Y41P" ||
           fourcc == "NV12" || fourcc == "I420" || fourcc == "IYUV";
}

FrameLayout LayoutOf(const std::string& fourcc, long width, long height) {
    const size_t w = static_cast<size_t>(width > 0 ? width : 0);
    const size_t h = static_cast<size_t>(std::labs(height));
    FrameLayout layout;
    if (fourcc == "YUY2" || fourcc == "UYVY") {
        layout.planes = {{0, 2 * w, h}};
    } else if (fourcc == "Y41P") {
        layout.planes = {{0, w + w / 2, h}};
    } else if (fourcc == "NV12") {
        // Halving before doubling keeps whole U V pairs: at width 5 a chroma line has 4 bytes, not
        // 5.
        layout.planes = {{0, w, h}, {w * h, 2 * (w / 2), h / 2}};
    } else if (fourcc == "YV12" || fourcc == "I420" || fourcc == "IYUV" || fourcc == "YVU9") {
        // The divisor applies to both directions. YV12 at 8 × 4 gives planes at 0, 32 and 40 and
        // 48 bytes in all; YVU9 at the same size gives 0, 32 and 34, and 36 bytes.
        const size_t d = fourcc == "YVU9" ? 4 : 2;
        const size_t luma = w * h;
        const size_t chroma = (w / d) * (h / d);
        layout.planes = {{0, w, h}, {luma, w / d, h / d}, {luma + chroma, w / d, h / d}};
    }
    for (const FramePlane& plane : layout.planes)
        layout.bytes += plane.lineBytes * plane.lines;
    return layout;
}

size_t FrameBytes(const std::string& fourcc, long width, long height) {
    return LayoutOf(fourcc, width, height).bytes;
}

DWORD FourCCOf(const std::string& fourcc) {
    if (fourcc.size() != 4)
        return 0;
    // The first character lands in the lowest byte, so "YUY2" becomes 0x32595559. Going through
    // uint8_t keeps a negative char from spreading its sign into the higher bytes.
    return static_cast<DWORD>(static_cast<uint8_t>(fourcc[0])) |
           static_cast<DWORD>(static_cast<uint8_t>(fourcc[1])) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(fourcc[2])) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(fourcc[3])) << 24;
}

GUID SubtypeOf(const std::string& fourcc) {
    // A FOURCC subtype: the code in the first field of the base video subtype.
    GUID subtype = MEDIASUBTYPE_YUY2;
    subtype.Data1 = FourCCOf(fourcc);
    return subtype;
}

WORD BitCountOf(const std::string& fourcc) {
    if (fourcc == "YV12" || fourcc == "Y41P" || fourcc == "NV12" || fourcc == "I420" || fourcc == "IYUV")
        return 12;
    if (fourcc == "YVU9")
        return 9;
    return 16;
}

CMediaType MakeVideoType(const std::string& fourcc, long width, long height, REFERENCE_TIME frameDuration) {
    CMediaType type(&MEDIATYPE_Video);
    const GUID subtype = SubtypeOf(fourcc);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    const size_t bytes = FrameBytes(fourcc, width, height);
    type.SetSampleSize(static_cast<ULONG>(bytes));
    type.SetTemporalCompression(FALSE);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return type;
    const long absHeight = std::labs(height);
    info->rcSource = {0, 0, width, absHeight};
    info->rcTarget = {0, 0, width, absHeight};
    info->AvgTimePerFrame = frameDuration;
    // The division comes first and rounds down to whole frames per second: 333333 gives 30, so
    // 64-byte frames make 64 * 8 * 30 = 15360.
    info->dwBitRate = frameDuration > 0 ? static_cast<DWORD>(bytes * 8 * (10000000 / frameDuration)) : 0;
    BITMAPINFOHEADER& bmi = info->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = BitCountOf(fourcc);
    bmi.biCompression = FourCCOf(fourcc);
    bmi.biSizeImage = static_cast<DWORD>(bytes);
    return type;
}

std::vector<uint8_t> MakeRandomFrame(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; i += 4) {
        const uint32_t value = rng();
        // The second condition cuts the last value short: 6 bytes take two values, and only the
        // low half of the second.
        for (size_t k = 0; k < 4 && i + k < bytes; ++k)
            frame[i + k] = static_cast<uint8_t>(value >> (8 * k));
    }
    return frame;
}
