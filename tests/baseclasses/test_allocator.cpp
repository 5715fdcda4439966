// CMemAllocator and its samples, called directly: properties and refusals, the buffer cycle,
// a Decommit that ends a waiting GetBuffer, memory held while a sample is out, the reset of a
// sample's properties, and the options that tests use to build odd downstream pins.
#include <gtest/gtest.h>

#include <streams.h>

#include "allocator_probe.h"

#include <test_graph.h>

#include <cstdint>
#include <cstring>

namespace {

// One allocator reference owned by the test.
struct Allocator {
    // A gtest ASSERT cannot be used in a constructor, so a failed Create is recorded and the test
    // goes on.
    explicit Allocator(const MemAllocatorOptions& options = MemAllocatorOptions()) {
        EXPECT_EQ(S_OK, CMemAllocator::Create(options, &p));
    }
    // Drops only the test's own reference; a sample that is still out can keep the allocator alive
    // beyond this.
    ~Allocator() {
        if (p)
            p->Release();
    }
    // The cast holds because p comes from CMemAllocator::Create; the probe needs the class, not
    // the interface.
    CMemAllocator* Ours() { return static_cast<CMemAllocator*>(p); }
    HRESULT Set(long count, long size, long align = 1, long prefix = 0, ALLOCATOR_PROPERTIES* granted = nullptr) {
        ALLOCATOR_PROPERTIES request = {count, size, align, prefix};
        // Zeroed first, so after a refusal the caller's granted holds no leftovers from an earlier
        // call.
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = p->SetProperties(&request, &actual);
        if (granted)
            *granted = actual;
        return hr;
    }
    IMemAllocator* p = nullptr;
};

// A GetBuffer on a thread of its own, so that the test can see whether it returns.
class BufferWaiter {
public:
    explicit BufferWaiter(IMemAllocator* allocator) : m_pAllocator(allocator) {
        // Started in the constructor body, after the member initialisers have run, so the thread
        // cannot have its result overwritten by them.
        m_hThread = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
    }
    ~BufferWaiter() {
        // Waits without limit, so a test must make sure GetBuffer can return before the waiter
        // leaves scope. Only after the thread has ended is m_pSample settled and can be released.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        if (m_pSample)
            m_pSample->Release();
    }
    // A timeout of 0 just polls. Read Result only once this has returned true, since the thread
    // writes m_hr until then.
    bool Finished(DWORD timeoutMs) { return WaitForSingleObject(m_hThread, timeoutMs) == WAIT_OBJECT_0; }
    HRESULT Result() const { return m_hr; }

private:
    static DWORD WINAPI Entry(void* self) {
        auto* waiter = static_cast<BufferWaiter*>(self);
        // Flags of 0 make the call block while no buffer is free.
        waiter->m_hr = waiter->m_pAllocator->GetBuffer(&waiter->m_pSample, nullptr, nullptr, 0);
        return 0;
    }
    IMemAllocator* m_pAllocator;
    IMediaSample* m_pSample = nullptr;
    HRESULT m_hr = E_PENDING;
    HANDLE m_hThread = nullptr;
};

// Waits (up to a few seconds) until `count` threads wait in the allocator's GetBuffer.
bool WaitForWaiters(CMemAllocator* allocator, LONG count) {
    // 500 polls 10 ms apart give about 5 seconds. The probe takes the allocator's lock only for
    // each read, so the waiting threads can move on between polls.
    for (int i = 0; i < 500; ++i) {
        if (CMemAllocatorProbe::Waiters(allocator) >= count)
            return true;
        Sleep(10);
    }
    return false;
}

TEST(MemAllocator, PropertiesAndRefusals) {
    Allocator a;
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(E_POINTER, a.p->SetProperties(nullptr, &props));
    // The only SetProperties call so far was refused, so there is still no buffer count or size.
    EXPECT_EQ(VFW_E_SIZENOTSET, a.p->Commit()) << "no buffers to commit";
    IMediaSample* sample = nullptr;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, sample);

