// Media type negotiation: the accepted input types and what they record, the accepted output
// types, the one offered output type, the output buffer size, and the output pitch.
#include <climits>
#include <cstring>

#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"

namespace {

// The input subtypes in the order they are tested, with the format names the engine knows.
struct InputFormat {
    const GUID* Subtype;
    const char* Name;
};
const InputFormat kInputFormats[] = {
    {&MEDIASUBTYPE_Y41P, "Y41P"}, {&MEDIASUBTYPE_YV12, "YV12"}, {&MEDIASUBTYPE_YUY2, "YUY2"},
    {&MEDIASUBTYPE_UYVY, "UYVY"}, {&MEDIASUBTYPE_YVU9, "YVU9"},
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

bool InputConnected(CTransformInputPin* pin) { return pin != nullptr && pin->IsConnected(); }

}  // namespace

HRESULT CDeinterlaceFilter::CheckInputType(const CMediaType* mtIn) {
    if (mtIn == nullptr)
        return E_POINTER;
    if (!IsVideoInfoVideo(*mtIn))
        return E_INVALIDARG;
    const char* format = InputFormatName(*mtIn->Subtype(), m_bDeinterlace.load() != 0);
    if (format == nullptr)
        return E_INVALIDARG;

    const BITMAPINFOHEADER* header = VideoInfoBitmapHeader(*mtIn);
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

    CAutoLock lock(&m_csInputType);
    if (FAILED(m_mtIn.Set(*mtIn)))  // leaves m_mtIn as it was
        return E_OUTOFMEMORY;
    std::memcpy(m_szFormat, format, sizeof m_szFormat);  // four characters and the NUL
    m_nWidth = width;
    m_nHeight = height;
    m_nPitch = 2 * width;
    return S_OK;
}

HRESULT CDeinterlaceFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
    if (mtIn == nullptr || mtOut == nullptr)
        return E_POINTER;
    if (!IsVideoInfoVideo(*mtIn))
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

    CAutoLock lock(&m_csInputType);
    if (FAILED(mediaType->Set(m_mtIn)))
        return E_OUTOFMEMORY;
    mediaType->SetType(&MEDIATYPE_Video);
    mediaType->SetFormatType(&FORMAT_VideoInfo);

    // One VIDEOINFOHEADER: the input's, with the output's size, depth and code.
    VIDEOINFOHEADER info;
    std::memset(&info, 0, sizeof info);
    std::memcpy(&info, m_mtIn.Format(), sizeof info);  // whole: CheckInputType saw to that
    const bool uyvy = *m_mtIn.Subtype() == MEDIASUBTYPE_UYVY;
    info.bmiHeader.biWidth = m_nWidth;
    info.bmiHeader.biHeight = m_nHeight;
    info.bmiHeader.biBitCount = 16;
    info.bmiHeader.biCompression = uyvy ? MAKEFOURCC('U', 'Y', 'V', 'Y') : MAKEFOURCC('Y', 'U', 'Y', '2');
    info.bmiHeader.biSizeImage = static_cast<DWORD>(int64_t{m_nHeight} * m_nWidth * 16 / 8);
    if (!mediaType->SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info))
        return E_OUTOFMEMORY;
    mediaType->SetSubtype(uyvy ? &MEDIASUBTYPE_UYVY : &MEDIASUBTYPE_YUY2);
    mediaType->SetSampleSize(info.bmiHeader.biSizeImage);
    return S_OK;
}

HRESULT CDeinterlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
    if (!InputConnected(m_pInput))
        return E_UNEXPECTED;
    if (allocator == nullptr || properties == nullptr)
        return E_POINTER;
    {
        CAutoLock lock(&m_csInputType);
        properties->cBuffers = 1;
        properties->cbBuffer = static_cast<LONG>(int64_t{m_nHeight} * m_nWidth * 16 / 8);
        properties->cbAlign = 1;
        properties->cbPrefix = 0;
    }
    ALLOCATOR_PROPERTIES granted;
    std::memset(&granted, 0, sizeof granted);
    const HRESULT hr = allocator->SetProperties(properties, &granted);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CDeinterlaceFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) {
    if (direction != PINDIR_OUTPUT || mediaType == nullptr)
        return S_OK;  // the input's values were recorded when its type was checked
    if (const BITMAPINFOHEADER* header = VideoInfoBitmapHeader(*mediaType))
        SetOutputPitch(m_engine, LineBytes(*header));
    // A type carried by an output sample has not been stored by the pin; one set by the pin
    // itself already has.
    if (m_pOutput != nullptr && mediaType != &m_pOutput->m_mt)
        m_pOutput->StoreMediaType(*mediaType);
    return S_OK;
}
