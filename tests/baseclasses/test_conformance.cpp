// COM conformance of the filter, its pins and enumerators: interfaces, reference counts,
// aggregation, enumeration and the HRESULTs of refusals. No graph needed here.
#include <gtest/gtest.h>

#include <streams.h>

#include <test_graph.h>
#include <test_source.h>

#include <string>

#include "pass_through.h"

namespace {

// An outer object that aggregates a CPassThrough and counts its own references.
class Outer : public IUnknown {
public:
    // The outer object passes itself as the owner, so references taken on the inner object's
    // interfaces are counted in m_refs, which already holds 1 when this body runs.
    Outer() { m_inner = CPassThrough::Create(this); }
    // Only IID_IUnknown is answered here, which makes this object the identity of the whole
    // aggregate. Other requests go to the inner object's non-delegating unknown, because its
    // ordinary QueryInterface would come straight back here and recurse.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // INonDelegatingUnknown lays out its three methods in the order of IUnknown, so its vtable
        // can be called through an IUnknown pointer. The static_cast must come first to select the
        // right base subobject.
        return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(m_inner))->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Reaching zero destroys nothing, since the object lives on the test's stack. That lets the
    // test read m_refs after any Release.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // The inner object's own unknown.
    IUnknown* Inner() { return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(m_inner)); }

    // The starting 1 stands for the creator, so one interface handed out by the inner object makes
    // it 2.
    ULONG m_refs = 1;
    // There is no destructor to let go of this object; whoever creates an Outer must release it
    // once through Inner().
    CPassThrough* m_inner;
};

// Gives the filter's own unknown, by the same cast as in Outer. Without an outer object, the
// references counted here are the same ones the filter's other interfaces add.
IUnknown* OwnUnknown(CPassThrough* filter) {
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(filter));
}

}  // namespace

TEST(Conformance, FilterInterfaces) {
    CPassThrough* filter = CPassThrough::Create();
    IUnknown* unknown = OwnUnknown(filter);
    struct Row {
        const IID* iid;
        HRESULT expected;
    } rows[] = {
        {&IID_IUnknown, S_OK},         {&IID_IBaseFilter, S_OK},   {&IID_IMediaFilter, S_OK},
        {&IID_IPersist, S_OK},         {&IID_IAMovieSetup, S_OK},  {&IID_IPin, E_NOINTERFACE},
        {&IID_IMemInputPin, E_NOINTERFACE}, {&IID_IMediaSeeking, E_NOINTERFACE},
        {&IID_IQualityControl, E_NOINTERFACE}, {&IID_IEnumPins, E_NOINTERFACE},
    };
    for (const Row& row : rows) {
        // Starting from a non-null value proves that a refused QueryInterface clears the pointer
        // instead of leaving it alone.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(row.expected, unknown->QueryInterface(*row.iid, &out));
        if (row.expected == S_OK) {
            ASSERT_NE(nullptr, out);
            // The creator's reference plus the one just handed out make 2. Each row gives its
            // reference back, so the same number holds for every accepted interface.
            EXPECT_EQ(2u, RefCount(unknown)) << "one reference added";
            // Any COM interface begins with the methods of IUnknown, so the untyped pointer can be
            // released without knowing which interface the row asked for.
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(nullptr, out);
        }
    }
    EXPECT_EQ(E_POINTER, unknown->QueryInterface(IID_IBaseFilter, nullptr));
    // Every interface leads back to the same identity.
    IBaseFilter* base = nullptr;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)));
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK, base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
    // COM promises a stable pointer only for IID_IUnknown, so identity is compared through that
    // interface and not through IBaseFilter.
    EXPECT_EQ(unknown, again);
    again->Release();
    base->Release();
    // A result of 0 also shows that no row of the table left a reference behind.
    EXPECT_EQ(0u, unknown->Release());
}

