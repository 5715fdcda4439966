// What the filter tests share: COM set up once per process, a filter created in-process
// through its creation function, media types of the five formats, and a probe that reads
// the fields the filter records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/deinterlace_filter.h"
#include "test_graph.h"

// Wine wants COM initialised once per process, before the first graph or filter.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

struct DeinterlaceFilterProbe {
    static LONG Width(CDeinterlaceFilter& f) { return Locked(f, f.m_nWidth); }
    static LONG Height(CDeinterlaceFilter& f) { return Locked(f, f.m_nHeight); }
    static LONG Pitch(CDeinterlaceFilter& f) { return Locked(f, f.m_nPitch); }
    static std::string Format(CDeinterlaceFilter& f) {
        CAutoLock lock(&f.m_csInputType);
        return f.m_szFormat;
    }
    static CMediaType InputType(CDeinterlaceFilter& f) {
        CAutoLock lock(&f.m_csInputType);
        return CMediaType(f.m_mtIn);
    }
    static LONG Deinterlace(CDeinterlaceFilter& f) { return f.m_bDeinterlace.load(); }
    static int32_t OutputPitch(CDeinterlaceFilter& f) { return f.m_engine.Engine.OutputPitch; }
    static int32_t PackPitch(CDeinterlaceFilter& f) { return f.m_engine.Packer.PackPitch; }
    static bool HoldsWorkFrame(CDeinterlaceFilter& f) { return f.m_pWorkFrame != nullptr; }
    static bool HoldsSurfacePitch(CDeinterlaceFilter& f) { return static_cast<bool>(f.m_pSurfacePitch); }
    static bool HoldsHistory(CDeinterlaceFilter& f) { return f.m_history.Allocated(); }
    static FrameRoutine Routine(CDeinterlaceFilter& f) { return f.m_pFrameRoutine; }
    static FrameRoutine OnePassRoutine(CDeinterlaceFilter& f) { return f.m_pOnePassRoutine; }
    static CTransformInputPin* InputPin(CDeinterlaceFilter& f) { return f.m_pInput; }
    // From the start of a Stop (before it waits for the streaming thread) to the next start.
    static bool Stopping(CDeinterlaceFilter& f) { return f.m_bStopping.load(); }
    // Replaces how the filter takes its work frame's memory; answers the way it had.
    using WorkFrameAllocation = void* (*)(SIZE_T);
    static WorkFrameAllocation SetWorkFrameAllocation(CDeinterlaceFilter& f, WorkFrameAllocation allocate) {
        const WorkFrameAllocation before = f.m_pAllocateWorkFrame;
        f.m_pAllocateWorkFrame = allocate;
        return before;
    }

    // The motion mode's bands: how many the last picture was made in (1: one whole call), how
    // many pictures were split since the filter was made, and the workers running now.
    static LONG LastBands(CDeinterlaceFilter& f) { return f.m_nLastBands.load(); }
    static LONG SplitPictures(CDeinterlaceFilter& f) { return f.m_nSplitPictures.load(); }
    static int32_t Workers(CDeinterlaceFilter& f) { return f.m_workers.Threads() - 1; }
    // From the next start on, every picture of at least `bytes` output bytes is split where its
    // lines allow (-1: the machine's own threshold again).
    static void SetLeastSplitBytes(CDeinterlaceFilter& f, int64_t bytes) { f.m_nForcedLeastSplitBytes = bytes; }

    // Replaces how the filter chooses its motion routine from the next start on.
    using MotionSelection = MotionRoutine (*)(int32_t, const char*, int32_t);
    static void SetMotionSelection(CDeinterlaceFilter& f, MotionSelection select) { f.m_pSelectMotionRoutine = select; }

private:
    static LONG Locked(CDeinterlaceFilter& f, const LONG& field) {
        CAutoLock lock(&f.m_csInputType);
        return field;
    }
};

// What the input pin does with a type on connection: the check, then, when it passes, the
// recording when the pin's type is set.
inline HRESULT AcceptInputType(CDeinterlaceFilter& filter, const CMediaType* type) {
    const HRESULT hr = filter.CheckInputType(type);
    return hr == S_OK ? filter.SetMediaType(PINDIR_INPUT, type) : hr;
}

inline IUnknown* AsUnknown(CUnknown* object) {
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(object));
}

