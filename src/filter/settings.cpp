// The filter's settings in a saved graph: IPersistStream over a small versioned record.
//
// Little-endian DWORDs: the version, the switch (0 off, 1 on), then, from version 2 on, the
// mode (DEINTERLACE_MODE_*), from version 3 on the field order (DEINTERLACE_FIELD_ORDER_*), and
// from version 4 on the output rate (DEINTERLACE_OUTPUT_RATE_*).
// Version 1 (8 bytes) came before the mode existed and loads as the blend; version 2
// (12 bytes, the blend or the adaptive mode) loads with the automatic field order; versions
// before 4 load at the frame rate; version 4 (20 bytes) is what is saved.
#include <cstdint>

#include "filter/deinterlace_filter.h"

namespace {

constexpr DWORD kRecordVersion = 4;
constexpr ULONG kRecordBytes = 20;
constexpr ULONG kVersion1Bytes = 8;
constexpr ULONG kVersion2Bytes = 12;
constexpr ULONG kVersion3Bytes = 16;

ULONG RecordBytes(DWORD version) {
    return version == 1 ? kVersion1Bytes : version == 2 ? kVersion2Bytes : version == 3 ? kVersion3Bytes : kRecordBytes;
}

// The modes that each version could hold.
bool KnownMode(DWORD version, LONG mode) {
    return mode == DEINTERLACE_MODE_BLEND || mode == DEINTERLACE_MODE_ADAPTIVE ||
           (version >= 3 && mode == DEINTERLACE_MODE_MOTION);
}

bool KnownFieldOrder(LONG order) {
    return order == DEINTERLACE_FIELD_ORDER_AUTO || order == DEINTERLACE_FIELD_ORDER_TOP_FIRST ||
           order == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST;
}

bool KnownOutputRate(LONG rate) {
    return rate == DEINTERLACE_OUTPUT_RATE_FRAME || rate == DEINTERLACE_OUTPUT_RATE_FIELD;
}

void PutDword(BYTE* at, DWORD value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetDword(const BYTE* at) {
    return DWORD{at[0]} | DWORD{at[1]} << 8 | DWORD{at[2]} << 16 | DWORD{at[3]} << 24;
}

// Reads exactly `bytes`; a stream that ends sooner gives VFW_E_FILE_TOO_SHORT.
HRESULT ReadAll(IStream* stream, BYTE* to, ULONG bytes) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(to, bytes, &read);
    if (FAILED(hr))
        return hr;
    return read == bytes ? S_OK : VFW_E_FILE_TOO_SHORT;
}

}  // namespace

STDMETHODIMP CDeinterlaceFilter::GetClassID(CLSID* clsid) {
    return CBaseFilter::GetClassID(clsid);
}

STDMETHODIMP CDeinterlaceFilter::IsDirty() {
    return m_bDirty.load() ? S_OK : S_FALSE;
}

STDMETHODIMP CDeinterlaceFilter::Load(IStream* stream) {
    if (stream == nullptr)
        return E_POINTER;
    BYTE record[kRecordBytes];
    HRESULT hr = ReadAll(stream, record, 4);
    if (FAILED(hr))
        return hr;
    const DWORD version = GetDword(record);
    if (version < 1 || version > kRecordVersion)
        return VFW_E_INVALID_FILE_VERSION;
    hr = ReadAll(stream, record + 4, RecordBytes(version) - 4);
    if (FAILED(hr))
        return hr;
    const LONG mode = version == 1 ? DEINTERLACE_MODE_BLEND : static_cast<LONG>(GetDword(record + 8));
    const LONG order = version < 3 ? DEINTERLACE_FIELD_ORDER_AUTO : static_cast<LONG>(GetDword(record + 12));
    const LONG rate = version < 4 ? DEINTERLACE_OUTPUT_RATE_FRAME : static_cast<LONG>(GetDword(record + 16));
    if (!KnownMode(version, mode) || !KnownFieldOrder(order) || !KnownOutputRate(rate))
        return VFW_E_INVALID_FILE_FORMAT;
    m_bDeinterlace.store(GetDword(record + 4) != 0 ? 1 : 0);
    m_nMode.store(mode);
    m_nFieldOrder.store(order);
    m_nOutputRate.store(rate);
    m_bDirty.store(false);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::Save(IStream* stream, BOOL clearDirty) {
    if (stream == nullptr)
        return E_POINTER;
    BYTE record[kRecordBytes];
    PutDword(record, kRecordVersion);
    PutDword(record + 4, m_bDeinterlace.load() != 0 ? 1 : 0);
    PutDword(record + 8, static_cast<DWORD>(m_nMode.load()));
    PutDword(record + 12, static_cast<DWORD>(m_nFieldOrder.load()));
    PutDword(record + 16, static_cast<DWORD>(m_nOutputRate.load()));
    ULONG written = 0;
    const HRESULT hr = stream->Write(record, kRecordBytes, &written);
    if (FAILED(hr))
        return hr;
    if (written != kRecordBytes)
        return STG_E_MEDIUMFULL;
    if (clearDirty)
        m_bDirty.store(false);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr)
        return E_POINTER;
    size->QuadPart = kRecordBytes;
    return S_OK;
}