TEST(Conformance, AggregationForwardsToTheOuterUnknown) {
    // The count covers the whole process, so the test compares against a starting value and does
    // not assume zero.
    const LONG before = CUnknown::ObjectsActive();
    {
        Outer outer;
        IUnknown* inner = outer.Inner();
        // The inner object's own count is separate from m_refs: it stays at 1 while interfaces
        // come and go, and only its non-delegating unknown changes it.
        EXPECT_EQ(1u, RefCount(inner));
        IBaseFilter* base = nullptr;
        ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)));
        EXPECT_EQ(2u, outer.m_refs) << "the interface's reference is the outer object's";
        EXPECT_EQ(1u, RefCount(inner));
        IUnknown* identity = nullptr;
        ASSERT_EQ(S_OK, base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        // Asking the inner filter's interface for IUnknown must lead to the outer object,
        // otherwise a client could tell the two apart.
        EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
        identity->Release();
        // A pin's references go to its filter, hence to the outer object too.
        IPin* pin = nullptr;
        ASSERT_EQ(S_OK, base->FindPin(L"XForm In", &pin));
        // The creator, base and pin each account for one: the pin forwards to the filter, and the
        // filter forwards to the outer object.
        EXPECT_EQ(3u, outer.m_refs);
        pin->Release();
        base->Release();
        EXPECT_EQ(1u, outer.m_refs);
        // This gives back the reference from Create and destroys the filter with its pins. It has
        // to go through the inner unknown, since a Release on base would only lower m_refs.
        EXPECT_EQ(0u, inner->Release());
    }
    EXPECT_EQ(before, CUnknown::ObjectsActive());
}

TEST(Conformance, LiveObjectCountCoversFilterPinsAndEnumerators) {
    const LONG before = CUnknown::ObjectsActive();
    CPassThrough* filter = CPassThrough::Create();
    // One filter and two pins make 3. The pins are counted as objects of their own although their
    // references go to the filter.
    EXPECT_EQ(before + 3, CUnknown::ObjectsActive()) << "both pins are made with the filter";
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, filter->EnumPins(&pins));
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, filter->Input()->EnumMediaTypes(&types));
    // The three objects from before plus one pin enumerator and one media type enumerator make 5.
    EXPECT_EQ(before + 5, CUnknown::ObjectsActive());
    // From here on the filter pointer is no longer backed by a reference of the test, so it must
    // not be used again.
    filter->Release();  // the enumerators keep the filter alive
    EXPECT_EQ(before + 5, CUnknown::ObjectsActive());
    types->Release();
    // The last enumerator to go takes the filter and both pins with it, which is why the count
    // falls from 5 to 0 above the start within two releases.
    pins->Release();
    EXPECT_EQ(before, CUnknown::ObjectsActive());
}

