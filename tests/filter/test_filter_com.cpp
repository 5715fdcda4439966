// COM conformance of the filter object and its pins: the interfaces answered and refused,
// identity and reference counts, aggregation, pin and media type enumeration, the switch.
#include "filter/filter_fixture.h"

#include <cstring>

#include "counting_outer.h"
#include "cpu/cpu.h"

#include <vector>

namespace {

// Drives a filter created in-process through its COM interfaces and checks what it answers,
// refuses, counts and records. Tests build their own FilterHandle, which holds one reference, so
// counts start at 1 and interface pointers obtained along the way are released before the handle
// goes. DeinterlaceFilterProbe reads the filter's private fields where the interfaces do not show
// the effect of a call. Registering the environment during static initialization lets GoogleTest
// set up COM before the first test and close it after the last; GoogleTest owns the object and
// deletes it.
const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

struct NamedIid {
    const char* Name;
    const IID* Iid;
};

// Releases each answer at once, so the object's count is the same afterwards. Reading any
// interface through an IUnknown pointer works because all COM interfaces begin with its three
// methods.
void ExpectAnswers(IUnknown* object, const std::vector<NamedIid>& iids) {
    for (const NamedIid& iid : iids) {
        IUnknown* answer = nullptr;
        EXPECT_EQ(object->QueryInterface(*iid.Iid, reinterpret_cast<void**>(&answer)), S_OK) << iid.Name;
        if (answer != nullptr)
            answer->Release();
    }
}

void ExpectRefuses(IUnknown* object, const std::vector<NamedIid>& iids) {
    for (const NamedIid& iid : iids) {
        // A non-null start value tells a pointer that was cleared from one that was never written.
        // It is only compared, never followed.
        IUnknown* answer = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(object->QueryInterface(*iid.Iid, reinterpret_cast<void**>(&answer)), E_NOINTERFACE) << iid.Name;
        EXPECT_EQ(answer, nullptr) << iid.Name << ": out pointer not cleared";
    }
}

// The # operator turns the argument into text before it is expanded, so a failure message shows
// the identifier's own name.
#define IID_ENTRY(name) NamedIid{#name, &name}

TEST(FilterInterfaces, AnswersItsTenAndNothingElse) {
    FilterHandle filter;
    ExpectAnswers(filter.Base(), {IID_ENTRY(IID_IUnknown), IID_ENTRY(IID_IBaseFilter), IID_ENTRY(IID_IMediaFilter),
                                  IID_ENTRY(IID_IPersist), IID_ENTRY(IID_IAMovieSetup),
                                  IID_ENTRY(IID_IDeinterlaceControl), IID_ENTRY(IID_IDeinterlaceControl2),
                                  IID_ENTRY(IID_IDeinterlaceControl3), IID_ENTRY(IID_IPersistStream), IID_ENTRY(IID_ISpecifyPropertyPages)});
    // The pin interfaces and IMediaSeeking are refused here although the filter's pins answer
    // them: a caller has to ask the pin, not the filter.
    ExpectRefuses(filter.Base(), {IID_ENTRY(IID_IPin), IID_ENTRY(IID_IMemInputPin), IID_ENTRY(IID_IMediaSeeking),
                                  IID_ENTRY(IID_IMediaPosition), IID_ENTRY(IID_IQualityControl),
                                  IID_ENTRY(IID_IReferenceClock),
                                  IID_ENTRY(IID_IAMFilterMiscFlags), IID_ENTRY(IID_ISurfacePitch),
                                  IID_ENTRY(IID_IClassFactory), IID_ENTRY(IID_IDispatch)});
}

TEST(FilterInterfaces, NullOutPointerIsEPointerForEveryIdentifier) {
    FilterHandle filter;
    // IID_IPin is one the filter does not support, so its E_POINTER shows that the null check wins
    // over E_NOINTERFACE.
    for (const IID* iid : {&IID_IDeinterlaceControl, &IID_IBaseFilter, &IID_IUnknown, &IID_IPin})
        EXPECT_EQ(filter.Base()->QueryInterface(*iid, nullptr), E_POINTER);
    // Asks the inner object directly as well, the entry an aggregating outer object would use.
    EXPECT_EQ(filter.Inner()->NonDelegatingQueryInterface(IID_IDeinterlaceControl, nullptr), E_POINTER);
}

TEST(FilterInterfaces, EachQueryAddsOneReferenceAndIdentityHolds) {
    FilterHandle filter;
    // COM identity is the pointer returned for IID_IUnknown, so the later queries for it,
    // whichever interface they start from, must give exactly this address.
    IUnknown* identity = AsUnknown(filter.Inner());
    EXPECT_EQ(RefCount(identity), 1u);

    IDeinterlaceControl* control = nullptr;
    ASSERT_EQ(identity->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(RefCount(identity), 2u);

    // Symmetry: from the control interface back to the filter's interfaces and its identity.
    IBaseFilter* base = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), S_OK);
    EXPECT_EQ(RefCount(identity), 3u);
    EXPECT_EQ(base, filter.Base());
    IUnknown* fromControl = nullptr;
    IUnknown* fromBase = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromControl)), S_OK);
    ASSERT_EQ(base->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromBase)), S_OK);
    EXPECT_EQ(fromControl, identity);
    EXPECT_EQ(fromBase, identity);
    // One reference from the handle plus control, base, fromControl and fromBase makes five; the
    // query for again below raises it to six.
    EXPECT_EQ(RefCount(identity), 5u);
    IDeinterlaceControl* again = nullptr;
    ASSERT_EQ(base->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, control);

    // Release returns the count that remains, so the results run from 5 down to the 1 that the
    // handle still holds.
    EXPECT_EQ(again->Release(), 5u);
    EXPECT_EQ(fromBase->Release(), 4u);
    EXPECT_EQ(fromControl->Release(), 3u);
    EXPECT_EQ(base->Release(), 2u);
    EXPECT_EQ(control->Release(), 1u);
}