    // An alignment must be a power of two: 24 is refused although it is a multiple of 8. Zero is
    // accepted and granted as 1, and a buffer size of zero is valid. Negative counts, sizes and
    // prefixes give E_INVALIDARG, a negative alignment VFW_E_BADALIGN.
    struct Row {
        long count, size, align, prefix;
        HRESULT expected;
    } rows[] = {
        {2, 100, 0, 0, S_OK},             {2, 100, 3, 0, VFW_E_BADALIGN},  {2, 100, 24, 0, VFW_E_BADALIGN},
        {2, 100, -8, 0, VFW_E_BADALIGN},  {-1, 100, 1, 0, E_INVALIDARG},   {2, -1, 1, 0, E_INVALIDARG},
        {2, 100, 1, -4, E_INVALIDARG},    {3, 100, 1, 0, S_OK},            {3, 1000, 64, 16, S_OK},
        {1, 0, 4096, 0, S_OK},
    };
    // All rows use the same uncommitted allocator, so each accepted row replaces the properties of
    // the one before.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << " x " << row.size << " align " << row.align << " prefix "
                                        << row.prefix);
        ALLOCATOR_PROPERTIES granted = {};
        EXPECT_EQ(row.expected, a.Set(row.count, row.size, row.align, row.prefix, &granted));
        if (row.expected == S_OK) {
            EXPECT_EQ(row.count, granted.cBuffers);
            EXPECT_EQ(row.size, granted.cbBuffer);
            EXPECT_EQ(row.align == 0 ? 1 : row.align, granted.cbAlign) << "0 grants byte alignment";
            EXPECT_EQ(row.prefix, granted.cbPrefix);
            ASSERT_EQ(S_OK, a.p->GetProperties(&props));
            // Comparing bytes is sound because the structure is four longs with no padding.
            EXPECT_EQ(0, memcmp(&props, &granted, sizeof(props)));
        }
    }

    // Every buffer on its alignment, room for its prefix, none overlapping another.
    ASSERT_EQ(S_OK, a.Set(3, 1000, 64, 16));
    ASSERT_EQ(S_OK, a.p->Commit());
    EXPECT_EQ(S_OK, a.p->Commit()) << "a second commit changes nothing";
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, a.Set(1, 10));
    IMediaSample* samples[3] = {};
    uintptr_t addresses[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, a.p->GetBuffer(&samples[i], nullptr, nullptr, 0));
        BYTE* data = nullptr;
        ASSERT_EQ(S_OK, samples[i]->GetPointer(&data));
        addresses[i] = reinterpret_cast<uintptr_t>(data);
        // The alignment applies to the data pointer, not to the prefix, whose 16 bytes lie just
        // below the aligned address.
        EXPECT_EQ(0u, addresses[i] % 64);
        EXPECT_EQ(1000, samples[i]->GetSize());
        memset(data - 16, 0xA5, 1016);  // prefix and buffer are the sample's to write
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Taking only the pairs with i below j in memory keeps the unsigned subtraction from
            // wrapping. From one data start to the next there must be 1000 bytes of data and the
            // next buffer's 16-byte prefix, 1016 in all.
            if (i != j && addresses[i] < addresses[j]) {
                EXPECT_GE(addresses[j] - addresses[i], 1016u);
            }
        }
    }
    // Decommit succeeds with all three samples out, but the properties stay locked until the last
    // one is released.
    ASSERT_EQ(S_OK, a.p->Decommit());
    EXPECT_EQ(S_OK, a.p->Decommit()) << "a second decommit changes nothing";
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, a.Set(1, 10)) << "samples are still out";
    EXPECT_EQ(VFW_E_NOT_COMMITTED, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
    for (IMediaSample* s : samples)
        s->Release();
    EXPECT_EQ(S_OK, a.Set(1, 10)) << "every sample is back";
}