// One filter, created through CreateInstance and held by one reference.
class FilterHandle {
public:
    explicit FilterHandle(LPUNKNOWN outer = nullptr) {
        HRESULT hr = S_OK;
        m_unknown = CDeinterlaceFilter::CreateInstance(outer, &hr);
        EXPECT_EQ(hr, S_OK);
        if (m_unknown == nullptr)
            return;
        m_unknown->NonDelegatingAddRef();
        m_filter = static_cast<CDeinterlaceFilter*>(m_unknown);
    }
    ~FilterHandle() {
        if (m_unknown != nullptr)
            m_unknown->NonDelegatingRelease();
    }
    FilterHandle(const FilterHandle&) = delete;
    FilterHandle& operator=(const FilterHandle&) = delete;

    CDeinterlaceFilter* operator->() const { return m_filter; }
    CDeinterlaceFilter& operator*() const { return *m_filter; }
    CUnknown* Inner() const { return m_unknown; }
    IBaseFilter* Base() const { return static_cast<IBaseFilter*>(m_filter); }
    IPin* Pin(int n) const { return static_cast<IPin*>(m_filter->GetPin(n)); }

private:
    CUnknown* m_unknown = nullptr;
    CDeinterlaceFilter* m_filter = nullptr;
};

// The "I420" FourCC subtype, which the SDK headers do not name.
inline const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The subtype, FOURCC and bit count of each input format.
struct FormatInfo {
    const char* Name;
    const GUID* Subtype;
    WORD BitCount;
};
inline const FormatInfo& FormatOf(const std::string& name) {
    static const FormatInfo formats[] = {
        {"YUY2", &MEDIASUBTYPE_YUY2, 16}, {"UYVY", &MEDIASUBTYPE_UYVY, 16}, {"YV12", &MEDIASUBTYPE_YV12, 12},
        {"YVU9", &MEDIASUBTYPE_YVU9, 9},  {"Y41P", &MEDIASUBTYPE_Y41P, 12}, {"NV12", &MEDIASUBTYPE_NV12, 12},
        {"IYUV", &MEDIASUBTYPE_IYUV, 12}, {"I420", &kSubtypeI420, 12},
    };
    for (const FormatInfo& f : formats)
        if (name == f.Name)
            return f;
    ADD_FAILURE() << "unknown format " << name;
    return formats[0];
}

inline DWORD FourCC(const char* code) {
    return MAKEFOURCC(code[0], code[1], code[2], code[3]);
}

// A FORMAT_VideoInfo video type with a whole VIDEOINFOHEADER, as a capture or file source
// offers it: rectangles, frame duration and bit rate filled in.
inline CMediaType VideoType(const std::string& format, LONG width, LONG height) {
    const FormatInfo& info = FormatOf(format);
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    type.SetSubtype(info.Subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->rcSource = {0, 0, width, height < 0 ? -height : height};
    vih->rcTarget = vih->rcSource;
    vih->AvgTimePerFrame = 333333;
    vih->dwBitRate = 12345678;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = info.BitCount;
    vih->bmiHeader.biCompression = FourCC(info.Name);
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(int64_t{width} * (height < 0 ? -height : height) * info.BitCount / 8);
    type.SetSampleSize(vih->bmiHeader.biSizeImage);
    return type;
}

// The same picture described by a FORMAT_VideoInfo2 type, as decoders of interlaced video
// offer it, with the given AMINTERLACE_* flags.
inline CMediaType VideoType2(const std::string& format, LONG width, LONG height, DWORD interlaceFlags) {
    const CMediaType plain = VideoType(format, width, height);
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(plain.Format());
    CMediaType type = plain;
    type.SetFormatType(&FORMAT_VideoInfo2);
    VIDEOINFOHEADER2 info2 = {};
    info2.rcSource = vih->rcSource;
    info2.rcTarget = vih->rcTarget;
    info2.dwBitRate = vih->dwBitRate;
    info2.AvgTimePerFrame = vih->AvgTimePerFrame;
    info2.dwInterlaceFlags = interlaceFlags;
    info2.dwPictAspectRatioX = 4;
    info2.dwPictAspectRatioY = 3;
    info2.bmiHeader = vih->bmiHeader;
    type.SetFormat(reinterpret_cast<BYTE*>(&info2), sizeof info2);
    return type;
}

inline VIDEOINFOHEADER* Info(CMediaType& type) { return reinterpret_cast<VIDEOINFOHEADER*>(type.Format()); }
inline const VIDEOINFOHEADER* Info(const AM_MEDIA_TYPE& type) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

// The address of a temporary type, for the duration of the call it is passed to.
inline const CMediaType* Addr(const CMediaType& type) { return &type; }