TEST(FilterInterfaces, ReleasingTheLastReferenceDestroysFilterAndPins) {
    // The counter covers the whole process, so the test compares with a starting value instead of
    // zero. The inner block ends the handle's life before the second reading.
    const LONG before = CUnknown::ObjectsActive();
    {
        FilterHandle filter;
        EXPECT_EQ(CUnknown::ObjectsActive(), before + 3);  // the filter and its two pins
    }
    EXPECT_EQ(CUnknown::ObjectsActive(), before);
}

TEST(FilterInterfaces, GetClassIdNamesTheFilterClass) {
    FilterHandle filter;
    // Starts from the null identifier, so a call that succeeded without filling it in would fail
    // the comparison.
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter.Base()->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_DeinterlaceFilter));
}

TEST(FilterInterfaces, NoSetupDataSoMovieSetupRegistersNothing) {
    FilterHandle filter;
    EXPECT_EQ(filter->GetSetupData(), nullptr);
    IAMovieSetup* setup = nullptr;
    ASSERT_EQ(filter.Base()->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&setup)), S_OK);
    // S_FALSE is still a success code: with no setup data there is nothing to register, and the
    // caller sees no error.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    setup->Release();
}

TEST(FilterAggregation, ControlInterfaceCountsOnTheOuterObject) {
    // Declared before the filter so that it is destroyed after it; the filter's interfaces forward
    // their counting to this object.
    CountingOuter outer;
    FilterHandle filter(&outer);
    ASSERT_NE(filter.Inner(), nullptr);

    IDeinterlaceControl* control = nullptr;
    ASSERT_EQ(filter.Inner()->NonDelegatingQueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control)),
              S_OK);
    EXPECT_EQ(outer.m_count, 2u) << "the reference handed out belongs to the outer object";
    // AddRef returns the new count, so subtracting one gives the count before the call, and the
    // release after it restores that. The result 1 is the handle's own reference, which never
    // shows in the outer count.
    const LONG innerCount = filter.Inner()->NonDelegatingAddRef() - 1;
    filter.Inner()->NonDelegatingRelease();
    EXPECT_EQ(innerCount, 1);

    EXPECT_EQ(control->AddRef(), 3u);
    EXPECT_EQ(outer.m_count, 3u);
    EXPECT_EQ(control->Release(), 2u);
    EXPECT_EQ(outer.m_count, 2u);

    // QueryInterface through an inner interface goes to the outer object, which answers IUnknown
    // with itself and knows nothing of IBaseFilter.
    IUnknown* identity = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IBaseFilter* base = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&base)), E_NOINTERFACE);
    // Only IUnknown's methods go to the outer object; the interface's own methods still act on the
    // filter, as the stored switch shows.
    EXPECT_EQ(control->SetDeinterlaceEnabled(0), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Deinterlace(*filter), 0);

    // Given back while the filter still exists: the handle's destructor releases the inner object
    // whatever the outer count says.
    control->Release();
    EXPECT_EQ(outer.m_count, 1u);
}

