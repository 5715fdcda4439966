// CMemAllocator and CMediaSample: our own buffers, and a GetBuffer that a Decommit always ends.
#include "allocator.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "basepin.h"
#include "mediatype.h"

namespace {
// A CMemAllocator and its CMediaSample objects pass buffers back and forth. Commit cuts one memory
// block into aligned buffers and chains a sample for each on a free list; GetBuffer takes one off,
// resets it and takes a reference on the allocator for it. The sample's last Release calls
// ReleaseBuffer, which puts it back and gives that reference up. The allocator's lock guards the
// list, the counts and the commit state, while the event only wakes waiters, who then look at that
// state again. Sizes must be set before Commit, and the block goes at Decommit or when the last
// sample returns after it.
constexpr DWORD kTimeFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
}

// --- CMediaSample ---------------------------------------------------------------------------

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size) {}

CMediaSample::~CMediaSample() {
    DropMediaType();
}

// Pointer and flag change together here, which keeps AM_SAMPLE_TYPECHANGED in step with
// m_pMediaType; code that frees the type must come through this method.
void CMediaSample::DropMediaType() {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
}

// GetBuffer calls this under the allocator's lock before the sample has a user. The type is freed
// first, since clearing the flags alone would leave the old one attached.
void CMediaSample::Reset() {
    DropMediaType();
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    // The length starts at the full buffer, so a producer that writes less must call
    // SetActualDataLength or stale bytes count as data.
    m_lActual = m_cbBuffer;
    m_tStart = m_tStop = 0;
    m_bMediaTimeValid = false;
    m_llMediaStart = m_llMediaStop = 0;
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // IMediaSample2 derives from IMediaSample, so one pointer serves all three interfaces.
    if (riid == IID_IUnknown || riid == IID_IMediaSample ||
        (riid == IID_IMediaSample2 && !m_pAllocator->Options().basicSamplesOnly)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
    // The decision rests on the value the decrement returned, not on a second read of m_cRef: when
    // two threads release at once, only one of them gets 0 and hands the buffer back.
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // The allocator may free this sample, and itself, before the call returns: nothing of
        // this object is touched after it.
        CMemAllocator* allocator = m_pAllocator;
        allocator->ReleaseBuffer(this);
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetSize() {
    return m_cbBuffer;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_tStart;
    // A start without a stop yields the shortest span: a start of 500 gives a stop of 501. The
    // result is a success code other than S_OK, so a caller that needs the real stop must compare
    // the code.
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *stop = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_tStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    // Both flags go first, so that a call with a start alone cannot leave the stop of an earlier
    // call marked valid. The old values stay in the fields, but GetTime does not hand them out
    // without their flags.
    m_dwFlags &= ~kTimeFlags;
    if (!start)
        return S_OK;
    m_tStart = *start;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (stop) {
        m_tStop = *stop;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() {
    // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK; the same goes for
    // IsPreroll and IsDiscontinuity.
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL syncPoint) {
    m_dwFlags = syncPoint ? (m_dwFlags | AM_SAMPLE_SPLICEPOINT) : (m_dwFlags & ~AM_SAMPLE_SPLICEPOINT);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() {
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL preroll) {
    m_dwFlags = preroll ? (m_dwFlags | AM_SAMPLE_PREROLL) : (m_dwFlags & ~AM_SAMPLE_PREROLL);
    return S_OK;
}

long STDMETHODCALLTYPE CMediaSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(long length) {
    if (length < 0)
        return E_INVALIDARG;
    if (length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
    if (!type) {
        DropMediaType();
        return S_OK;
    }
    // The copy is made before the old type is dropped. A failed allocation then leaves the sample
    // as it was, and passing in the sample's own type works because it is still alive while it is
    // copied.
    AM_MEDIA_TYPE* copy = CreateMediaType(type);
    if (!copy)
        return E_OUTOFMEMORY;
    DropMediaType();
    m_pMediaType = copy;
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_dwFlags = discontinuity ? (m_dwFlags | AM_SAMPLE_DATADISCONTINUITY)
                              : (m_dwFlags & ~AM_SAMPLE_DATADISCONTINUITY);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_llMediaStart;
    *stop = m_llMediaStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    // Two nulls clear the media times; a single null is an error and leaves the earlier times in
    // force.
    if (!start && !stop) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    if (!start || !stop)
        return E_POINTER;
    m_llMediaStart = *start;
    m_llMediaStop = *stop;
    m_bMediaTimeValid = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetProperties(DWORD size, BYTE* properties) {
    if (size == 0)
        return S_OK;
    if (!properties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    // Zeroing the whole structure covers its padding as well, so the memcpy below does not hand
    // out leftover stack bytes.
    memset(&props, 0, sizeof(props));
    // A caller with a shorter structure gets just its leading fields, and cbData tells how much
    // was written: a size of 8 returns cbData = 8 and dwTypeSpecificFlags, nothing more.
    const DWORD copied = size < sizeof(props) ? size : static_cast<DWORD>(sizeof(props));
    props.cbData = copied;
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_tStart;
    props.tStop = m_tStop;
    props.dwStreamId = m_dwStreamId;
    props.pMediaType = m_pMediaType;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    memcpy(properties, &props, copied);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetProperties(DWORD size, const BYTE* properties) {
    if (size == 0)
        return S_OK;
    if (!properties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    // Start from the sample's present values and lay the caller's bytes over them, so fields past
    // the given size keep what they had. With a size of 12 the two flag fields are replaced, while
    // length, times and stream stay. The caller's cbData is not consulted.
    GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
    const DWORD taken = size < sizeof(props) ? size : static_cast<DWORD>(sizeof(props));
    memcpy(&props, properties, taken);
    // A field counts as given only when its last byte lies within the bytes taken; one that is cut
    // off is treated as absent.
    auto holds = [taken](size_t offset, size_t width) { return offset + width <= taken; };
    // The buffer belongs to the allocator: it can be named, not moved or resized.
    if ((holds(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), sizeof(props.pbBuffer)) && props.pbBuffer != m_pBuffer) ||
        (holds(offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), sizeof(props.cbBuffer)) && props.cbBuffer != m_cbBuffer))
        return E_INVALIDARG;
    if (props.lActual < 0)
        return E_INVALIDARG;
    if (props.lActual > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;

    // The carried type follows the flag: a type given with the flag is copied; without the
    // flag the sample carries none; a flag without a given type keeps the type it carries.
    const bool typeGiven = holds(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType), sizeof(props.pMediaType));
    const bool typeFlag = (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
    AM_MEDIA_TYPE* newType = nullptr;
    // This copy is the last step that can fail, and no member has changed yet, so every error
    // return leaves the sample untouched. A pointer equal to m_pMediaType comes from a caller
    // writing back what GetProperties gave it; that type is kept, not copied.
    if (typeGiven && typeFlag && props.pMediaType && props.pMediaType != m_pMediaType) {
        newType = CreateMediaType(props.pMediaType);
        if (!newType)
            return E_OUTOFMEMORY;
    }
    if (!typeFlag || (typeGiven && !props.pMediaType)) {
        DropMediaType();
    } else if (newType) {
        DropMediaType();
        m_pMediaType = newType;
    }

    m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    // The flag is worked out from the pointer and not taken from the caller: a caller that sets it
    // without a type, on a sample that carries none, must not leave a flag with nothing behind it.
    m_dwFlags = (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED) | (m_pMediaType ? AM_SAMPLE_TYPECHANGED : 0);
    m_lActual = props.lActual;
    // The times are stored whatever the flags say, for GetTime checks the flags. Media times have
    // no field in this structure and stay as they are.
    m_tStart = props.tStart;
    m_tStop = props.tStop;
    m_dwStreamId = props.dwStreamId;
    return S_OK;
}

// --- CMemAllocator --------------------------------------------------------------------------

CMemAllocator::CMemAllocator(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* phr, const MemAllocatorOptions& options)
    : CUnknown(objectName, outer), m_options(options), m_hFree(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // A constructor cannot return an error, so a missing event is reported through phr; Create
    // checks it and deletes the object before anyone sees it.
    if (!m_hFree && phr)
        *phr = E_OUTOFMEMORY;
}

CMemAllocator::~CMemAllocator() {
    // Every sample is back: each one that is out holds a reference on this allocator.
    FreeMemory();
    if (m_hFree)
        CloseHandle(m_hFree);
}

HRESULT CMemAllocator::Create(const MemAllocatorOptions& options, IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(L"Memory allocator", nullptr, &hr, options);
    if (!allocator)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete allocator;
        return hr;
    }
    return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
}

HRESULT STDMETHODCALLTYPE CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual)
        return E_POINTER;
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // Samples still out keep the old block alive, and a later Commit reuses that block without a
    // new layout. Changing the properties now would make them disagree with the buffers in use.
    if (m_cOut > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    // An alignment of 0 asks for none in particular: byte alignment.
    const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and is refused. The address rounding in Commit depends on this.
    if (align < 0 || (align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;

    ALLOCATOR_PROPERTIES granted = *request;
    granted.cbAlign = align;
    // Zero is a valid fixed size here, which is why the option is off below 0 and not at 0. A
    // fixed size also overrides grantDelta.
    if (m_options.grantBufferSize >= 0) {
        granted.cbBuffer = m_options.grantBufferSize;
    } else {
        // The sum is taken in 64 bits and then clamped, as a LONG could overflow: 100 with a delta
        // of -200 grants 0, and LONG_MAX with a delta of 1 stays LONG_MAX.
        const int64_t size = int64_t{request->cbBuffer} + m_options.grantDelta;
        granted.cbBuffer = static_cast<LONG>(size < 0 ? 0 : (size > LONG_MAX ? LONG_MAX : size));
    }
    // Without this option a requested count of 0 is granted as it stands; Commit is where it
    // fails, with VFW_E_SIZENOTSET.
    if (m_options.grantBuffers > 0)
        granted.cBuffers = m_options.grantBuffers;
    m_props = granted;
    m_bPropertiesSet = true;
    *actual = granted;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props)
        return E_POINTER;
    CAutoLock lock(&m_csAllocator);
    *props = m_props;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Commit() {
    CAutoLock lock(&m_csAllocator);
    if (m_bCommitted)
        return S_OK;
    if (!m_bPropertiesSet || m_props.cBuffers <= 0)
        return VFW_E_SIZENOTSET;
    // A block is still here when the last Decommit found samples out and not all of them have
    // returned since.
    if (!m_pMemory) {
        // Each buffer starts on a multiple of the alignment, its prefix before it.
        const uint64_t align = static_cast<uint64_t>(m_props.cbAlign);
        const uint64_t span = static_cast<uint64_t>(m_props.cbPrefix) + static_cast<uint64_t>(m_props.cbBuffer);
        // Rounds up to a multiple of the alignment. With a prefix of 4, a buffer of 1000 and an
        // alignment of 16, the span is 1004 and the stride (1004 + 15) / 16 * 16 = 1008.
        const uint64_t stride = (span + align - 1) / align * align;
        // The extra prefix and alignment leave room in front of the first buffer. Three buffers of
        // the example take 3 * 1008 + 4 + 16 = 3044 bytes; they start at offsets 16, 1024 and
        // 2032, and the last ends at 3032. The stride is at most 2^32 and the count below 2^31, so
        // the product cannot wrap.
        const uint64_t total = stride * static_cast<uint64_t>(m_props.cBuffers) + m_props.cbPrefix + align;
        // Checked before the casts to SIZE_T and uintptr_t, which would cut off a large total in a
        // 32-bit process.
        if (total > SIZE_MAX / 2 || total > (uint64_t{1} << 40))
            return E_OUTOFMEMORY;
        // A block of its own pages: memory that a sample still uses is never freed, and a
        // use after the free faults at once.
        BYTE* memory = static_cast<BYTE*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(total), MEM_COMMIT | MEM_RESERVE,
                                                        PAGE_READWRITE));
        CMediaSample** samples = new (std::nothrow) CMediaSample*[m_props.cBuffers];
        // Either allocation may fail alone, so whichever succeeded is given back.
        if (!memory || !samples) {
            if (memory)
                VirtualFree(memory, 0, MEM_RELEASE);
            delete[] samples;
            return E_OUTOFMEMORY;
        }
        // Skips the first prefix, then rounds the address up to the alignment; later buffers stay
        // aligned because the stride is a multiple of it.
        const uintptr_t first = (reinterpret_cast<uintptr_t>(memory) + m_props.cbPrefix + (align - 1)) &
                                ~static_cast<uintptr_t>(align - 1);
        LONG made = 0;
        for (; made < m_props.cBuffers; ++made) {
            BYTE* buffer = reinterpret_cast<BYTE*>(first + static_cast<uintptr_t>(stride) * made);
            samples[made] = new (std::nothrow) CMediaSample(this, buffer, m_props.cbBuffer);
            if (!samples[made])
                break;
        }
        // Undoes everything from local variables. No member has been set yet, so the allocator
        // stays decommitted without memory and Commit can be tried again.
        if (made < m_props.cBuffers) {
            for (LONG i = 0; i < made; ++i)
                delete samples[i];
            delete[] samples;
            VirtualFree(memory, 0, MEM_RELEASE);
            return E_OUTOFMEMORY;
        }
        m_pMemory = memory;
        m_ppSamples = samples;
        m_cSamples = made;
        m_pFree = nullptr;
        // Chained from the last sample to the first, so the list starts with the buffer at the
        // lowest address.
        for (LONG i = made; i-- > 0;) {
            samples[i]->m_pNext = m_pFree;
            m_pFree = samples[i];
        }
    }
    // A commit while samples of the last one are still out reuses the memory they are in.
    m_bCommitted = true;
    UpdateFreeEvent();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::Decommit() {
    CAutoLock lock(&m_csAllocator);
    if (!m_bCommitted)
        return S_OK;
    m_bCommitted = false;
    // With samples still out the block has to stay; the ReleaseBuffer that brings the last one
    // back frees it instead.
    if (m_cOut == 0)
        FreeMemory();
    // Wakes every GetBuffer that waits: each of them finds the allocator decommitted.
    UpdateFreeEvent();
    return S_OK;
}

// Each round takes the lock, tests the state afresh and either finishes or goes to wait. Waking
// proves nothing by itself, since another thread may have taken the sample first. The reference in
// `self` is declared outside the lock's scope, so if it is the last one it goes only after the
// lock is released.
HRESULT STDMETHODCALLTYPE CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*start*/,
                                                   REFERENCE_TIME* /*stop*/, DWORD flags) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    // Whoever releases the last other reference while this call waits cannot take the event
    // away from under it.
    const ComPtr<IMemAllocator> self = ComPtr<IMemAllocator>::Retain(this);
    HRESULT hr = S_OK;
    bool waited = false;
    for (;;) {
        {
            CAutoLock lock(&m_csAllocator);
            if (waited) {
                --m_cWaiters;
                waited = false;
            }
            // Tested before the free list, which can still hold samples after a Decommit while
            // others are out; those must not be given away.
            if (!m_bCommitted) {
                hr = VFW_E_NOT_COMMITTED;
                break;
            }
            if (m_pFree) {
                CMediaSample* sample = m_pFree;
                m_pFree = sample->m_pNext;
                sample->m_pNext = nullptr;
                sample->m_bOut = true;
                sample->Reset();
                // Set outright and not through AddRef: a sample from the free list has a count of
                // 0 and no user. This one reference belongs to the caller.
                sample->m_cRef = 1;
                ++m_cOut;
                UpdateFreeEvent();
                AddRef();  // held by the sample while it is out
                *ppBuffer = sample;
                hr = S_OK;
                break;
            }
            // Comes after the free list, so a caller that will not wait still gets a sample when
            // there is one.
            if (flags & AM_GBF_NOWAIT) {
                hr = VFW_E_TIMEOUT;
                break;
            }
            // Reset here, under the lock: a sample freed from now on sets it again.
            if (m_bFreeSet && ResetEvent(m_hFree))
                m_bFreeSet = false;
            ++m_cWaiters;
            waited = true;
        }
        // Waits without the lock, because ReleaseBuffer and Decommit need it to make progress. A
        // signal that comes between the unlock and this call is not lost: the manual-reset event
        // stays set until a GetBuffer resets it.
        WaitForSingleObject(m_hFree, INFINITE);
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CMemAllocator::ReleaseBuffer(IMediaSample* buffer) {
    if (!buffer)
        return E_POINTER;
    {
        // The lock's scope ends before the Release below, which may destroy the allocator and the
        // lock with it.
        CAutoLock lock(&m_csAllocator);
        CMediaSample* sample = nullptr;
        // The pointer is looked up among our own samples and compared, never cast first, so a
        // foreign sample is refused without being touched.
        for (LONG i = 0; i < m_cSamples && !sample; ++i) {
            if (static_cast<IMediaSample*>(m_ppSamples[i]) == buffer)
                sample = m_ppSamples[i];
        }
        // The count must already be 0, which CMediaSample::Release sees to. A direct call for a
        // sample still in use fails here, as does a second return of the same one.
        if (!sample || !sample->m_bOut || sample->m_cRef != 0)
            return E_INVALIDARG;
        sample->m_bOut = false;
        sample->DropMediaType();
        sample->m_pNext = m_pFree;
        m_pFree = sample;
        --m_cOut;
        // This also deletes the sample being returned, while its own Release is still on the call
        // stack.
        if (!m_bCommitted && m_cOut == 0)
            FreeMemory();
        UpdateFreeEvent();
    }
    // The reference the sample held while out; it may be the last one.
    Release();
    return S_OK;
}

// Only a waiting GetBuffer reads the event: it is set when a sample comes free (or the
// allocator is decommitted) while one waits, and reset by the next that must wait, not on each
// GetBuffer and ReleaseBuffer, for each SetEvent or ResetEvent is a round trip to the system.
void CMemAllocator::UpdateFreeEvent() {
    // m_bFreeSet changes only when SetEvent succeeds, so a failed call is tried again at the next
    // update.
    if ((!m_bCommitted || m_pFree) && m_cWaiters > 0 && !m_bFreeSet && SetEvent(m_hFree))
        m_bFreeSet = true;
}

// Leaves the pointers null and the count 0, so a second call does nothing and the next Commit
// builds a new block. The caller must have made sure that no sample is out.
void CMemAllocator::FreeMemory() {
    for (LONG i = 0; i < m_cSamples; ++i)
        delete m_ppSamples[i];
    delete[] m_ppSamples;
    m_ppSamples = nullptr;
    m_cSamples = 0;
    m_pFree = nullptr;
    if (m_pMemory)
        VirtualFree(m_pMemory, 0, MEM_RELEASE);
    m_pMemory = nullptr;
}

// --- Output pins with an allocator of their own ---------------------------------------------

HRESULT DecideOwnAllocator(CBaseOutputPin* pin, IMemInputPin* downstream, IMemAllocator** ppAllocator,
                           const MemAllocatorOptions& options) {
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    if (!pin || !downstream)
        return E_POINTER;
    ALLOCATOR_PROPERTIES request = {};
    // A downstream pin without requirements is no error. The request is cleared again in case the
    // failed call filled in part of it.
    if (FAILED(downstream->GetAllocatorRequirements(&request)))
        request = ALLOCATOR_PROPERTIES{};
    ComPtr<IMemAllocator> allocator;
    HRESULT hr = CMemAllocator::Create(options, allocator.Put());
    if (FAILED(hr))
        return hr;
    hr = pin->DecideBufferSize(allocator.Get(), &request);
    // FALSE tells the downstream pin that the samples are not read-only. On failure here or above,
    // the ComPtr releases the new allocator.
    if (SUCCEEDED(hr))
        hr = downstream->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr))
        return hr;
    *ppAllocator = allocator.Detach();
    return S_OK;
}
