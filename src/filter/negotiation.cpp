// Media type negotiation: the accepted input types and what they record, the accepted output
// types, the one offered output type, the output buffer size, and the output pitch.
#include <climits>
#include <cstring>

#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"

namespace {

// The "I420" FourCC subtype, which the SDK headers do not name; "IYUV" carries the same bytes.
const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The input subtypes in the order they are tested, with the format names the engine knows.
struct InputFormat {
    const GUID* Subtype;
    const char* Name;
};
const InputFormat kInputFormats[] = {
    {&MEDIASUBTYPE_Y41P, "Y41P"}, {&MEDIASUBTYPE_YV12, "YV12"}, {&MEDIASUBTYPE_YUY2, "YUY2"},
    {&MEDIASUBTYPE_UYVY, "UYVY"}, {&MEDIASUBTYPE_YVU9, "YVU9"}, {&MEDIASUBTYPE_NV12, "NV12"},
    {&MEDIASUBTYPE_IYUV, "I420"}, {&kSubtypeI420, "I420"},
};

const char* InputFormatName(const GUID& subtype, bool deinterlace) {
    if (!deinterlace)  // copying through works for "YUY2" only
        return subtype == MEDIASUBTYPE_YUY2 ? "YUY2" : nullptr;
    for (const InputFormat& format : kInputFormats)
        if (subtype == *format.Subtype)
            return format.Name;
    return nullptr;
}

// The bitmap header of a FORMAT_VideoInfo type whose block holds a whole VIDEOINFOHEADER, or
// null: a type from a peer (or carried by a sample) may announce a block shorter than it
// claims to be, and nothing may be read past its end.
const BITMAPINFOHEADER* VideoInfoBitmapHeader(const AM_MEDIA_TYPE& type) {
    if (type.formattype != FORMAT_VideoInfo || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
}

// The bitmap header of an input type: FORMAT_VideoInfo with a whole VIDEOINFOHEADER, or
// FORMAT_VideoInfo2 with a whole VIDEOINFOHEADER2; null for anything else.
const BITMAPINFOHEADER* InputBitmapHeader(const AM_MEDIA_TYPE& type) {
    if (type.formattype == FORMAT_VideoInfo2) {
        if (type.pbFormat == nullptr || type.cbFormat < sizeof(VIDEOINFOHEADER2))
            return nullptr;
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    }
    return VideoInfoBitmapHeader(type);
}

// What the input type says of interlacing: a VIDEOINFOHEADER2's flags; a VIDEOINFOHEADER
// says nothing, and its frames are deinterlaced as interlaced with the top field first.
DWORD InterlaceFlagsOf(const AM_MEDIA_TYPE& type) {
    if (type.formattype == FORMAT_VideoInfo2)
        return reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->dwInterlaceFlags;
    return AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First;
}

bool FitsInt32(int64_t value) { return value >= 0 && value <= INT32_MAX; }

// Every byte count that a run of this size works with must fit in a signed 32-bit integer.
bool FrameSizesFit(const char* format, int64_t width, int64_t height) {
    return FitsInt32(2 * width * height) && FitsInt32(WorkFrameBytes(width, height)) &&
           FitsInt32(InputFrameBytes(format, width, height));
}

// (biBitCount * biWidth + 7) / 8, saturated to 32 bits: a width no surface can have gives a
// pitch that every output buffer fails, never one that wrapped around to a plausible value.
int32_t LineBytes(const BITMAPINFOHEADER& header) {
    const int64_t bytes = (int64_t{header.biBitCount} * header.biWidth + 7) / 8;
    if (bytes > INT32_MAX)
        return INT32_MAX;
    if (bytes < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(bytes);
}

bool IsVideoInfoVideo(const CMediaType& type) {
    return *type.Type() == MEDIATYPE_Video && *type.FormatType() == FORMAT_VideoInfo;
}

bool IsVideoInput(const CMediaType& type) {
    return *type.Type() == MEDIATYPE_Video &&
           (*type.FormatType() == FORMAT_VideoInfo || *type.FormatType() == FORMAT_VideoInfo2);
}

bool InputConnected(CTransformInputPin* pin) { return pin != nullptr && pin->IsConnected(); }

}  // namespace

HRESULT CDeinterlaceFilter::DescribeInput(const CMediaType* type, InputDescription* description) {
    if (type == nullptr)
        return E_POINTER;
    if (!IsVideoInput(*type))
        return E_INVALIDARG;
    const char* format = InputFormatName(*type->Subtype(), m_bDeinterlace.load() != 0);
    if (format == nullptr)
        return E_INVALIDARG;

    const BITMAPINFOHEADER* header = InputBitmapHeader(*type);
    if (header == nullptr)
        return E_INVALIDARG;
    const LONG width = header->biWidth;
    LONG height = header->biHeight;
    if (width <= 0 || height == 0 || height == INT_MIN)
        return E_INVALIDARG;
    if (height < 0)
        height = -height;
    if (!FrameSizesFit(format, width, height))
        return E_INVALIDARG;
    std::memcpy(description->Format, format, sizeof description->Format);  // four characters and the NUL
    description->Width = width;
    description->Height = height;
    description->InterlaceFlags = InterlaceFlagsOf(*type);
    description->OrderStated = type->formattype == FORMAT_VideoInfo2;
    return S_OK;
}

// A check only: the type is recorded when the pin's type is set (connection, or a sample that
// carries it), never by a QueryAccept.
HRESULT CDeinterlaceFilter::CheckInputType(const CMediaType* mtIn) {
    InputDescription description;
    const HRESULT hr = DescribeInput(mtIn, &description);
    if (FAILED(hr))
        return hr;
    return CheckDownstreamAccepts(*mtIn, description);
}

HRESULT CDeinterlaceFilter::CheckDownstreamAccepts(const CMediaType& input, const InputDescription& description) {
    if (m_pOutput == nullptr || !m_pOutput->IsConnected())
        return S_OK;
    bool sameOutput;
    {
        CAutoLock lock(&m_csInputType);
        const bool wasUyvy = *m_mtIn.Subtype() == MEDIASUBTYPE_UYVY;
        const bool isUyvy = *input.Subtype() == MEDIASUBTYPE_UYVY;
        sameOutput = description.Width == m_nWidth && description.Height == m_nHeight && wasUyvy == isUyvy;
    }
    if (sameOutput)
        return S_OK;
    CMediaType output;
    HRESULT hr = MatchingOutputType(input, description, &output);
    if (FAILED(hr))
        return hr;
    IPin* downstream = nullptr;
    if (FAILED(m_pOutput->ConnectedTo(&downstream)) || downstream == nullptr)
        return S_OK;  // disconnected meanwhile: nothing downstream to ask
    hr = downstream->QueryAccept(&output);
    downstream->Release();
    return hr == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDeinterlaceFilter::RecordInputType(const CMediaType* type) {
    InputDescription description;
    const HRESULT hr = DescribeInput(type, &description);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&m_csInputType);
    if (FAILED(m_mtIn.Set(*type)))  // leaves m_mtIn as it was
        return E_OUTOFMEMORY;
    std::memcpy(m_szFormat, description.Format, sizeof m_szFormat);
    m_nWidth = description.Width;
    m_nHeight = description.Height;
    m_nPitch = 2 * description.Width;
    m_dwInterlaceFlags = description.InterlaceFlags;
    m_bInputRecorded.store(true);
    return S_OK;
}

HRESULT CDeinterlaceFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (mtIn == nullptr || mtOut == nullptr)
        return E_POINTER;
    if (!IsVideoInput(*mtIn))
        return E_UNEXPECTED;
    // Refused while the input is unconnected: so the input pin cannot be reconnected while the
    // output pin is, and the output is always negotiated for a known input.
    if (!InputConnected(m_pInput))
        return E_UNEXPECTED;
    if (!IsVideoInfoVideo(*mtOut))
        return E_UNEXPECTED;
    if (*mtOut->Subtype() == MEDIASUBTYPE_YUY2 || *mtOut->Subtype() == MEDIASUBTYPE_UYVY)
        return S_OK;
    return E_UNEXPECTED;
}

HRESULT CDeinterlaceFilter::GetMediaType(int position, CMediaType* mediaType) {
    if (!InputConnected(m_pInput))
        return E_UNEXPECTED;
    if (position != 0)
        return E_INVALIDARG;
    if (mediaType == nullptr)
        return E_POINTER;

    CMediaType input;
    InputDescription description;
    const HRESULT hr = RecordedInput(&input, &description);
    return FAILED(hr) ? hr : MatchingOutputType(input, description, mediaType);
}

HRESULT CDeinterlaceFilter::RecordedInput(CMediaType* type, InputDescription* description) {
    CAutoLock lock(&m_csInputType);
    if (FAILED(type->Set(m_mtIn)))
        return E_OUTOFMEMORY;
    std::memcpy(description->Format, m_szFormat, sizeof description->Format);
    description->Width = m_nWidth;
    description->Height = m_nHeight;
    description->InterlaceFlags = m_dwInterlaceFlags;
    description->OrderStated = m_mtIn.formattype == FORMAT_VideoInfo2;
    return S_OK;
}

HRESULT CDeinterlaceFilter::MatchingOutputType(const CMediaType& input, const InputDescription& description,
                                               CMediaType* mediaType) {
    if (FAILED(mediaType->Set(input)))
        return E_OUTOFMEMORY;
    mediaType->SetType(&MEDIATYPE_Video);
    mediaType->SetFormatType(&FORMAT_VideoInfo);

    // One VIDEOINFOHEADER: the input's (or the common part of its VIDEOINFOHEADER2), with the
    // output's size, depth and code. The blocks are whole: DescribeInput saw to that.
    VIDEOINFOHEADER info;
    std::memset(&info, 0, sizeof info);
    if (*input.FormatType() == FORMAT_VideoInfo2) {
        const VIDEOINFOHEADER2& info2 = *reinterpret_cast<const VIDEOINFOHEADER2*>(input.Format());
        info.rcSource = info2.rcSource;
        info.rcTarget = info2.rcTarget;
        info.dwBitRate = info2.dwBitRate;
        info.dwBitErrorRate = info2.dwBitErrorRate;
        info.AvgTimePerFrame = info2.AvgTimePerFrame;
        info.bmiHeader = info2.bmiHeader;
    } else {
        std::memcpy(&info, input.Format(), sizeof info);
    }
    // One frame for each field: half the time each (an unknown frame time stays unknown).
    if (OfferedOutputRate() == DEINTERLACE_OUTPUT_RATE_FIELD)
        info.AvgTimePerFrame /= 2;
    const bool uyvy = *input.Subtype() == MEDIASUBTYPE_UYVY;
    info.bmiHeader.biWidth = description.Width;
    info.bmiHeader.biHeight = description.Height;
    info.bmiHeader.biBitCount = 16;
    info.bmiHeader.biCompression = uyvy ? MAKEFOURCC('U', 'Y', 'V', 'Y') : MAKEFOURCC('Y', 'U', 'Y', '2');
    info.bmiHeader.biSizeImage = static_cast<DWORD>(int64_t{description.Height} * description.Width * 16 / 8);
    if (!mediaType->SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info))
        return E_OUTOFMEMORY;
    mediaType->SetSubtype(uyvy ? &MEDIASUBTYPE_UYVY : &MEDIASUBTYPE_YUY2);
    mediaType->SetSampleSize(info.bmiHeader.biSizeImage);
    return S_OK;
}