TEST(FilterCreation, NewFilterHasDeinterlacingOnAndTheStartingGeometry) {
    FilterHandle filter;
    EXPECT_EQ(DeinterlaceFilterProbe::Deinterlace(*filter), 1);
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*filter), 720);
    EXPECT_EQ(DeinterlaceFilterProbe::Height(*filter), 480);
    EXPECT_EQ(DeinterlaceFilterProbe::Format(*filter), "");
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*filter));
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsSurfacePitch(*filter));
    EXPECT_EQ(DeinterlaceFilterProbe::Routine(*filter), nullptr);
}

TEST(FilterCreation, StopStreamingWithNothingHeldChangesNothing) {
    FilterHandle filter;
    EXPECT_EQ(filter->StopStreaming(), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Routine(*filter), nullptr);
    // 1440 is two bytes for each of the 720 starting pixels, so a stop without a start leaves the
    // starting pitch in place.
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*filter), 1440);
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*filter));
}

TEST(FilterCreation, CreateInstanceLeavesTheResultCodeAloneOnSuccess) {
    // An arbitrary value that no success path would write by chance, so finding it again proves
    // the result was not touched.
    HRESULT hr = 0x12345678;
    CUnknown* object = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, 0x12345678);
    // The object is created with a count of zero. Taking one reference and releasing it brings the
    // count back to zero, which destroys the filter; a caller that took none would leak it.
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
}

