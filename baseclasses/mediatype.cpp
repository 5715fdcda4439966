// CMediaType and the AM_MEDIA_TYPE helpers: every copy owns its format block.
#include "mediatype.h"

#include <cstring>

// Manages the two resources of a media type, its format block and its pUnk reference, using the
// COM task allocator so that blocks can pass between components. Copies go through CopyMediaType;
// the copying constructors and the assignments reach it by way of Set, which completes the new
// copy before freeing the old contents. The methods that replace a format block likewise allocate
// first and free afterwards, so a failed allocation leaves the old block in place. InitMediaType
// frees before it resets, so it relies on the fields already being valid or null.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat)
        CoTaskMemFree(type.pbFormat);
    // Clearing the pointer and length lets the structure be freed again or reused without touching
    // the released block.
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src)
        return E_POINTER;
    if (dst == src)
        return S_OK;
    *dst = *src;
    // The structure copy above duplicated the source's pointer. It is cleared so that `dst` never
    // claims a block that belongs to `src`.
    dst->pbFormat = nullptr;
    if (!src->pbFormat)
        dst->cbFormat = 0;
    if (dst->cbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(dst->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            // No reference has been taken on pUnk yet, so the pointer must go; a later
            // FreeMediaType would otherwise release one that `dst` does not hold.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(dst->pbFormat, src->pbFormat, dst->cbFormat);
    }
    if (dst->pUnk)
        dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src)
        return nullptr;
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!type)
        return nullptr;
    if (FAILED(CopyMediaType(type, src))) {
        // The failed copy holds neither a block nor a reference, so only the structure itself has
        // to be freed.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

// The base is value-initialised to zeros first; InitMediaType would otherwise free indeterminate
// pointers.
CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* majorType) : AM_MEDIA_TYPE() {
    InitMediaType();
    majortype = *majorType;
}

// `*phr` is written only on failure, so the caller must preset it; an earlier error in it survives
// a successful copy.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) : AM_MEDIA_TYPE() {
    InitMediaType();
    const HRESULT hr = Set(type);
    if (phr && FAILED(hr))
        *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr) : AM_MEDIA_TYPE() {
    InitMediaType();
    const HRESULT hr = Set(type);
    if (phr && FAILED(hr))
        *phr = hr;
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    if (FAILED(Set(type)))
        InitMediaType();
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    // The cast picks the AM_MEDIA_TYPE overload; without it this operator would call itself.
    return *this = static_cast<const AM_MEDIA_TYPE&>(type);
}

// Sample size, the fixed-size and compression flags and pUnk take no part in the comparison.
// Lengths are compared first, so memcmp reads the same number of bytes from both blocks.
bool CMediaType::operator==(const CMediaType& other) const {
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype ||
        cbFormat != other.cbFormat)
        return false;
    return cbFormat == 0 || memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    if (&type == this)
        return S_OK;
    // A plain structure with no destructor: the assignment below hands its block and reference to
    // this object, and nothing is freed when it goes out of scope.
    AM_MEDIA_TYPE copy;
    const HRESULT hr = CopyMediaType(&copy, &type);
    if (FAILED(hr))
        return hr;
    FreeMediaType(*this);
    *static_cast<AM_MEDIA_TYPE*>(this) = copy;
    return S_OK;
}

BOOL CMediaType::IsValid() const {
    return majortype != GUID_NULL;
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::SetVariableSize() {
    // lSampleSize keeps its old value, but GetSampleSize reports 0 while the flag is off.
    bFixedSizeSamples = FALSE;
}

// A length of 0 removes the format and returns TRUE. The bytes are copied before the old block is
// freed, so `data` may point into the current format.
BOOL CMediaType::SetFormat(BYTE* data, ULONG length) {
    if (length && !data)
        return FALSE;
    BYTE* block = nullptr;
    if (length) {
        block = static_cast<BYTE*>(CoTaskMemAlloc(length));
        if (!block)
            return FALSE;
        memcpy(block, data, length);
    }
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // The same size returns the existing block untouched; any other size moves the contents and
    // invalidates earlier Format() pointers.
    if (length == cbFormat && pbFormat)
        return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    // Growing from 40 to 60 bytes keeps 40 and zeroes 20; shrinking from 60 to 40 keeps 40 and
    // zeroes none.
    const ULONG kept = pbFormat ? (cbFormat < length ? cbFormat : length) : 0;
    if (kept)
        memcpy(block, pbFormat, kept);
    memset(block + kept, 0, length - kept);
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Unlike ReallocFormatBuffer, this replaces the block even when the length is unchanged, and
// carries nothing over. A length of 0 drops the format and returns null, which is not a failure.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    memset(block, 0, length);
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUID_NULL in `partial` acts as a wildcard, so an empty type matches everything. Its format bytes
// count only when it also names a format type; with a format type but no block, the GUID alone
// decides.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && partial->majortype != majortype)
        return FALSE;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype)
        return FALSE;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype)
            return FALSE;
        if (partial->cbFormat &&
            (partial->cbFormat != cbFormat || memcmp(partial->pbFormat, pbFormat, cbFormat) != 0))
            return FALSE;
    }
    return TRUE;
}
