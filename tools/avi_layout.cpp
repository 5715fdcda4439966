/*
 * Turns a bitmap header's compression code into a readable name, a frame size in bytes and an
 * expected bit count, without keeping state. AviReader takes a negative frame size as compressed
 * video and a huge one as too large, so the two results must stay distinct.
 */
#include "avi_layout.h"

std::string FourCCText(uint32_t fourCC) {
    if (fourCC == kAviRgb)
        return "RGB";
    if (fourCC == kAviBitfields)
        return "BITFIELDS";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character, as MakeFourCC packs it.
        const char c = char((fourCC >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

int64_t UncompressedFrameBytes(uint32_t compression, int32_t bitCount, int64_t width, int64_t height) {
    if (width <= 0 || height == 0)
        return -1;
    // Below 2^31 lines of 2^31 pixels the YUV products below fit 64 bits; the RGB ones, four
    // bytes a pixel, saturate where they would not.
    constexpr int64_t kLargest = int64_t(1) << 31;
    // Testing the range before the negation below keeps that negation from overflowing.
    if (width >= kLargest || height >= kLargest || height <= -kLargest)
        return INT64_MAX;
    if (height < 0)
        height = -height;
    switch (compression) {
    case kAviRgb:
    case kAviBitfields: {
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            return -1;
        // Three pixels at 24 bits are 72 bits, which round up to three 32-bit words, or 12 bytes.
        const int64_t line = (width * bitCount + 31) / 32 * 4;  // padded to 4 bytes
        // Dividing first detects an overflow without performing it.
        return line > INT64_MAX / height ? INT64_MAX : line * height;
    }
    case MakeFourCC('Y', 'U', 'Y', '2'):
    case MakeFourCC('U', 'Y', 'V', 'Y'):
    case MakeFourCC('Y', 'V', 'Y', 'U'):
        return 2 * width * height;
    case MakeFourCC('Y', 'V', '1', '2'):
    case MakeFourCC('I', '4', '2', '0'):
    case MakeFourCC('I', 'Y', 'U', 'V'):
    case MakeFourCC('N', 'V', '1', '2'):
        // Both chroma planes round odd sizes up: 5 x 3 gives 15 + 2 * 3 * 2 = 27 bytes.
        return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    case MakeFourCC('Y', 'V', 'U', '9'):
    case MakeFourCC('Y', 'U', 'V', '9'):
        return width * height + 2 * ((width + 3) / 4) * ((height + 3) / 4);
    case MakeFourCC('Y', '4', '1', 'P'):
        // Eight pixels share 12 bytes, so a 10-pixel line takes two groups, 24 bytes.
        return height * ((width + 7) / 8 * 12);
    case MakeFourCC('Y', '8', '0', '0'):
    case MakeFourCC('G', 'R', 'E', 'Y'):
        return width * height;
    default:
        return -1;
    }
}

// AviReader skips its bit count check on 0; otherwise it replaces a differing header value only
// when every frame chunk has the exact size.
int32_t FourCCBitCount(uint32_t compression) {
    switch (compression) {
    case MakeFourCC('Y', 'U', 'Y', '2'):
    case MakeFourCC('U', 'Y', 'V', 'Y'):
    case MakeFourCC('Y', 'V', 'Y', 'U'):
        return 16;
    case MakeFourCC('Y', 'V', '1', '2'):
    case MakeFourCC('I', '4', '2', '0'):
    case MakeFourCC('I', 'Y', 'U', 'V'):
    case MakeFourCC('N', 'V', '1', '2'):
    case MakeFourCC('Y', '4', '1', 'P'):
        return 12;
    case MakeFourCC('Y', 'V', 'U', '9'):
    case MakeFourCC('Y', 'U', 'V', '9'):
        return 9;
    case MakeFourCC('Y', '8', '0', '0'):
    case MakeFourCC('G', 'R', 'E', 'Y'):
        return 8;
    default:
        return 0;
    }
}