// One buffer that holds a whole frame at the pitch the connected output type gives (a surface
// wider than the picture), and an allocator that grants less is refused: every sample would
// fail its buffer check.
HRESULT CDeinterlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!InputConnected(m_pInput))
        return E_UNEXPECTED;
    if (allocator == nullptr || properties == nullptr)
        return E_POINTER;
    LONG width;
    LONG height;
    {
        CAutoLock lock(&m_csInputType);
        width = m_nWidth;
        height = m_nHeight;
    }
    const int64_t frameBytes = OutputFrameBytes(width, height, ConnectedLinePitch(width));
    if (frameBytes > INT32_MAX)
        return E_OUTOFMEMORY;
    properties->cBuffers = 1;
    properties->cbBuffer = static_cast<LONG>(frameBytes);
    properties->cbAlign = 1;
    properties->cbPrefix = 0;
    ALLOCATOR_PROPERTIES granted;
    std::memset(&granted, 0, sizeof granted);
    const HRESULT hr = allocator->SetProperties(properties, &granted);
    if (FAILED(hr))
        return hr;
    if (granted.cBuffers < 1 || granted.cbBuffer < properties->cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    return S_OK;
}

int32_t CDeinterlaceFilter::ConnectedLinePitch(LONG width) {
    int32_t pitch = 2 * width;
    CMediaType output;
    if (m_pOutput != nullptr && SUCCEEDED(m_pOutput->CopyCurrentMediaType(&output)))
        if (const BITMAPINFOHEADER* header = VideoInfoBitmapHeader(output)) {
            const int32_t line = LineBytes(*header);
            if (line >= pitch)
                pitch = line;
        }
    return pitch;
}

HRESULT CDeinterlaceFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) {
    if (mediaType == nullptr)
        return S_OK;
    if (direction == PINDIR_INPUT)
        return RecordInputType(mediaType);
    if (const BITMAPINFOHEADER* header = VideoInfoBitmapHeader(*mediaType))
        SetOutputPitch(m_engine, LineBytes(*header));
    return S_OK;
}