TEST(MemAllocator, BufferCycle) {
    Allocator a;
    ASSERT_EQ(S_OK, a.Set(2, 64));
    ASSERT_EQ(S_OK, a.p->Commit());
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    IMediaSample* third = nullptr;
    ASSERT_EQ(S_OK, a.p->GetBuffer(&first, nullptr, nullptr, 0));
    ASSERT_EQ(S_OK, a.p->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOTASYNCPOINT));
    EXPECT_NE(first, second);
    // Without AM_GBF_NOWAIT this call would never return, since this same thread holds both
    // buffers.
    EXPECT_EQ(VFW_E_TIMEOUT, a.p->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT)) << "both are out";
    EXPECT_EQ(nullptr, third);

    // A sample goes back on its last Release, not before.
    first->AddRef();
    // GetBuffer hands out one reference and AddRef makes two, so this Release leaves one and the
    // sample stays out.
    EXPECT_EQ(1u, first->Release());
    // Refusing here keeps a sample that someone still uses from being handed to a second caller.
    EXPECT_EQ(E_INVALIDARG, a.p->ReleaseBuffer(first)) << "still referenced";
    EXPECT_EQ(0u, first->Release());
    ASSERT_EQ(S_OK, a.p->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT));
    // The second sample is still out, so the first is the only one GetBuffer can give.
    EXPECT_EQ(first, third) << "the sample that came back is handed out again";

    IMediaSample2* sample2 = nullptr;
    ASSERT_EQ(S_OK, third->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));
    sample2->Release();
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, third->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked.
    EXPECT_EQ(static_cast<IUnknown*>(third), unknown);
    unknown->Release();
    third->Release();
    second->Release();
    a.p->Decommit();
}

TEST(MemAllocator, DecommitWakesEveryWaitingGetBuffer) {
    Allocator a;
    ASSERT_EQ(S_OK, a.Set(1, 64));
    ASSERT_EQ(S_OK, a.p->Commit());
    IMediaSample* held = nullptr;
    ASSERT_EQ(S_OK, a.p->GetBuffer(&held, nullptr, nullptr, 0));
    {
        // Declared in an inner scope so that both threads are joined before the held sample and
        // the memory are checked below.
        BufferWaiter one(a.p), two(a.p);
        // Both must be blocked before Decommit. A thread arriving later would get
        // VFW_E_NOT_COMMITTED without having waited, and the wake-up would go untested.
        ASSERT_TRUE(WaitForWaiters(a.Ours(), 2)) << "both threads wait for the one buffer";
        EXPECT_FALSE(one.Finished(0));
        ASSERT_EQ(S_OK, a.p->Decommit());
        const bool finished = one.Finished(5000) && two.Finished(5000);
        EXPECT_TRUE(finished) << "a GetBuffer still waits after Decommit";
        // An unfinished thread may still write its result, so the results are read only when both
        // are done.
        if (finished) {
            EXPECT_EQ(VFW_E_NOT_COMMITTED, one.Result());
            EXPECT_EQ(VFW_E_NOT_COMMITTED, two.Result());
        }
        if (!finished) {
            // The waiters' destructors join without a timeout, so a Decommit that woke nobody
            // would otherwise hang the test here.
            held->Release();  // lets the waiters go, so the test ends
            held = nullptr;
        }
    }
    if (held) {
        EXPECT_TRUE(CMemAllocatorProbe::HoldsMemory(a.Ours())) << "the held sample keeps its memory";
        // The allocator is already decommitted, so this last return is what frees the block.
        held->Release();
    }
    EXPECT_FALSE(CMemAllocatorProbe::HoldsMemory(a.Ours()));
}

TEST(MemAllocator, ReleaseWakesAWaitingGetBuffer) {
    Allocator a;
    ASSERT_EQ(S_OK, a.Set(1, 64));
    ASSERT_EQ(S_OK, a.p->Commit());
    IMediaSample* held = nullptr;
    ASSERT_EQ(S_OK, a.p->GetBuffer(&held, nullptr, nullptr, 0));
    {
        BufferWaiter waiter(a.p);
        // Makes sure the thread is really blocked, so that it is the Release below that wakes it
        // and not a buffer found free on arrival.
        ASSERT_TRUE(WaitForWaiters(a.Ours(), 1));
        held->Release();
        ASSERT_TRUE(waiter.Finished(5000));
        EXPECT_EQ(S_OK, waiter.Result());
    }
    // The waiter's destructor has released its sample by now, so no buffer is out.
    a.p->Decommit();
}

