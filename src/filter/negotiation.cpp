// Media type negotiation: the accepted input types and what they record, the accepted output
// types, the one offered output type, the output buffer size, and the output pitch.
#include <cstddef>
#include <cstring>

#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"
#include "filter/media_type_rules.h"

namespace {

// The rules read the SDK's structures as byte offsets and its GUIDs as plain data.
static_assert(sizeof(TypeGuid) == sizeof(GUID), "a TypeGuid is a GUID's bytes");
static_assert(sizeof(VIDEOINFOHEADER) == kVideoInfoBytes && offsetof(VIDEOINFOHEADER, bmiHeader) == kVideoInfoBitmapAt,
              "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == kVideoInfo2Bytes && offsetof(VIDEOINFOHEADER2, bmiHeader) == kVideoInfo2BitmapAt &&
                  offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == kVideoInfo2InterlaceFlagsAt,
              "VIDEOINFOHEADER2 layout");
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == kBitmapWidthAt &&
                  offsetof(BITMAPINFOHEADER, biHeight) == kBitmapHeightAt &&
                  offsetof(BITMAPINFOHEADER, biBitCount) == kBitmapBitCountAt,
              "BITMAPINFOHEADER layout");

TypeGuid PlainGuid(const GUID& guid) {
    TypeGuid plain;
    std::memcpy(&plain, &guid, sizeof plain);
    return plain;
}

// What the rules read of a type: its GUIDs and its format block as announced (a block may be
// shorter than its type needs; the rules read nothing past its end).
MediaTypeBytes BytesOf(const AM_MEDIA_TYPE& type) {
    return {PlainGuid(type.majortype), PlainGuid(type.subtype), PlainGuid(type.formattype), type.pbFormat,
            type.pbFormat == nullptr ? 0 : size_t{type.cbFormat}};
}

bool InputConnected(CTransformInputPin* pin) { return pin != nullptr && pin->IsConnected(); }

}  // namespace

HRESULT CDeinterlaceFilter::DescribeInput(const CMediaType* type, InputDescription* description) {
    if (type == nullptr)
        return E_POINTER;
    InputGeometry geometry;
    if (!DescribeInputType(BytesOf(*type), m_bDeinterlace.load() != 0, &geometry))
        return E_INVALIDARG;
    std::memcpy(description->Format, geometry.Format, sizeof description->Format);
    description->Width = geometry.Width;
    description->Height = geometry.Height;
    description->InterlaceFlags = geometry.InterlaceFlags;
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
    if (!IsVideoInputType(BytesOf(*mtIn)))
        return E_UNEXPECTED;
    // Refused while the input is unconnected: so the input pin cannot be reconnected while the
    // output pin is, and the output is always negotiated for a known input.
    if (!InputConnected(m_pInput))
        return E_UNEXPECTED;
    return IsOutputType(BytesOf(*mtOut)) ? S_OK : E_UNEXPECTED;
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
    int32_t line;
    if (m_pOutput != nullptr && SUCCEEDED(m_pOutput->CopyCurrentMediaType(&output)) &&
        VideoInfoLineBytes(BytesOf(output), &line) && line >= pitch)
        pitch = line;
    return pitch;
}

HRESULT CDeinterlaceFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) {
    if (mediaType == nullptr)
        return S_OK;
    if (direction == PINDIR_INPUT)
        return RecordInputType(mediaType);
    int32_t line;
    if (VideoInfoLineBytes(BytesOf(*mediaType), &line))
        SetOutputPitch(m_engine, line);
    return S_OK;
}