// Pins: two, in order, with their names, ids and directions; each pin's references are the
// filter's.
TEST(FilterPins, EnumeratesInputThenOutputWithNamesIdsAndDirections) {
    FilterHandle filter;
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter.Base()->EnumPins(&pins), S_OK);
    IPin* found[3] = {};
    ULONG fetched = 0;
    // Asks for one pin more than there are: a short answer is S_FALSE, with the number delivered
    // in fetched.
    EXPECT_EQ(pins->Next(3, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    const wchar_t* names[2] = {L"XForm In", L"XForm Out"};
    const PIN_DIRECTION directions[2] = {PINDIR_INPUT, PINDIR_OUTPUT};
    for (int i = 0; i < 2; ++i) {
        PIN_INFO info;
        ASSERT_EQ(found[i]->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, names[i]);
        EXPECT_EQ(info.dir, directions[i]);
        EXPECT_EQ(info.pFilter, filter.Base());
        // QueryPinInfo adds a reference to the filter it names, and the caller has to release it
        // or the filter outlives the test.
        info.pFilter->Release();
        PIN_DIRECTION direction;
        EXPECT_EQ(found[i]->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, directions[i]);
        LPWSTR id = nullptr;
        ASSERT_EQ(found[i]->QueryId(&id), S_OK);
        IPin* byId = nullptr;
        // The id must lead back to the same pin. FindPin adds a reference of its own, released
        // separately from the one that Next gave.
        EXPECT_EQ(filter.Base()->FindPin(id, &byId), S_OK);
        EXPECT_EQ(byId, found[i]);
        if (byId != nullptr)
            byId->Release();
        // QueryId allocates the string with the COM task allocator, so the caller must free it
        // with the matching function.
        CoTaskMemFree(id);
        found[i]->Release();
    }
    EXPECT_EQ(pins->Reset(), S_OK);
    // Skipping both pins is a full success and leaves the enumerator at its end, so one more step
    // can only give S_FALSE.
    EXPECT_EQ(pins->Skip(2), S_OK);
    EXPECT_EQ(pins->Skip(1), S_FALSE);
    pins->Release();

    IPin* none = reinterpret_cast<IPin*>(0x1);
    EXPECT_EQ(filter.Base()->FindPin(L"Nothing", &none), VFW_E_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST(FilterPins, PinReferencesCountOnTheFilter) {
    FilterHandle filter;
    IUnknown* identity = AsUnknown(filter.Inner());
    // Pin hands out a borrowed pointer without adding a reference, which is why the count after
    // AddRef is 2 and not 3.
    IPin* input = filter.Pin(0);
    input->AddRef();
    EXPECT_EQ(RefCount(identity), 2u);
    input->Release();
    EXPECT_EQ(RefCount(identity), 1u);
}

TEST(FilterPins, InterfacesOfEachPin) {
    FilterHandle filter;
    ExpectAnswers(filter.Pin(0), {IID_ENTRY(IID_IUnknown), IID_ENTRY(IID_IPin), IID_ENTRY(IID_IMemInputPin)});
    ExpectRefuses(filter.Pin(0), {IID_ENTRY(IID_IBaseFilter), IID_ENTRY(IID_IDeinterlaceControl),
                                  IID_ENTRY(IID_IMediaSeeking), IID_ENTRY(IID_ISurfacePitch)});
    ExpectAnswers(filter.Pin(1), {IID_ENTRY(IID_IUnknown), IID_ENTRY(IID_IPin), IID_ENTRY(IID_IMediaSeeking),
                                  IID_ENTRY(IID_IMediaPosition)});
    ExpectRefuses(filter.Pin(1), {IID_ENTRY(IID_IMemInputPin), IID_ENTRY(IID_IBaseFilter),
                                  IID_ENTRY(IID_IDeinterlaceControl), IID_ENTRY(IID_ISurfacePitch)});
    // The seeking interfaces belong to the pin: they lead back to it and count on its filter.
    for (const IID* iid : {&IID_IMediaSeeking, &IID_IMediaPosition}) {
        IUnknown* seeking = nullptr;
        ASSERT_EQ(filter.Pin(1)->QueryInterface(*iid, reinterpret_cast<void**>(&seeking)), S_OK);
        IPin* back = nullptr;
        ASSERT_EQ(seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, filter.Pin(1));
        // Read after the queries because seeking and back already hold references on the filter;
        // only the change made by AddRef counts.
        const ULONG before = RefCount(filter.Base());
        seeking->AddRef();
        EXPECT_EQ(RefCount(filter.Base()), before + 1);
        seeking->Release();
        back->Release();
        seeking->Release();
    }
}

TEST(FilterMediaTypes, NoOutputTypeBeforeTheInputIsConnected) {
    FilterHandle filter;
    CMediaType type;
    EXPECT_EQ(filter->GetMediaType(0, &type), E_UNEXPECTED);
    EXPECT_EQ(type.majortype, GUID_NULL) << "the type is left untouched";
    // Both pins hand out an enumerator before any connection, but an empty one. Starting fetched
    // at 7 shows that the zero is really written.
    for (int pin = 0; pin < 2; ++pin) {
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(filter.Pin(pin)->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* first = nullptr;
        ULONG fetched = 7;
        EXPECT_EQ(types->Next(1, &first, &fetched), S_FALSE) << "pin " << pin;
        EXPECT_EQ(fetched, 0u);
        types->Release();
    }
}

TEST(FilterMediaTypes, DecideBufferSizeBeforeTheInputIsConnected) {
    FilterHandle filter;
    // Recognizable values, so that a refusal that had already changed the request would show up in
    // the count or the size.
    ALLOCATOR_PROPERTIES properties = {4, 100, 8, 2};
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               reinterpret_cast<void**>(&allocator)),
              S_OK);
    EXPECT_EQ(filter->DecideBufferSize(allocator, &properties), E_UNEXPECTED);
    EXPECT_EQ(properties.cBuffers, 4);
    EXPECT_EQ(properties.cbBuffer, 100);
    allocator->Release();
}

TEST(FilterMediaTypes, CheckTransformRefusesEverythingWhileTheInputIsUnconnected) {
    FilterHandle filter;
    // The types on both sides are the same, so the refusal comes from the missing connection and
    // not from a mismatch.
    EXPECT_EQ(filter->CheckTransform(Addr(VideoType("YUY2", 720, 480)), Addr(VideoType("YUY2", 720, 480))), E_UNEXPECTED);
}

// The switch: zero is off, anything else on; off accepts "YUY2" only.
TEST(DeinterlaceSwitch, OffAcceptsOnlyYuy2AndAnyNonZeroValueIsOn) {
    FilterHandle filter;
    IDeinterlaceControl* control = nullptr;
    ASSERT_EQ(filter.Base()->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control)), S_OK);
    const char* planar[] = {"UYVY", "YV12", "YVU9", "Y41P"};

    // Records a type first, so the refusals below have something to overwrite: after four attempts
    // at 320 by 240 the format must still be YV12.
    EXPECT_EQ(AcceptInputType(*filter, Addr(VideoType("YV12", 720, 480))), S_OK) << "on when created";
    EXPECT_EQ(control->SetDeinterlaceEnabled(0), S_OK);
    for (const char* format : planar)
        EXPECT_EQ(AcceptInputType(*filter, Addr(VideoType(format, 320, 240))), E_INVALIDARG) << format;
    EXPECT_EQ(DeinterlaceFilterProbe::Format(*filter), "YV12") << "a refusal records nothing";
    EXPECT_EQ(filter->CheckInputType(Addr(VideoType("YUY2", 320, 240))), S_OK);

    EXPECT_EQ(control->SetDeinterlaceEnabled(2), S_OK);
    // The raw value is kept, and code that reads the field must test for non-zero rather than
    // compare with 1.
    EXPECT_EQ(DeinterlaceFilterProbe::Deinterlace(*filter), 2) << "stored unchanged";
    for (const char* format : planar)
        EXPECT_EQ(filter->CheckInputType(Addr(VideoType(format, 320, 240))), S_OK) << format;
    control->Release();
}