TEST(MemAllocator, MemoryStaysUntilTheLastSampleReturns) {
    // Other objects may be alive in the process, so the checks below compare with this count and
    // not with zero.
    const LONG before = CUnknown::ObjectsActive();
    IMediaSample* sample = nullptr;
    BYTE* data = nullptr;
    {
        Allocator a;
        ASSERT_EQ(S_OK, a.Set(2, 100000));
        ASSERT_EQ(S_OK, a.p->Commit());
        ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
        ASSERT_EQ(S_OK, sample->GetPointer(&data));
        ASSERT_EQ(S_OK, a.p->Decommit());
        EXPECT_TRUE(CMemAllocatorProbe::HoldsMemory(a.Ours())) << "a sample is still out";
        // Writes the whole buffer after Decommit, to show that the memory is still usable while
        // the sample is out.
        memset(data, 0x5A, 100000);
        // The test lets go of the allocator; the sample keeps it.
    }
    // The one extra object is the allocator, now kept alive by the sample alone.
    EXPECT_EQ(before + 1, CUnknown::ObjectsActive());
    MEMORY_BASIC_INFORMATION info = {};
    // VirtualQuery reports the state of the page without touching it, which matters for the second
    // query below, when reading through data could fault.
    ASSERT_NE(0u, VirtualQuery(data, &info, sizeof(info)));
    EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), info.State);
    EXPECT_EQ(0x5A, data[99999]);
    // The order matters: this drops the last sample, which returns its buffer, frees the block and
    // lets the allocator go.
    EXPECT_EQ(0u, sample->Release());
    EXPECT_EQ(before, CUnknown::ObjectsActive()) << "the last sample took the allocator with it";
    ASSERT_NE(0u, VirtualQuery(data, &info, sizeof(info)));
    EXPECT_NE(static_cast<DWORD>(MEM_COMMIT), info.State) << "the memory went with it";

    // Decommit with every sample back frees at once; a new Commit brings new memory.
    Allocator b;
    ASSERT_EQ(S_OK, b.Set(1, 64));
    ASSERT_EQ(S_OK, b.p->Commit());
    EXPECT_TRUE(CMemAllocatorProbe::HoldsMemory(b.Ours()));
    ASSERT_EQ(S_OK, b.p->Decommit());
    EXPECT_FALSE(CMemAllocatorProbe::HoldsMemory(b.Ours()));
    // No new Set is needed, because the count and size survive a Decommit.
    ASSERT_EQ(S_OK, b.p->Commit());
    ASSERT_EQ(S_OK, b.p->GetBuffer(&sample, nullptr, nullptr, 0));
    sample->Release();
    b.p->Decommit();
}

TEST(MemAllocator, GetBufferResetsTheSample) {
    Allocator a;
    ASSERT_EQ(S_OK, a.Set(1, 256));
    ASSERT_EQ(S_OK, a.p->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
    // Each property gets a value that differs from the one expected after the reset, so a property
    // left alone would show.
    REFERENCE_TIME start = 10, stop = 20;
    LONGLONG mediaStart = 3, mediaStop = 4;
    ASSERT_EQ(S_OK, sample->SetTime(&start, &stop));
    ASSERT_EQ(S_OK, sample->SetMediaTime(&mediaStart, &mediaStop));
    ASSERT_EQ(S_OK, sample->SetSyncPoint(TRUE));
    ASSERT_EQ(S_OK, sample->SetDiscontinuity(TRUE));
    ASSERT_EQ(S_OK, sample->SetPreroll(TRUE));
    ASSERT_EQ(S_OK, sample->SetActualDataLength(17));
    CMediaType type(&MEDIATYPE_Video);
    ASSERT_EQ(S_OK, sample->SetMediaType(&type));
    IMediaSample2* sample2 = nullptr;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));
    AM_SAMPLE2_PROPERTIES props = {};
    // Read first, so that writing the structure back changes just the two fields set below, which
    // are reached through IMediaSample2.
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    props.dwStreamId = AM_STREAM_CONTROL;
    props.dwTypeSpecificFlags = 0x1234;
    ASSERT_EQ(S_OK, sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));
    sample2->Release();
    sample->Release();

    // The allocator has a single buffer, so this must be the same sample coming round again.
    ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, sample->GetMediaTime(&mediaStart, &mediaStop));
    EXPECT_EQ(S_FALSE, sample->IsSyncPoint());
    EXPECT_EQ(S_FALSE, sample->IsDiscontinuity());
    EXPECT_EQ(S_FALSE, sample->IsPreroll());
    // The length goes back to the full buffer size, not to the 17 set before and not to zero.
    EXPECT_EQ(256, sample->GetActualDataLength());
    // A junk pointer to start with, so the null check below proves that the call wrote it.
    AM_MEDIA_TYPE* carried = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(S_FALSE, sample->GetMediaType(&carried));
    EXPECT_EQ(nullptr, carried);
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    // One check covers the sync point, discontinuity, preroll, time and type flags together.
    EXPECT_EQ(0u, props.dwSampleFlags);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), props.dwStreamId);
    EXPECT_EQ(0u, props.dwTypeSpecificFlags);
    EXPECT_EQ(nullptr, props.pMediaType);
    sample2->Release();
    sample->Release();
    a.p->Decommit();
}