TEST(Conformance, EnumPinsCounts) {
    CPassThrough* filter = CPassThrough::Create();
    IBaseFilter* base = filter;
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, base->EnumPins(&pins));
    EXPECT_EQ(2u, RefCount(base)) << "the enumerator holds the filter";
    IPin* got[3] = {};
    // The value 99 cannot be a real result, so a count that Next fails to write shows up.
    ULONG fetched = 99;
    ASSERT_EQ(S_OK, pins->Next(1, got, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(static_cast<IPin*>(filter->Input()), got[0]);
    // The creator, the enumerator and the returned pin hold one reference each.
    EXPECT_EQ(3u, RefCount(base)) << "a pin's reference is its filter's";
    got[0]->Release();
    // With a count of 1 the return code alone tells whether a pin was delivered, so the fetched
    // pointer may be null.
    ASSERT_EQ(S_OK, pins->Next(1, got, nullptr));
    EXPECT_EQ(static_cast<IPin*>(filter->Output()), got[0]);
    got[0]->Release();
    fetched = 99;
    EXPECT_EQ(S_FALSE, pins->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);

    EXPECT_EQ(S_OK, pins->Reset());
    fetched = 0;
    // Asking for 3 of 2 pins still delivers the two there are. S_FALSE therefore does not mean
    // that nothing needs releasing: got[0] and got[1] hold references.
    EXPECT_EQ(S_FALSE, pins->Next(3, got, &fetched));
    EXPECT_EQ(2u, fetched);
    got[0]->Release();
    got[1]->Release();
    // The enumerator already stands at its end, so E_INVALIDARG instead of S_FALSE shows that the
    // arguments are checked before the position.
    EXPECT_EQ(E_INVALIDARG, pins->Next(2, got, nullptr)) << "more than one pin needs a count";
    EXPECT_EQ(E_POINTER, pins->Next(1, nullptr, &fetched));

    EXPECT_EQ(S_OK, pins->Reset());
    EXPECT_EQ(S_OK, pins->Skip(1));
    IEnumPins* clone = nullptr;
    ASSERT_EQ(S_OK, pins->Clone(&clone));
    ASSERT_EQ(S_OK, clone->Next(1, got, nullptr));
    // The original had skipped the input pin, so the first pin of the clone is the output pin.
    EXPECT_EQ(static_cast<IPin*>(filter->Output()), got[0]) << "a clone keeps the position";
    got[0]->Release();
    EXPECT_EQ(S_FALSE, clone->Skip(1));
    // The clone has already run to its end, yet the original can still skip one pin: the two
    // positions are independent after Clone.
    EXPECT_EQ(S_OK, pins->Skip(1));
    EXPECT_EQ(S_FALSE, pins->Skip(1));
    EXPECT_EQ(S_OK, pins->Reset());
    EXPECT_EQ(S_FALSE, pins->Skip(3));
    clone->Release();

    // A changed set of pins puts every enumerator out of step until it is reset.
    EXPECT_EQ(S_OK, pins->Reset());
    // The enumerator was reset just before, so the errors that follow come from the change of pins
    // and not from its position.
    filter->ChangePins();
    fetched = 99;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Skip(1));
    // A non-null start again, to show that a failing Clone clears its result.
    clone = reinterpret_cast<IEnumPins*>(1);
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, pins->Clone(&clone));
    EXPECT_EQ(nullptr, clone);
    // Reset brings the enumerator back in step with the filter, so the same object works again and
    // need not be replaced.
    EXPECT_EQ(S_OK, pins->Reset());
    EXPECT_EQ(S_OK, pins->Next(1, got, nullptr));
    got[0]->Release();

    pins->Release();
    // Only the creator's reference is left, so the enumerators and every pin returned above have
    // given theirs back.
    EXPECT_EQ(1u, RefCount(base));
    base->Release();
}

