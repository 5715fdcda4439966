// The filter's settings in a saved graph: IPersistStream over the small versioned record of
// settings_record.h, which reads and writes the bytes; here they are gathered from the stream
// and applied.
#include <cstdint>

#include "filter/deinterlace_filter.h"
#include "filter/settings_record.h"

namespace {

// Load and Save pass these numbers between the record and the filter's members without translating
// them, so a constant that differed on one side would give saved graphs another meaning. The build
// stops instead.
static_assert(kRecordModeBlend == DEINTERLACE_MODE_BLEND && kRecordModeAdaptive == DEINTERLACE_MODE_ADAPTIVE &&
                  kRecordModeMotion == DEINTERLACE_MODE_MOTION,
              "the record's modes are the interface's");
static_assert(kRecordFieldOrderAuto == DEINTERLACE_FIELD_ORDER_AUTO &&
                  kRecordFieldOrderTopFirst == DEINTERLACE_FIELD_ORDER_TOP_FIRST &&
                  kRecordFieldOrderBottomFirst == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST,
              "the record's field orders are the interface's");
static_assert(kRecordRateFrame == DEINTERLACE_OUTPUT_RATE_FRAME && kRecordRateField == DEINTERLACE_OUTPUT_RATE_FIELD,
              "the record's rates are the interface's");

// Reads exactly `bytes`; a stream that ends sooner gives VFW_E_FILE_TOO_SHORT.
HRESULT ReadAll(IStream* stream, BYTE* to, ULONG bytes) {
    // A stream may report success and still deliver fewer bytes, so the count decides as well as
    // the HRESULT.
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

// S_FALSE is a success code too: a caller has to compare with S_OK, as SUCCEEDED holds for both
// answers.
STDMETHODIMP CDeinterlaceFilter::IsDirty() {
    return m_bDirty.load() ? S_OK : S_FALSE;
}

// The version first, then as many bytes as its record holds: the stream is left just after
// the record, whatever follows it.
STDMETHODIMP CDeinterlaceFilter::Load(IStream* stream) {
    if (stream == nullptr)
        return E_POINTER;
    // Sized for the version saved, which is the longest; the older records of 8, 12 and 16 bytes
    // fit in it.
    BYTE record[kSettingsRecordBytes];
    HRESULT hr = ReadAll(stream, record, kSettingsVersionBytes);
    if (FAILED(hr))
        return hr;
    const size_t recordBytes = SettingsRecordBytes(record);
    if (recordBytes == 0)
        return VFW_E_INVALID_FILE_VERSION;
    // A version 2 record has 12 bytes, so 8 more are read, placed after the 4 already here. The
    // subtraction cannot wrap: unknown versions have returned and the shortest record has 8 bytes.
    hr = ReadAll(stream, record + kSettingsVersionBytes, ULONG(recordBytes - kSettingsVersionBytes));
    if (FAILED(hr))
        return hr;
    SettingsRecord settings;
    // Every refusal returns before the first store below, so a bad record leaves the filter's
    // settings as they were. Version and length were settled above, which leaves the values as
    // what can still be refused here.
    switch (LoadSettingsRecord(record, recordBytes, &settings)) {
    case SettingsLoad::Loaded:
        break;
    case SettingsLoad::TooShort:
        return VFW_E_FILE_TOO_SHORT;
    case SettingsLoad::UnknownVersion:
        return VFW_E_INVALID_FILE_VERSION;
    case SettingsLoad::UnknownValue:
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // StartStreaming copies the switch, mode and field order for its run, so values loaded during
    // a run reach those copies at the next start.
    m_bDeinterlace.store(settings.Deinterlace ? 1 : 0);
    m_nMode.store(settings.Mode);
    m_nFieldOrder.store(settings.FieldOrder);
    m_nOutputRate.store(settings.OutputRate);
    m_bDirty.store(false);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::Save(IStream* stream, BOOL clearDirty) {
    if (stream == nullptr)
        return E_POINTER;
    const SettingsRecord settings = {m_bDeinterlace.load() != 0, static_cast<int32_t>(m_nMode.load()),
                                     static_cast<int32_t>(m_nFieldOrder.load()), static_cast<int32_t>(m_nOutputRate.load())};
    BYTE record[kSettingsRecordBytes];
    SaveSettingsRecord(settings, record);
    ULONG written = 0;
    const HRESULT hr = stream->Write(record, kSettingsRecordBytes, &written);
    if (FAILED(hr))
        return hr;
    // A write can succeed in part. Returning here, before the flag is cleared, keeps the settings
    // dirty after an incomplete save.
    if (written != kSettingsRecordBytes)
        return STG_E_MEDIUMFULL;
    if (clearDirty)
        m_bDirty.store(false);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr)
        return E_POINTER;
    // The exact size, not just a bound: Save writes the newest version whatever version was
    // loaded.
    size->QuadPart = kSettingsRecordBytes;
    return S_OK;
}