TEST(MemAllocator, SampleProperties) {
    Allocator a;
    ASSERT_EQ(S_OK, a.Set(1, 100));
    ASSERT_EQ(S_OK, a.p->Commit());
    IMediaSample* sample = nullptr;
    ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
    REFERENCE_TIME start = 0, stop = 0;

    REFERENCE_TIME t0 = 500, t1 = 900;
    // With no stop time, GetTime reports the start plus one: 500 gives 501, with a success code
    // that tells the two cases apart.
    ASSERT_EQ(S_OK, sample->SetTime(&t0, nullptr));
    EXPECT_EQ(VFW_S_NO_STOP_TIME, sample->GetTime(&start, &stop));
    EXPECT_EQ(500, start);
    EXPECT_EQ(501, stop);
    ASSERT_EQ(S_OK, sample->SetTime(&t0, &t1));
    EXPECT_EQ(S_OK, sample->GetTime(&start, &stop));
    EXPECT_EQ(900, stop);
    // A null start clears the times even though a stop is given.
    ASSERT_EQ(S_OK, sample->SetTime(nullptr, &t1));
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));

    // The length may run from 0 to the buffer size of 100; one past the end and a negative length
    // get different errors.
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample->SetActualDataLength(101));
    EXPECT_EQ(E_INVALIDARG, sample->SetActualDataLength(-1));
    EXPECT_EQ(S_OK, sample->SetActualDataLength(100));

    // A type set through IMediaSample2 is the sample's own copy; clearing the flag drops it.
    IMediaSample2* sample2 = nullptr;
    ASSERT_EQ(S_OK, sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_YUY2);
    AM_SAMPLE2_PROPERTIES props = {};
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(data, props.pbBuffer);
    EXPECT_EQ(100, props.cbBuffer);
    // The stop-valid flag is left out, so only tStart counts and GetTime below answers
    // VFW_S_NO_STOP_TIME.
    props.dwSampleFlags = AM_SAMPLE_TYPECHANGED | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID;
    props.pMediaType = &type;
    props.tStart = 77;
    props.lActual = 60;
    ASSERT_EQ(S_OK, sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));
    AM_MEDIA_TYPE* carried = nullptr;
    ASSERT_EQ(S_OK, sample->GetMediaType(&carried));
    EXPECT_TRUE(CMediaType(*carried) == type);
    // Equal in value but at another address, so the caller gets a copy, which it must free with
    // DeleteMediaType.
    EXPECT_NE(static_cast<AM_MEDIA_TYPE*>(&type), carried);
    DeleteMediaType(carried);
    EXPECT_EQ(S_OK, sample->IsSyncPoint());
    EXPECT_EQ(VFW_S_NO_STOP_TIME, sample->GetTime(&start, &stop));
    EXPECT_EQ(77, start);
    EXPECT_EQ(60, sample->GetActualDataLength());

    props.pbBuffer = nullptr;
    EXPECT_EQ(E_INVALIDARG, sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)))
        << "the buffer cannot be moved";
    // Restores the real buffer pointer after the refusal above, so that the length of 101 is the
    // only thing wrong in the next call.
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
    props.lActual = 101;
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, sample2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));
    props.lActual = 10;
    props.dwSampleFlags = 0;
    // The size passed stops just before pMediaType, so the type and buffer fields are not part of
    // the call. The cleared flags lie within it, and they alone must drop the type.
    ASSERT_EQ(S_OK, sample2->SetProperties(static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)),
                                           reinterpret_cast<const BYTE*>(&props)));
    EXPECT_EQ(S_FALSE, sample->GetMediaType(&carried)) << "no flag, no type";
    sample2->Release();
    sample->Release();
    a.p->Decommit();
}