// Counts, null fetched pointers and skips past the end, for both kinds of enumerator: a skip
// that finds fewer items than asked moves nothing.
TEST(Conformance, EnumeratorCallsTable) {
    CPassThrough* filter = CPassThrough::Create();
    CTestSource* source = CTestSource::Create(TestSourceConfig{});
    IEnumPins* pins = nullptr;
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(filter)->EnumPins(&pins));
    ASSERT_EQ(S_OK, source->OutputPin()->EnumMediaTypes(&types));

    struct Row {
        const char* call;
        // Zero means that Skip is not called at all, and skipResult is then ignored.
        int skipBefore;   // Skip from a reset enumerator first, its result in skipResult
        HRESULT skipResult;
        ULONG count;      // then Next(count), with or without a fetched pointer
        bool withFetched;
        HRESULT nextResult;
        // Also the number of items the loops below release, so it must be right even in rows
        // without a fetched pointer; too small a value would leak references or media types.
        ULONG fetched;
    };
    // Two pins; one media type.
    const Row pinRows[] = {
        {"Next(2) without fetched", 0, S_OK, 2, false, E_INVALIDARG, 0},
        {"Next(1) without fetched", 0, S_OK, 1, false, S_OK, 1},
        {"Next(0) without fetched", 0, S_OK, 0, false, S_OK, 0},
        {"Skip(3) of 2, then Next(2)", 3, S_FALSE, 2, true, S_OK, 2},
        {"Skip(2) of 2, then Next(1)", 2, S_OK, 1, true, S_FALSE, 0},
        {"Skip(1) of 2, then Next(2)", 1, S_OK, 2, true, S_FALSE, 1},
    };
    // With a single type, Skip(2) returns S_FALSE and stays at the start, so the following Next(1)
    // still delivers it; Skip(1) succeeds and leaves nothing for Next(1).
    const Row typeRows[] = {
        {"Next(2) without fetched", 0, S_OK, 2, false, E_INVALIDARG, 0},
        {"Next(1) without fetched", 0, S_OK, 1, false, S_OK, 1},
        {"Skip(2) of 1, then Next(1)", 2, S_FALSE, 1, true, S_OK, 1},
        {"Skip(1) of 1, then Next(1)", 1, S_OK, 1, true, S_FALSE, 0},
    };
    for (const Row& row : pinRows) {
        // Each row starts from the first item, whatever the row before it consumed.
        ASSERT_EQ(S_OK, pins->Reset());
        if (row.skipBefore) {
            EXPECT_EQ(row.skipResult, pins->Skip(row.skipBefore)) << "pins: " << row.call;
        }
        IPin* got[3] = {};
        ULONG fetched = 99;
        EXPECT_EQ(row.nextResult, pins->Next(row.count, got, row.withFetched ? &fetched : nullptr))
            << "pins: " << row.call;
        if (row.withFetched) {
            EXPECT_EQ(row.fetched, fetched) << "pins: " << row.call;
        }
        for (ULONG i = 0; i < row.fetched; ++i) {
            EXPECT_NE(nullptr, got[i]) << "pins: " << row.call;
            // EXPECT_NE does not end the test, so a missing pin must be kept away from the Release
            // call.
            if (got[i]) {
                got[i]->Release();
            }
        }
    }
    for (const Row& row : typeRows) {
        ASSERT_EQ(S_OK, types->Reset());
        if (row.skipBefore) {
            EXPECT_EQ(row.skipResult, types->Skip(row.skipBefore)) << "types: " << row.call;
        }
        AM_MEDIA_TYPE* got[3] = {};
        ULONG fetched = 99;
        EXPECT_EQ(row.nextResult, types->Next(row.count, got, row.withFetched ? &fetched : nullptr))
            << "types: " << row.call;
        if (row.withFetched) {
            EXPECT_EQ(row.fetched, fetched) << "types: " << row.call;
        }
        for (ULONG i = 0; i < row.fetched; ++i) {
            EXPECT_NE(nullptr, got[i]) << "types: " << row.call;
            // Each type is a separate allocation with its own format block, and the caller frees
            // both.
            DeleteMediaType(got[i]);
        }
    }
    types->Release();
    pins->Release();
    source->Release();
    static_cast<IBaseFilter*>(filter)->Release();
}

