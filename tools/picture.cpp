/*
 * Draws synthetic interlaced frames in five YUV layouts, turns frames of those layouts into RGB,
 * and encodes two RGB pictures as one PNG. A clip frame starts as a full-resolution YUV scene,
 * which is then sampled and stored in the byte order of the chosen format. The conversion to RGB
 * walks the same layouts in reverse, so a change to one side's offsets, plane order or row order
 * must be matched on the other. Frames whose chroma planes come U first need an exchange before
 * conversion, as they are not recognised here. Nothing is kept between calls.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {
constexpr uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
constexpr uint32_t kYVU9 = MakeFourCC('Y', 'V', 'U', '9');
constexpr uint32_t kY41P = MakeFourCC('Y', '4', '1', 'P');

struct Yuv {
    uint8_t Y, U, V;
};

// The scene at time t (in frames) at pixel (x, y).
Yuv Scene(int32_t width, int32_t height, double t, int32_t x, int32_t y) {
    // The gradient's luma runs from 16 to at most 16 + 60 + 40 = 116, darker than the bar and the
    // disc. The max(1, ...) keeps a picture one pixel wide or high from dividing by zero.
    Yuv p{uint8_t(16 + 60 * x / std::max(1, width - 1) + 40 * y / std::max(1, height - 1)), 128, 128};
    // A vertical bar sweeping right, fast enough to comb strongly.
    const double barX = std::fmod(t * width / 12.0, double(width + width / 6)) - width / 12.0;
    // With width 96 the bar is 8 pixels wide and moves 8 per frame; barX runs from -8 up to 104,
    // so the bar enters and leaves completely before it wraps.
    if (x >= barX && x < barX + width / 12.0)
        p = {200, 90, 160};
    // A disc moving left and bobbing.
    const double cx = width - std::fmod(t * width / 20.0, double(width + height / 2)) + height / 8.0;
    const double cy = height / 2.0 + height / 5.0 * std::sin(t / 6.0);
    const double r = height / 6.0;
    // Tested after the bar, so the disc covers the bar where they overlap.
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
        p = {150, 200, 60};
    return p;
}

// Rounds to nearest and limits to 0..255 before the cast, because converting an out-of-range
// double to uint8_t is undefined.
uint8_t Clamp(double v) { return uint8_t(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))); }

void PutRgb(std::vector<uint8_t>& rgb, size_t pixel, int y, int u, int v) {
    // Luma 16 becomes 0 and luma 235 becomes 1.164 * 219, about 255; chroma 128 means no colour.
    // Values outside the studio range are left to Clamp.
    const double c = 1.164 * (y - 16), d = u - 128, e = v - 128;
    rgb[pixel * 3 + 0] = Clamp(c + 1.596 * e);
    rgb[pixel * 3 + 1] = Clamp(c - 0.391 * d - 0.813 * e);
    rgb[pixel * 3 + 2] = Clamp(c + 2.018 * d);
}

// Callback for the PNG encoder: `context` is the output vector, and appending keeps the bytes in
// order however many pieces they arrive in.
void WriteToVector(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}
}  // namespace

bool IsBottomUpFourCC(uint32_t fourCC) { return fourCC == kY41P; }

bool IsI420FourCC(uint32_t fourCC) {
    return fourCC == MakeFourCC('I', '4', '2', '0') || fourCC == MakeFourCC('I', 'Y', 'U', 'V');
}

void ExchangeChromaPlanes(uint8_t* frame, int32_t width, int32_t height) {
    const size_t luma = size_t(width) * size_t(height);
    // Odd sizes round up: a 5x3 frame has 15 luma bytes and two chroma planes of 3 * 2 = 6. The
    // planes must follow the luma without row padding. A second call restores the frame.
    const size_t chroma = size_t((width + 1) / 2) * size_t((height + 1) / 2);
    std::swap_ranges(frame + luma, frame + luma + chroma, frame + luma + chroma);
}

bool IsYuv9FourCC(uint32_t fourCC) { return fourCC == MakeFourCC('Y', 'U', 'V', '9'); }

void ExchangeChromaPlanes410(uint8_t* frame, int32_t width, int32_t height) {
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = size_t((width + 3) / 4) * size_t((height + 3) / 4);
    std::swap_ranges(frame + luma, frame + luma + chroma, frame + luma + chroma);
}

bool IsFilterInputFourCC(uint32_t fourCC) {
    return fourCC == kYUY2 || fourCC == kUYVY || fourCC == kYV12 || fourCC == kYVU9 || fourCC == kY41P;
}

// Averages over a whole pixel group: "Y41P" packs 8 pixels into 12 bytes, hence 12 bits, and
// "YVU9" adds two chroma bytes per 16 luma bytes, hence 9. Zero marks a format not listed.
uint16_t BitCountOf(uint32_t fourCC) {
    switch (fourCC) {
    case kYUY2:
    case kUYVY: return 16;
    case kYV12:
    case kY41P: return 12;
    case kYVU9: return 9;
    default: return 0;
    }
}

std::vector<uint8_t> MakeClipFrame(uint32_t fourCC, int32_t width, int32_t height, int32_t frame) {
    std::vector<Yuv> scene(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y) {
        // At width 96 the bar stands 4 pixels further right on odd lines than on even ones.
        const double t = frame + ((y & 1) ? 0.5 : 0.0);  // the second field half a frame later
        for (int32_t x = 0; x < width; ++x)
            scene[size_t(y) * width + x] = Scene(width, height, t, x, y);
    }
    auto at = [&](int32_t x, int32_t y) -> const Yuv& { return scene[size_t(y) * width + x]; };
    // The writes below advance `o` without checking the end, so this size has to match the layout,
    // and the width and height must meet the multiples the header asks for.
    std::vector<uint8_t> out(size_t(UncompressedFrameBytes(fourCC, BitCountOf(fourCC), width, height)));
    uint8_t* o = out.data();
    if (fourCC == kYUY2 || fourCC == kUYVY) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; x += 2, o += 4) {
                // Both pixels share the chroma of the left one; b's U and V are dropped. Reading x
                // + 1 needs an even width.
                const Yuv& a = at(x, y);
                const Yuv& b = at(x + 1, y);
                if (fourCC == kYUY2) {
                    o[0] = a.Y, o[1] = a.U, o[2] = b.Y, o[3] = a.V;
                } else {
                    o[0] = a.U, o[1] = a.Y, o[2] = a.V, o[3] = b.Y;
                }
            }
    } else if (fourCC == kYV12 || fourCC == kYVU9) {
        const int32_t step = fourCC == kYV12 ? 2 : 4;  // chroma subsampling both ways
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                *o++ = at(x, y).Y;
        // Chroma is taken from the top left pixel of each block, not averaged. As `step` is even,
        // it comes from even lines only, so it shows the frame's own instant.
        for (int plane = 0; plane < 2; ++plane)  // V first, then U
            for (int32_t y = 0; y < height; y += step)
                for (int32_t x = 0; x < width; x += step)
                    *o++ = plane == 0 ? at(x, y).V : at(x, y).U;
    } else if (fourCC == kY41P) {
        for (int32_t line = 0; line < height; ++line) {
            const int32_t y = height - 1 - line;  // bottom-up
            for (int32_t x = 0; x < width; x += 8, o += 12) {
                // Twelve bytes hold 8 pixels: two groups of U, Y, V, Y, whose chroma comes from
                // pixels x and x + 4, then the lumas of pixels 4 to 7.
                o[0] = at(x, y).U, o[1] = at(x, y).Y, o[2] = at(x, y).V, o[3] = at(x + 1, y).Y;
                o[4] = at(x + 4, y).U, o[5] = at(x + 2, y).Y, o[6] = at(x + 4, y).V, o[7] = at(x + 3, y).Y;
                for (int i = 0; i < 4; ++i)
                    o[8 + i] = at(x + 4 + i, y).Y;
            }
        }
    }
    return out;
}

bool FrameToRgb(uint32_t fourCC, int32_t width, int32_t height, const uint8_t* f, std::vector<uint8_t>& rgb) {
    // Sized and cleared before the format is known, so an unknown format returns false with a
    // black picture.
    rgb.assign(size_t(width) * height * 3, 0);
    const size_t w = size_t(width);
    if (fourCC == kYUY2 || fourCC == kUYVY) {
        const bool yuy2 = fourCC == kYUY2;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* line = f + size_t(y) * w * 2;
            for (int32_t x = 0; x + 1 < width; x += 2) {
                const uint8_t* q = line + size_t(x) * 2;
                const int y0 = yuy2 ? q[0] : q[1], u = yuy2 ? q[1] : q[0];
                const int y1 = yuy2 ? q[2] : q[3], v = yuy2 ? q[3] : q[2];
                PutRgb(rgb, size_t(y) * w + x, y0, u, v);
                PutRgb(rgb, size_t(y) * w + x + 1, y1, u, v);
            }
        }
        return true;
    }
    if (fourCC == kYV12 || fourCC == kYVU9) {
        const int32_t step = fourCC == kYV12 ? 2 : 4;
        // Rounded up, so a partial block at the right or bottom edge still has its chroma sample.
        const size_t cw = size_t((width + step - 1) / step), ch = size_t((height + step - 1) / step);
        const uint8_t* vPlane = f + w * height;
        const uint8_t* uPlane = vPlane + cw * ch;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                // Each chroma sample is repeated over its block without interpolation: with step
                // 2, pixel (5, 3) uses column 2 of chroma row 1.
                const size_t c = size_t(y / step) * cw + size_t(x / step);
                PutRgb(rgb, size_t(y) * w + x, f[size_t(y) * w + x], uPlane[c], vPlane[c]);
            }
        return true;
    }
    if (fourCC == kY41P) {
        const size_t lineBytes = size_t((width + 7) / 8) * 12;
        // Byte offset of each pixel's luma within the 12-byte group; pixel 5, for example, is at
        // byte 9 and takes its chroma from bytes 4 and 6.
        static const int kLuma[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* b = f + size_t(height - 1 - y) * lineBytes + size_t(x / 8) * 12;  // bottom-up
                const int i = x % 8;
                PutRgb(rgb, size_t(y) * w + x, b[kLuma[i]], i < 4 ? b[0] : b[4], i < 4 ? b[2] : b[6]);
            }
        return true;
    }
    return false;
}

bool WriteSideBySidePng(const std::wstring& path, int32_t width, int32_t height, const std::vector<uint8_t>& left,
                        const std::vector<uint8_t>& right) {
    const size_t w = size_t(width);
    // Each output row holds the left row, then the right: at width 320 a row is 1920 bytes and the
    // right half starts at byte 960. Both inputs must hold width * height * 3 bytes.
    std::vector<uint8_t> both(w * 2 * 3 * height);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(&left[size_t(y) * w * 3], w * 3, &both[size_t(y) * w * 6]);
        std::copy_n(&right[size_t(y) * w * 3], w * 3, &both[size_t(y) * w * 6 + w * 3]);
    }
    std::vector<uint8_t> png;
    // The PNG is encoded in memory first, so a failed encoding leaves the file at `path`
    // untouched.
    if (!stbi_write_png_to_func(WriteToVector, &png, width * 2, height, 3, both.data(), width * 6))
        return false;
    ByteFile file;
    return file.Create(path.c_str()) == ERROR_SUCCESS && file.Write(png.data(), uint32_t(png.size()));
}