TEST(MemAllocator, Options) {
    {
        MemAllocatorOptions options;
        options.basicSamplesOnly = true;
        Allocator a(options);
        ASSERT_EQ(S_OK, a.Set(1, 32));
        ASSERT_EQ(S_OK, a.p->Commit());
        IMediaSample* sample = nullptr;
        ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
        // A junk value again: a failed QueryInterface must set the pointer to null.
        IMediaSample2* sample2 = reinterpret_cast<IMediaSample2*>(1);
        EXPECT_EQ(E_NOINTERFACE, sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)));
        EXPECT_EQ(nullptr, sample2);
        IMediaSample* basic = nullptr;
        EXPECT_EQ(S_OK, sample->QueryInterface(IID_IMediaSample, reinterpret_cast<void**>(&basic)));
        basic->Release();
        sample->Release();
        a.p->Decommit();
    }
    // What is granted instead of what is asked; the samples have the granted size.
    struct Row {
        const char* name;
        // A fixedSize of -1 and a fixedCount of 0 mean not fixed; -1 is needed because zero is a
        // size worth granting. Otherwise the delta is added to the size asked and held at zero:
        // 1000 - 5000 gives 0, 1000 + 24 gives 1024. A fixed size wins over the delta, so 333 with
        // a delta of 7 stays 333.
        LONG delta, fixedSize, fixedCount;
        long askedCount, askedSize;
        long grantedCount, grantedSize;
    } rows[] = {
        {"as asked", 0, -1, 0, 2, 1000, 2, 1000},
        {"one byte short", -1, -1, 0, 2, 1000, 2, 999},
        {"more than asked", 24, -1, 0, 2, 1000, 2, 1024},
        {"never below zero", -5000, -1, 0, 2, 1000, 2, 0},
        {"a fixed size of zero", 0, 0, 0, 2, 1000, 2, 0},
        {"a fixed size", 7, 333, 0, 2, 1000, 2, 333},
        {"one buffer", 0, -1, 1, 4, 1000, 1, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemAllocatorOptions options;
        options.grantDelta = row.delta;
        options.grantBufferSize = row.fixedSize;
        options.grantBuffers = row.fixedCount;
        // Options are taken at creation, so every row needs an allocator of its own.
        Allocator a(options);
        ALLOCATOR_PROPERTIES granted = {};
        // A grant smaller than the request still returns S_OK; only the granted properties show
        // the difference.
        ASSERT_EQ(S_OK, a.Set(row.askedCount, row.askedSize, 1, 0, &granted));
        EXPECT_EQ(row.grantedCount, granted.cBuffers);
        EXPECT_EQ(row.grantedSize, granted.cbBuffer);
        ASSERT_EQ(S_OK, a.p->Commit());
        IMediaSample* sample = nullptr;
        ASSERT_EQ(S_OK, a.p->GetBuffer(&sample, nullptr, nullptr, 0));
        EXPECT_EQ(row.grantedSize, sample->GetSize());
        EXPECT_EQ(row.grantedSize, sample->GetActualDataLength());
        BYTE* data = nullptr;
        EXPECT_EQ(S_OK, sample->GetPointer(&data));
        // Holds for the rows that grant zero bytes too.
        EXPECT_NE(nullptr, data);
        sample->Release();
        a.p->Decommit();
    }
}

}  // namespace