TEST(Conformance, FindPinAndPinInfo) {
    CPassThrough* filter = CPassThrough::Create();
    IBaseFilter* base = filter;
    IPin* in = nullptr;
    IPin* out = nullptr;
    ASSERT_EQ(S_OK, base->FindPin(L"XForm In", &in));
    ASSERT_EQ(S_OK, base->FindPin(L"XForm Out", &out));
    IPin* none = reinterpret_cast<IPin*>(1);
    // FindPin matches the pin's identifier, here the same text as its name, and accepts no other
    // label such as the "Input" of the setup data below.
    EXPECT_EQ(VFW_E_NOT_FOUND, base->FindPin(L"Input", &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, base->FindPin(L"XForm In", nullptr));

    struct Row {
        IPin* pin;
        const wchar_t* name;
        PIN_DIRECTION dir;
    } rows[] = {{in, L"XForm In", PINDIR_INPUT}, {out, L"XForm Out", PINDIR_OUTPUT}};
    for (const Row& row : rows) {
        PIN_INFO info = {};
        ASSERT_EQ(S_OK, row.pin->QueryPinInfo(&info));
        EXPECT_EQ(base, info.pFilter);
        EXPECT_EQ(row.dir, info.dir);
        EXPECT_STREQ(row.name, info.achName);
        // The creator, the two pins from FindPin and info.pFilter make 4. Without the Release that
        // follows, the second row would find 5.
        EXPECT_EQ(4u, RefCount(base)) << "QueryPinInfo adds a reference on the filter";
        info.pFilter->Release();
        PIN_DIRECTION dir;
        ASSERT_EQ(S_OK, row.pin->QueryDirection(&dir));
        EXPECT_EQ(row.dir, dir);
        LPWSTR id = nullptr;
        ASSERT_EQ(S_OK, row.pin->QueryId(&id));
        EXPECT_STREQ(row.name, id);
        // QueryId allocates the string with the COM task allocator, and the caller owns it.
        CoTaskMemFree(id);

        IPin* peer = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(VFW_E_NOT_CONNECTED, row.pin->ConnectedTo(&peer));
        EXPECT_EQ(nullptr, peer);
        AM_MEDIA_TYPE type;
        // The garbage fill makes the null pbFormat below meaningful: the call has to reset the
        // structure even when it fails, so that freeing it afterwards does no harm.
        memset(&type, 0xcc, sizeof(type));
        EXPECT_EQ(VFW_E_NOT_CONNECTED, row.pin->ConnectionMediaType(&type));
        EXPECT_EQ(nullptr, type.pbFormat);
        EXPECT_EQ(E_NOTIMPL, row.pin->QueryInternalConnections(nullptr, nullptr));
        EXPECT_EQ(E_POINTER, row.pin->QueryPinInfo(nullptr));
        EXPECT_EQ(E_POINTER, row.pin->QueryId(nullptr));
        EXPECT_EQ(E_POINTER, row.pin->ConnectedTo(nullptr));
    }

    // Interfaces of the pins.
    void* out2 = nullptr;
    EXPECT_EQ(S_OK, in->QueryInterface(IID_IMemInputPin, &out2));
    static_cast<IUnknown*>(out2)->Release();
    EXPECT_EQ(S_OK, in->QueryInterface(IID_IQualityControl, &out2));
    static_cast<IUnknown*>(out2)->Release();
    // Only the input pin receives samples, so IMemInputPin is refused on the output pin and the
    // pointer is cleared.
    EXPECT_EQ(E_NOINTERFACE, out->QueryInterface(IID_IMemInputPin, &out2));
    EXPECT_EQ(nullptr, out2);
    EXPECT_EQ(E_NOINTERFACE, in->QueryInterface(IID_IBaseFilter, &out2));
    EXPECT_EQ(S_OK, out->QueryInterface(IID_IPin, &out2));
    EXPECT_EQ(out, out2);
    static_cast<IUnknown*>(out2)->Release();

    // While the input is unconnected the output offers no type and refuses every one.
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(S_OK, out->EnumMediaTypes(&types));
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 99;
    EXPECT_EQ(S_FALSE, types->Next(1, &type, &fetched));
    EXPECT_EQ(0u, fetched);
    types->Release();

    in->Release();
    out->Release();
    // Both pins and the enumerator are released by now, and with them the references they held on
    // the filter.
    EXPECT_EQ(1u, RefCount(base));
    base->Release();
}

TEST(Conformance, FilterInfoStateAndClock) {
    CPassThrough* filter = CPassThrough::Create();
    IBaseFilter* base = filter;
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, base->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TestPassThrough, clsid);
    FILTER_INFO info;
    ASSERT_EQ(S_OK, base->QueryFilterInfo(&info));
    EXPECT_STREQ(L"", info.achName);
    // The filter has joined no graph, so the name is empty and there is no graph reference to
    // release.
    EXPECT_EQ(nullptr, info.pGraph);
    LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_NOTIMPL, base->QueryVendorInfo(&vendor));
    EXPECT_EQ(E_POINTER, base->GetState(0, nullptr));
    EXPECT_EQ(E_POINTER, base->EnumPins(nullptr));

    // Without connections the state machine moves without starting any streaming.
    FILTER_STATE state;
    // Covers running straight from stopped as well as through paused, and stopping a filter that
    // is already stopped. The lambdas capture nothing, so they convert to plain function pointers.
    const struct {
        HRESULT (*change)(IBaseFilter*);
        FILTER_STATE expected;
    } steps[] = {
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
        {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
        {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
    };
    ASSERT_EQ(S_OK, base->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    for (const auto& step : steps) {
        EXPECT_EQ(S_OK, step.change(base));
        ASSERT_EQ(S_OK, base->GetState(0, &state));
        EXPECT_EQ(step.expected, state);
    }
    EXPECT_EQ(0, filter->m_starts);
    EXPECT_EQ(0, filter->m_stops);

    // The clock is referenced while it is set and handed out with a reference.
    REFERENCE_TIME t = 0;
    EXPECT_EQ(VFW_E_NO_CLOCK, filter->StreamTime(&t));
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     reinterpret_cast<void**>(&clock)));
    // The clock's own count is taken as the base, so the test does not depend on how many
    // references a new system clock reports.
    const ULONG alone = RefCount(clock);
    EXPECT_EQ(S_OK, base->SetSyncSource(clock));
    EXPECT_EQ(alone + 1, RefCount(clock));
    IReferenceClock* got = nullptr;
    EXPECT_EQ(S_OK, base->GetSyncSource(&got));
    EXPECT_EQ(clock, got);
    // One reference is the filter's and one belongs to got, which the test must release.
    EXPECT_EQ(alone + 2, RefCount(clock));
    got->Release();
    EXPECT_EQ(S_OK, filter->StreamTime(&t));
    EXPECT_EQ(S_OK, base->SetSyncSource(nullptr));
    EXPECT_EQ(alone, RefCount(clock));
    EXPECT_EQ(S_OK, base->GetSyncSource(&got));
    // Having no clock is not an error: the call succeeds and overwrites the old pointer with null.
    EXPECT_EQ(nullptr, got);
    clock->Release();
    base->Release();
}

