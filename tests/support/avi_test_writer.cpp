#include "support/avi_test_writer.h"

#include <cstdio>

namespace {

class RiffWriter {
public:
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void U16(uint16_t v) {
        m_bytes.push_back(static_cast<uint8_t>(v));
        m_bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void FourCC(const char* code) { m_bytes.insert(m_bytes.end(), code, code + 4); }
    void Bytes(const std::vector<uint8_t>& data) { m_bytes.insert(m_bytes.end(), data.begin(), data.end()); }

    // Opens a chunk ("RIFF"/"LIST" with their form type, or a plain chunk); returns where its
    // size goes, for Close.
    size_t Open(const char* id, const char* form = nullptr) {
        FourCC(id);
        const size_t sizeAt = m_bytes.size();
        U32(0);
        if (form != nullptr)
            FourCC(form);
        return sizeAt;
    }
    void Close(size_t sizeAt) {
        const uint32_t size = static_cast<uint32_t>(m_bytes.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i)
            m_bytes[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
        if (size & 1)
            m_bytes.push_back(0);  // chunks are padded to even sizes
    }
    size_t Position() const { return m_bytes.size(); }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace

std::vector<uint8_t> BuildAviTestFile(const AviTestVideo& video) {
    const uint32_t frameBytes = video.Frames.empty() ? 0 : static_cast<uint32_t>(video.Frames[0].size());
    const uint32_t frameCount = static_cast<uint32_t>(video.Frames.size());
    const uint32_t fps = video.FramesPerSecond == 0 ? 30 : video.FramesPerSecond;

    RiffWriter w;
    const size_t riff = w.Open("RIFF", "AVI ");
    const size_t hdrl = w.Open("LIST", "hdrl");

    const size_t avih = w.Open("avih");  // main header
    w.U32(1000000 / fps);                // microseconds per frame
    w.U32(frameBytes * fps);             // maximum bytes per second
    w.U32(0);                            // padding granularity
    w.U32(0x10);                         // AVIF_HASINDEX
    w.U32(frameCount);
    w.U32(0);                            // initial frames
    w.U32(1);                            // streams
    w.U32(frameBytes);                   // suggested buffer size
    w.U32(static_cast<uint32_t>(video.Width));
    w.U32(static_cast<uint32_t>(video.Height));
    for (int i = 0; i < 4; ++i)
        w.U32(0);
    w.Close(avih);

    const size_t strl = w.Open("LIST", "strl");
    const size_t strh = w.Open("strh");  // stream header
    w.FourCC("vids");
    w.FourCC(video.FourCC);
    w.U32(0);                            // flags
    w.U16(0);                            // priority
    w.U16(0);                            // language
    w.U32(0);                            // initial frames
    w.U32(1);                            // scale
    w.U32(fps);                          // rate: fps / 1
    w.U32(0);                            // start
    w.U32(frameCount);                   // length in frames
    w.U32(frameBytes);                   // suggested buffer size
    w.U32(0xFFFFFFFF);                   // quality: default
    w.U32(0);                            // sample size: varies (one frame per chunk)
    w.U16(0);                            // frame rectangle
    w.U16(0);
    w.U16(static_cast<uint16_t>(video.Width));
    w.U16(static_cast<uint16_t>(video.Height));
    w.Close(strh);

    const size_t strf = w.Open("strf");  // stream format: a bitmap header
    w.U32(40);
    w.U32(static_cast<uint32_t>(video.Width));
    w.U32(static_cast<uint32_t>(video.Height));
    w.U16(1);                            // planes
    w.U16(video.BitCount);
    w.FourCC(video.FourCC);              // compression
    w.U32(frameBytes);                   // image size
    w.U32(0);                            // pixels per metre, x and y
    w.U32(0);
    w.U32(0);                            // colours used, important
    w.U32(0);
    w.Close(strf);
    w.Close(strl);
    w.Close(hdrl);

    const size_t movi = w.Open("LIST", "movi");
    const size_t moviData = movi + 4;    // index offsets count from the "movi" form type
    std::vector<uint32_t> offsets;
    for (const std::vector<uint8_t>& frame : video.Frames) {
        offsets.push_back(static_cast<uint32_t>(w.Position() - moviData));
        const size_t chunk = w.Open("00dc");
        w.Bytes(frame);
        w.Close(chunk);
    }
    w.Close(movi);

    const size_t idx1 = w.Open("idx1");
    for (size_t i = 0; i < video.Frames.size(); ++i) {
        w.FourCC("00dc");
        w.U32(0x10);                     // AVIIF_KEYFRAME
        w.U32(offsets[i]);
        w.U32(static_cast<uint32_t>(video.Frames[i].size()));
    }
    w.Close(idx1);
    w.Close(riff);
    return w.Take();
}

bool WriteAviTestFile(const std::string& path, const AviTestVideo& video) {
    const std::vector<uint8_t> bytes = BuildAviTestFile(video);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
