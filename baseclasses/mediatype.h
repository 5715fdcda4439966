// Media types that own their format block, and the task-memory helpers for AM_MEDIA_TYPE.
#pragma once

#include <windows.h>
#include <dshow.h>

// An AM_MEDIA_TYPE that owns its format block (task memory) and holds one reference on pUnk.
// It adds no data member, so a CMediaType can be passed wherever an AM_MEDIA_TYPE is read.
// A copy that runs out of memory leaves the target as an empty type (no major type, no
// format); Set reports it.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    CMediaType& operator=(const CMediaType& type);
    // Equal when the major type, subtype, format type and format bytes are equal.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Replaces this type by a copy of `type`: S_OK, or E_OUTOFMEMORY leaving this unchanged.
    HRESULT Set(const AM_MEDIA_TYPE& type);
    HRESULT Set(const CMediaType& type) { return Set(static_cast<const AM_MEDIA_TYPE&>(type)); }

    BOOL IsValid() const;  // has a major type
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    // A size of 0 means variable-size samples.
    void SetSampleSize(ULONG size);
    void SetVariableSize();
    ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }

    // Replaces the format block by a copy of `length` bytes of `data`; FALSE when out of
    // memory (the old block is kept then).
    BOOL SetFormat(BYTE* data, ULONG length);
    // A format block of `length` bytes that keeps the old contents up to the new length (new
    // bytes are zero); null when out of memory, the old block kept then.
    BYTE* ReallocFormatBuffer(ULONG length);
    // A new zeroed format block of `length` bytes in place of the old one; null when out of
    // memory (the old block is kept then).
    BYTE* AllocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    // Frees what the type owns and sets the empty type: no GUIDs, no format, fixed-size
    // samples of 1 byte.
    void InitMediaType();
    // TRUE when the major type, subtype or format type is GUID_NULL.
    BOOL IsPartiallySpecified() const;
    // TRUE when every field that `partial` specifies (non-null GUIDs, a format block) equals
    // this type's.
    BOOL MatchesPartial(const CMediaType* partial) const;
};

// Frees the format block and releases pUnk; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a type made by CreateMediaType (or handed out by an enumerator); null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// Deep copy into `dst` (whose old contents are not freed): S_OK or E_OUTOFMEMORY, then `dst`
// holds no format block. A source that names a length but no block copies as no format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A task-memory copy of `src`, null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