namespace {

const AMOVIESETUP_MEDIATYPE kSetupTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
// The pin structure wants writable strings, hence the casts. The second flag marks the output pin,
// and the 1 before kSetupTypes must match that array's length.
const AMOVIESETUP_PIN kSetupPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kSetupTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kSetupTypes},
};
// The 2 must match the length of kSetupPins. MERIT_DO_NOT_USE keeps the graph builder from
// choosing this filter on its own while it is registered.
const AMOVIESETUP_FILTER kSetupFilter = {&CLSID_TestPassThrough, L"Morvath test pass-through", MERIT_DO_NOT_USE, 2,
                                         kSetupPins};

class CRegisteredPassThrough : public CPassThrough {
public:
    // A new object starts without references, so the constructor adds the one that the test's
    // final Release gives back. Without it, releasing the setup interface would already destroy
    // the filter.
    CRegisteredPassThrough() : CPassThrough(nullptr) { NonDelegatingAddRef(); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &kSetupFilter; }
};

bool MapperHasFilter() {
    // The mapper keeps a filter of the legacy category under the category's instance key.
    wchar_t category[64], clsid[64];
    // A GUID in text form takes 38 characters with its braces, plus the terminator, so 64 is
    // enough.
    StringFromGUID2(CLSID_LegacyAmFilterCategory, category, 64);
    StringFromGUID2(CLSID_TestPassThrough, clsid, 64);
    const std::wstring path = std::wstring(L"CLSID\\") + category + L"\\Instance\\" + clsid;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

TEST(Conformance, MovieSetupRegistersOnlyWithSetupData) {
    CPassThrough* plain = CPassThrough::Create();
    IAMovieSetup* setup = nullptr;
    ASSERT_EQ(S_OK, plain->NonDelegatingQueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)));
    // Without setup data both calls succeed with S_FALSE and leave the registry untouched, as the
    // next check confirms.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());
    EXPECT_FALSE(MapperHasFilter());
    setup->Release();
    plain->Release();

    auto* registered = new CRegisteredPassThrough;
    ASSERT_EQ(S_OK, registered->NonDelegatingQueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)));
    EXPECT_EQ(S_OK, setup->Unregister()) << "never registered is not an error";
    EXPECT_EQ(S_OK, setup->Register());
    EXPECT_TRUE(MapperHasFilter());
    EXPECT_EQ(S_OK, setup->Register()) << "registering again replaces the entry";
    // One Unregister is enough after two Register calls, because the second replaced the entry
    // instead of adding another.
    EXPECT_EQ(S_OK, setup->Unregister());
    EXPECT_FALSE(MapperHasFilter());
    setup->Release();
    registered->Release();
}