// The second control interface reads the switch back and tells what the filter is connected
// to; before any start it names no routines.
TEST(DeinterlaceSwitch, TheSecondInterfaceReadsTheSwitchAndTheStatus) {
    FilterHandle filter;
    IDeinterlaceControl2* control = nullptr;
    ASSERT_EQ(filter.Base()->QueryInterface(IID_IDeinterlaceControl2, reinterpret_cast<void**>(&control)), S_OK);
    LONG enabled = -1;
    EXPECT_EQ(control->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(control->SetDeinterlaceEnabled(7), S_OK);
    EXPECT_EQ(control->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1) << "any non-zero value reads as on";
    EXPECT_EQ(control->SetDeinterlaceEnabled(0), S_OK);
    EXPECT_EQ(control->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(control->GetDeinterlaceEnabled(nullptr), E_POINTER);

    DeinterlaceStatus status = {};
    EXPECT_EQ(control->GetDeinterlaceStatus(nullptr), E_POINTER);
    // The caller states its structure size before the call. One byte less than the first version
    // is refused, since not even the oldest fields would fit.
    status.cbSize = DEINTERLACE_STATUS_V1_SIZE - 1;
    EXPECT_EQ(control->GetDeinterlaceStatus(&status), E_INVALIDARG);
    status.cbSize = sizeof status;
    ASSERT_EQ(control->GetDeinterlaceStatus(&status), S_OK);
    EXPECT_EQ(status.InputFourCC, 0u);
    EXPECT_EQ(status.OutputFourCC, 0u);
    // The processor's level is known without a run, while the fields that describe a run stay at
    // -1 until there is one. Zero could not serve as that mark, because it is itself a level.
    EXPECT_EQ(status.CpuLevel, QueryCpuLevel());
    EXPECT_EQ(status.RunCpuLevel, -1);
    EXPECT_EQ(status.RoutineFamily[0], L'\0');
    EXPECT_EQ(status.RunFieldOrder, -1);
    EXPECT_EQ(status.RunFirstField, -1);
    EXPECT_EQ(status.RunOutputRate, -1);
    control->Release();
}

// A caller built against the first, shorter status gets exactly the bytes it asked for; the
// fields appended since are left alone, and a larger cbSize is answered with the filter's own.
TEST(DeinterlaceSwitch, TheStatusFillsOnlyWhatTheCallersSizeHolds) {
    FilterHandle filter;
    // The bytes after the structure let the test see a write past its end without touching foreign
    // memory.
    struct {
        DeinterlaceStatus Status;
        BYTE After[8];
    } probe;
    // Covers the first version, a size ending 4 bytes beyond it, the full structure and a caller
    // larger than the filter's structure.
    for (DWORD size : {DWORD(DEINTERLACE_STATUS_V1_SIZE), DWORD(DEINTERLACE_STATUS_V1_SIZE + 4),
                       DWORD(sizeof(DeinterlaceStatus)), DWORD(sizeof probe)}) {
        std::memset(&probe, 0xCD, sizeof probe);
        probe.Status.cbSize = size;
        ASSERT_EQ(filter->GetDeinterlaceStatus(&probe.Status), S_OK) << size;
        // The expected count is the smaller of the two sizes, and the filter reports it back in
        // cbSize, so a caller with a larger structure learns how much was filled.
        const DWORD filled = size < sizeof(DeinterlaceStatus) ? size : DWORD(sizeof(DeinterlaceStatus));
        EXPECT_EQ(probe.Status.cbSize, filled);
        // Memory filled with 0xCD does not read as -1, so this value proves that the filter wrote
        // the field even at the smallest size.
        EXPECT_EQ(probe.Status.RunMode, -1) << "the last field of the first structure is filled";
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&probe);
        for (size_t i = filled; i < sizeof probe; ++i)
            ASSERT_EQ(bytes[i], 0xCD) << "byte " << i << " written for a cbSize of " << size;
    }
}

// The third control interface: one object with the other two, the field order's values and
// refusals through its own table.
TEST(FieldOrder, TheThirdInterfaceSetsAndReadsTheFieldOrder) {
    FilterHandle filter;
    IDeinterlaceControl3* control = nullptr;
    ASSERT_EQ(filter.Base()->QueryInterface(IID_IDeinterlaceControl3, reinterpret_cast<void**>(&control)), S_OK);
    IDeinterlaceControl2* second = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IDeinterlaceControl2, reinterpret_cast<void**>(&second)), S_OK);
    // Both identities are fetched from different interfaces, since only the IUnknown pointers may
    // be compared to tell whether two interfaces belong to one object.
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b) << "one identity";
    a->Release();
    b->Release();
    second->Release();

    LONG order = -1;
    ASSERT_EQ(control->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, DEINTERLACE_FIELD_ORDER_AUTO);
    for (LONG value : {DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, DEINTERLACE_FIELD_ORDER_TOP_FIRST,
                       DEINTERLACE_FIELD_ORDER_AUTO}) {
        EXPECT_EQ(control->SetFieldOrder(value), S_OK);
        ASSERT_EQ(control->GetFieldOrder(&order), S_OK);
        EXPECT_EQ(order, value);
    }
    // The loop ended on the default, so another value is set first; otherwise a refusal that reset
    // the order to automatic would go unnoticed.
    ASSERT_EQ(control->SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST), S_OK);
    for (LONG refused : {-1L, 3L, 0x7FFFFFFFL})
        EXPECT_EQ(control->SetFieldOrder(refused), E_INVALIDARG) << refused;
    ASSERT_EQ(control->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(order, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST) << "a refusal changes nothing";
    EXPECT_EQ(control->GetFieldOrder(nullptr), E_POINTER);
    EXPECT_EQ(control->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    LONG mode = -1;
    EXPECT_EQ(control->GetDeinterlaceMode(&mode), S_OK);
    EXPECT_EQ(mode, DEINTERLACE_MODE_MOTION);
    // The remaining 1 is the handle's reference, which confirms that the releases above balanced
    // the queries.
    EXPECT_EQ(control->Release(), 1u);
}

}  // namespace
