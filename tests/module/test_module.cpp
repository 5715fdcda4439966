// Morvath.ax as a client meets it: loaded with LoadLibrary (the class object and the module's
// counts) or through COM after registration (the registry, the filter mapper, a real graph).
#include <gtest/gtest.h>

#include <streams.h>

#include <cstring>
#include <string>
#include <vector>

#include "counting_outer.h"
#include "cpu/cpu.h"
#include "graph/expected_frames.h"
#include "morvath.h"
#include "test_graph.h"
#include "test_sink.h"
#include "test_source.h"

namespace {

// The macro has to expand to a wide string literal, since it initialises a wchar_t array that goes
// straight to LoadLibraryW.
const wchar_t kModulePath[] = MORVATH_AX_PATH;  // the built module, as a Windows path
// The tests expect this one name in the version strings, the default value of the class key and
// the mapper's friendly name, so a rename has to reach all of them.
const wchar_t kFilterName[] = L"Kestrane YUY2 DeInterlace";
// {00000000-1111-2222-3333-444444444444}: no template names it.
const CLSID kUnknownClass = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// GoogleTest runs SetUp before the first test and TearDown after the last, so every test's main
// thread is already in the multithreaded apartment when it calls CoCreateInstance.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override {
        // S_FALSE (COM was already initialised on this thread) also needs a matching
        // CoUninitialize, so the check is for success rather than for S_OK.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }

private:
    // Starts as a failure, so that a TearDown without a SetUp does not uninitialise COM.
    HRESULT m_hr = E_FAIL;
};
::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using ModuleFn = HRESULT(WINAPI*)();

// The module loaded by path, as a host that does not go through COM loads it.
class ModuleFixture : public ::testing::Test {
protected:
    // Each test takes its own reference on the module and resolves the exports again. A fatal
    // failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        m_module = LoadLibraryW(kModulePath);
        ASSERT_NE(m_module, nullptr) << "cannot load Morvath.ax: error " << GetLastError();
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function pointer types.
        m_getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
        m_canUnloadNow = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        m_register = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllRegisterServer")));
        m_unregister = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(m_module, "DllUnregisterServer")));
        ASSERT_TRUE(m_getClassObject && m_canUnloadNow && m_register && m_unregister);
    }
    void TearDown() override {
        // Null when LoadLibraryW failed, since TearDown runs in that case too.
        if (m_module)
            FreeLibrary(m_module);
    }

    // Hands the caller one reference to release. A failed call is recorded without stopping the
    // test, so callers check the result for null before using it.
    IClassFactory* ClassObject() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(m_getClassObject(CLSID_DeinterlaceFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        return factory;
    }

    HMODULE m_module = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    ModuleFn m_canUnloadNow = nullptr, m_register = nullptr, m_unregister = nullptr;
};

// On 32-bit Windows a __stdcall function is decorated with the size of its arguments:
// DllGetClassObject takes three 4-byte pointers, which gives @12. COM and regsvr32 look the plain
// names up, so the decorated forms must not stand in for them.
TEST_F(ModuleFixture, ExportsTheFourEntryPointsUndecorated) {
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
        EXPECT_NE(GetProcAddress(m_module, name), nullptr) << name;
    for (const char* name : {"_DllGetClassObject@12", "DllGetClassObject@12", "DllEntryPoint"})
        EXPECT_EQ(GetProcAddress(m_module, name), nullptr) << name;
}

// A file's version resource: its fixed part and its English strings.
struct VersionResource {
    bool Present = false;
    VS_FIXEDFILEINFO Fixed{};
    // The raw resource block. VerQueryValueW returns pointers into it, so Text works only while
    // this vector is filled.
    std::vector<uint8_t> Info;
    // The key 040904B0 is language 0409 (US English) and code page 04B0, which is 1200, Unicode. A
    // missing string comes back as "(none)", so a comparison with a real name fails with a
    // readable value instead of reading through null.
    std::wstring Text(const wchar_t* name) const {
        WCHAR* text = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        return VerQueryValueW(Info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text != nullptr
                   ? std::wstring(text)
                   : std::wstring(L"(none)");
    }
};

// Present stays false unless the size, the block and its root entry were all read, so callers test
// it before they trust Fixed.
VersionResource ReadVersionResource(const std::wstring& path) {
    VersionResource r;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return r;
    r.Info.resize(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query "\\" names the root block, which holds the VS_FIXEDFILEINFO.
    if (!GetFileVersionInfoW(path.c_str(), 0, size, r.Info.data()) ||
        !VerQueryValueW(r.Info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr)
        return r;
    // Copied out of the block, so Fixed does not depend on where Info keeps its bytes.
    r.Fixed = *fixed;
    r.Present = true;
    return r;
}

TEST_F(ModuleFixture, VersionResourceNamesTheFilter) {
    // The path comes from the loaded module's handle, so the resource examined is that of the file
    // really in use.
    const std::wstring path = [&] {
        WCHAR p[MAX_PATH] = {};
        GetModuleFileNameW(m_module, p, MAX_PATH);
        return std::wstring(p);
    }();
    const VersionResource module = ReadVersionResource(path);
    ASSERT_TRUE(module.Present) << "no version resource";
    EXPECT_EQ(module.Fixed.dwSignature, 0xFEEF04BDu);
    // The two halves hold four 16-bit version parts; the OR is zero only if all four are.
    EXPECT_NE(module.Fixed.dwFileVersionMS | module.Fixed.dwFileVersionLS, 0u);
    EXPECT_EQ(module.Fixed.dwFileType, DWORD(VFT_DLL));
    EXPECT_EQ(module.Text(L"FileDescription"), kFilterName);
    EXPECT_EQ(module.Text(L"ProductName"), kFilterName);

    // The program beside it carries the same version, as a program of the same product.
    const std::wstring program = path.substr(0, path.find_last_of(L"\\/") + 1) + L"morvath.exe";
    // The directory part keeps its trailing separator, so C:\bin\Morvath.ax leads to
    // C:\bin\morvath.exe.
    const VersionResource tool = ReadVersionResource(program);
    ASSERT_TRUE(tool.Present) << "morvath.exe has no version resource";
    EXPECT_EQ(tool.Fixed.dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(tool.Fixed.dwFileVersionMS, module.Fixed.dwFileVersionMS);
    EXPECT_EQ(tool.Fixed.dwFileVersionLS, module.Fixed.dwFileVersionLS);
    EXPECT_EQ(tool.Text(L"ProductName"), kFilterName);
    EXPECT_EQ(tool.Text(L"FileVersion"), module.Text(L"FileVersion"));
    EXPECT_EQ(tool.Text(L"OriginalFilename"), L"morvath.exe");
}

// The row with both an unknown class and IID_IPersist fixes the order of the checks: E_NOINTERFACE
// can only win over CLASS_E_CLASSNOTAVAILABLE if the interface is tested first.
TEST_F(ModuleFixture, GetClassObjectTestsTheInterfaceBeforeTheClass) {
    struct Case {
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_DeinterlaceFilter, &IID_IClassFactory, S_OK},
        {&CLSID_DeinterlaceFilter, &IID_IUnknown, S_OK},
        {&CLSID_DeinterlacePropertyPage, &IID_IClassFactory, S_OK},
        {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_DeinterlaceFilter, &IID_IPersist, E_NOINTERFACE},
        {&kUnknownClass, &IID_IPersist, E_NOINTERFACE},
        {&CLSID_DeinterlaceFilter, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // A non-null marker, so the check for null below proves that a failed call cleared the
        // pointer rather than left it alone.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_getClassObject(*c.clsid, *c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Both interfaces that succeed in the table begin with IUnknown, so the cast holds for
            // either.
            static_cast<IUnknown*>(object)->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    EXPECT_EQ(m_getClassObject(CLSID_DeinterlaceFilter, IID_IClassFactory, nullptr), E_POINTER);
    // With every class object released again, neither the good nor the refused requests may have
    // left a count behind.
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleFixture, ClassObjectAnswersOnlyItsOwnInterfaces) {
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // COM identity: asking for IUnknown has to give the same pointer each time, here the class
    // object's own.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
    unknown->Release();
    IClassFactory* again = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    again->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IPersist, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The count starts at one and each successful query was paired with a release, so the last
    // release reaches zero. A refused query that had added a reference would show here.
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ModuleFixture, CreateInstanceGivesTheFilterWithOneReference) {
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_DeinterlaceFilter));
    IDeinterlaceControl* control = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control)), S_OK);
    // The filter and its control interface share one count: one from CreateInstance, two after the
    // query, one again after this release.
    EXPECT_EQ(control->Release(), 1u);
    EXPECT_EQ(filter->Release(), 0u);

    // A refused interface leaves no object behind.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    factory->Release();
    // The class object is gone by now, so S_OK also proves that the object made for the refused
    // request was destroyed.
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// An outer object may only ask for IUnknown at creation, because it needs the inner object's own,
// non-delegating unknown to control its lifetime. The three other interfaces are refused even
// though the filter has two of them.
TEST_F(ModuleFixture, AggregationHandsOutOnlyTheInnerUnknown) {
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    CountingOuter outer;
    for (const IID* iid : {&IID_IBaseFilter, &IID_IDeinterlaceControl, &IID_IClassFactory}) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(&outer, *iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the class object is still alive
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    // The class object is not needed once the filter exists; from here the filter alone keeps the
    // module's count up.
    factory->Release();

    // The inner unknown answers for the filter; its interfaces count on the outer object.
    IDeinterlaceControl* control = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control)), S_OK);
    // Read after the query, which already put one reference on the outer object, so the next check
    // sees the AddRef alone.
    const ULONG outerBefore = outer.m_count;
    control->AddRef();
    EXPECT_EQ(outer.m_count, outerBefore + 1);
    control->Release();
    // The first release undoes the AddRef and this one the reference from the query, which brings
    // the outer object back to one.
    control->Release();
    EXPECT_EQ(outer.m_count, 1u);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the filter is alive
    // The inner unknown keeps a count of its own that does not reach the outer object, so this
    // release destroys the filter. It has to come before the end of the test, because the outer
    // object lives on the stack.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// Live objects and server locks both keep the module in memory. The test drops them one at a time
// to show that either is enough.
TEST_F(ModuleFixture, CanUnloadNowCountsObjectsAndServerLocks) {
    EXPECT_EQ(m_canUnloadNow(), S_OK);
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // filter alive, lock held
    filter->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);  // the unmatched lock alone

    factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    // Undoes the lock taken through the first class object: locks belong to the module, not to the
    // class object they were made on.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // An unlock with no lock held does not go below zero: the next lock still counts.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // Brings the count from 0 to 1. Had the extra unlock taken it to -1, this lock would give 0
    // and the check for S_FALSE below would see S_OK.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE);
    factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    // Gives back the last lock, which belongs to the module and would otherwise outlive this test
    // if anything else kept the module loaded.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

TEST_F(ModuleFixture, CanUnloadNowIsFalseWhileAnyObjectLives) {
    // Each object alone, with no server lock and no class object left, keeps the module.
    ASSERT_EQ(m_canUnloadNow(), S_OK);
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // Zero shows that the class object is really gone, so the filter is the only thing left to
    // hold the module.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a live filter";

    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    // The pin and the enumerator are taken while the filter is still held, then outlive that
    // reference. Releasing them one by one shows that each is enough to keep the module.
    IPin* pin = FindPinByDirection(filter, PINDIR_OUTPUT);
    ASSERT_NE(pin, nullptr);
    filter->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a pin and a pin enumerator of a released filter";
    pin->Release();
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a pin enumerator of a released filter";
    pins->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK) << "after the last release";

    factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a server lock";
    factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The unlock has gone through, so only the class object it was called on is left to count.
    EXPECT_EQ(m_canUnloadNow(), S_FALSE) << "a live class object";
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK) << "after the unlock and the last release";
}

// Shared by all worker threads. The factory pointer is only read, and failures changes only
// through InterlockedIncrement.
struct CountingWork {
    IClassFactory* factory;
    LONG failures;
};

// Thread body that makes and drops 50 filters, each inside a lock and unlock pair, so the object
// count and the lock count are both contended. It calls the class object directly instead of
// CoCreateInstance and so does not initialise COM. Failures are counted here and checked on the
// main thread.
DWORD WINAPI CreateAndReleaseFilters(void* p) {
    CountingWork* w = static_cast<CountingWork*>(p);
    for (int i = 0; i < 50; ++i) {
        IBaseFilter* filter = nullptr;
        w->factory->LockServer(TRUE);
        if (FAILED(w->factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
            InterlockedIncrement(&w->failures);
        else
            filter->Release();
        // Runs after a failed creation too, so locks stay balanced and a failure shows only in the
        // failures field.
        w->factory->LockServer(FALSE);
    }
    return 0;
}

// Four threads of 50 rounds make 200 creations and 200 lock pairs. A single lost update would
// leave a count off zero and change the final answer.
TEST_F(ModuleFixture, ObjectsMadeOnOtherThreadsAreCounted) {
    // The counts are interlocked: many threads creating and releasing leave them at zero.
    IClassFactory* factory = ClassObject();
    ASSERT_NE(factory, nullptr);
    CountingWork work = {factory, 0};
    HANDLE threads[4];
    for (HANDLE& t : threads)
        t = CreateThread(nullptr, 0, CreateAndReleaseFilters, &work, 0, nullptr);
    // The threads use work and the class object, so both have to stay until all of them have
    // ended.
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(work.failures, 0);
    factory->Release();
    EXPECT_EQ(m_canUnloadNow(), S_OK);
}

// ---- The class object's creation rules, with templates whose creation functions misbehave.

int g_liveFakes = 0;

// Counts its live instances, so a test can see whether the factory deleted an object it did not
// hand out. It adds no interface to the IUnknown of its base, which makes a request for
// IBaseFilter a refused one.
class CFakeObject : public CUnknown {
public:
    CFakeObject() : CUnknown(L"fake", nullptr) { ++g_liveFakes; }
    ~CFakeObject() override { --g_liveFakes; }
};

HRESULT g_createResult = S_OK;  // what the next creation reports through phr
bool g_createObject = true;     // whether it returns an object

// Stands in for a filter's creation function and follows the two globals, so the result code and
// the object can disagree in every combination.
CUnknown* WINAPI CreateFake(LPUNKNOWN, HRESULT* phr) {
    // With S_OK nothing is written, so the success row also depends on the caller having
    // initialised the code to a success value.
    if (g_createResult != S_OK)
        *phr = g_createResult;
    return g_createObject ? new CFakeObject : nullptr;
}

// A named constant because the template stores its address, not a copy.
const CLSID kFakeClass = {0x12345678, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x55}};
// The two trailing nulls mean no initialisation routine and no setup data.
const CFactoryTemplate kFakeTemplates[] = {{L"fake", &kFakeClass, CreateFake, nullptr, nullptr}};

// Calls the factory code linked into the test program, not the loaded module, because only here
// can the template table be replaced.
TEST(ClassFactoryContract, CreationFailuresAndRefusedInterfacesLeaveNoObject) {
    struct Case {
        bool object;
        HRESULT reported;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {false, S_OK, &IID_IUnknown, E_OUTOFMEMORY},          // null object, success code
        {false, E_FAIL, &IID_IUnknown, E_FAIL},                // null object, failure code
        {false, S_FALSE, &IID_IUnknown, E_OUTOFMEMORY},        // a success code is no failure
        {true, E_ACCESSDENIED, &IID_IUnknown, E_ACCESSDENIED}, // object and failure: deleted
        {true, S_OK, &IID_IBaseFilter, E_NOINTERFACE},         // refused interface: deleted
        {true, S_OK, &IID_IUnknown, S_OK},
    };
    IClassFactory* factory = nullptr;
    // The 1 is the number of entries in the template table.
    ASSERT_EQ(GetClassObjectFromTemplates(kFakeTemplates, 1, kFakeClass, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)),
              S_OK);
    for (const Case& c : cases) {
        g_createObject = c.object;
        g_createResult = c.reported;
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(nullptr, *c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // Exactly one object exists between creation and release; the release has to destroy
            // it.
            EXPECT_EQ(g_liveFakes, 1);
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);  // handed out with one reference
        } else {
            EXPECT_EQ(object, nullptr);
        }
        // Checked after every row, so a leak is blamed on the case that caused it.
        EXPECT_EQ(g_liveFakes, 0) << "an object was left behind, case expecting " << std::hex << c.expected;
    }
    factory->Release();
    // The globals outlive the test, so they go back to their starting values.
    g_createObject = true;
    g_createResult = S_OK;
}

// ---- Registration: the registry and the filter mapper.

std::wstring ClassKeyPath() {
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 is enough.
    WCHAR text[40];
    StringFromGUID2(CLSID_DeinterlaceFilter, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// The string value `name` (null: the default value) of HKCR\subkey; empty optional as "\x1".
bool ReadRegistryString(const std::wstring& subkey, const wchar_t* name, std::wstring& value) {
    // Returns false, with value untouched, when the key or value is missing, is not REG_SZ or does
    // not fit the buffer.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Registry strings need not be stored with a terminator. The buffer is zeroed and one
    // character is held back from the size, 2046 of 2048 bytes, so the text always ends in a null.
    WCHAR buffer[1024] = {};
    DWORD bytes = sizeof(buffer) - sizeof(WCHAR), type = 0;
    const LONG error = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS || type != REG_SZ)
        return false;
    value = buffer;
    return true;
}

// Any failure to open the key counts as absent.
bool ClassKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKeyPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The buffer takes 259 characters and a terminator, which is enough for the module at its usual
// path.
std::wstring ModuleFileName(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// What the filter category's enumerator shows for our class: one entry per registration.
struct CategoryEntry {
    std::wstring friendlyName;
    std::vector<uint8_t> filterData;
};

// Walks the whole category and keeps the entries whose CLSID is the filter's. Duplicates are kept,
// so the size is the number of registrations. Failing to create the device enumerator gives an
// empty list, the same as no registration.
std::vector<CategoryEntry> LegacyCategoryEntries() {
    std::vector<CategoryEntry> found;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return found;
    IEnumMoniker* monikers = nullptr;
    // An empty category answers S_FALSE with no enumerator, which SUCCEEDED would let through.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &monikers, 0) == S_OK) {
        IMoniker* moniker = nullptr;
        while (monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                CLSID clsid = {};
                // The category holds other filters as well; an entry with no CLSID or one that
                // cannot be parsed is passed over.
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR &&
                    SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) && IsEqualCLSID(clsid, CLSID_DeinterlaceFilter)) {
                    CategoryEntry entry;
                    // Frees the string from the previous read before the variant is used again, as
                    // the next Read would overwrite the pointer.
                    VariantClear(&v);
                    if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR)
                        entry.friendlyName = v.bstrVal;
                    VariantClear(&v);
                    if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
                        void* data = nullptr;
                        if (SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
                            const uint8_t* bytes = static_cast<const uint8_t*>(data);
                            // The array has one dimension of bytes, so its element count is the
                            // length of the data.
                            entry.filterData.assign(bytes, bytes + v.parray->rgsabound[0].cElements);
                            SafeArrayUnaccessData(v.parray);
                        }
                    }
                    // Added even if the name or the data could not be read, so the number of
                    // entries stays right and the gap shows in the caller's checks.
                    found.push_back(entry);
                }
                // Reached on the matching and the passed-over path alike; clearing an empty
                // variant does nothing.
                VariantClear(&v);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return found;
}

// Whether IFilterMapper2 matches our filter for an input (or output) of a video subtype at a
// minimum merit.
bool MapperFinds(DWORD minimumMerit, bool byOutput, const GUID& subtype = MEDIASUBTYPE_YUY2) {
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    // The mapper takes types as pairs of major type and subtype, so these two GUIDs count as one
    // type in the call.
    const GUID types[2] = {MEDIATYPE_Video, subtype};
    IEnumMoniker* monikers = nullptr;
    bool found = false;
    // Only one side is constrained. With byOutput false an input pin is required with one type and
    // the output arguments are 0 and null; with true it is the other way round. The merit is a
    // lower bound, so a filter exactly at it still matches.
    HRESULT hr = mapper->EnumMatchingFilters(&monikers, 0, FALSE, minimumMerit, !byOutput, byOutput ? 0 : 1,
                                             byOutput ? nullptr : types, nullptr, nullptr, FALSE, byOutput,
                                             byOutput ? 1 : 0, byOutput ? types : nullptr, nullptr, nullptr);
    // A successful query can still return no enumerator when nothing matched.
    if (SUCCEEDED(hr) && monikers) {
        IMoniker* moniker = nullptr;
        // Stops at the first hit; testing found in the condition lets the body release its bag and
        // moniker first.
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                CLSID clsid = {};
                found = SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR &&
                        SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) && IsEqualCLSID(clsid, CLSID_DeinterlaceFilter);
                VariantClear(&v);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    mapper->Release();
    return found;
}

// The registration data as the mapper stores it (version 2 layout): merit, pins, and for each
// pin its flags and its media types.
struct StoredPin {
    // Carries the REG_PINFLAG bits; each entry in types is a major type and a subtype.
    DWORD flags;
    std::vector<std::pair<GUID, GUID>> types;
};
// Reads the block front to back, with every read checked against its size, so short data gives
// false instead of a read past the end. On false, merit and pins may already be partly filled.
bool DecodeFilterData(const std::vector<uint8_t>& data, DWORD& merit, std::vector<StoredPin>& pins) {
    auto dword = [&](size_t at, DWORD& value) {
        if (at + 4 > data.size())
            return false;
        // Copied rather than read through a cast pointer, since a byte vector promises nothing
        // about the alignment at this offset.
        std::memcpy(&value, &data[at], 4);
        return true;
    };
    // GUIDs are not stored inside the type records. The records hold offsets from the start of the
    // block, and this follows one of them.
    auto guid = [&](DWORD at, GUID& value) {
        if (size_t(at) + sizeof(GUID) > data.size())
            return false;
        std::memcpy(&value, &data[at], sizeof(GUID));
        return true;
    };
    DWORD version = 0, count = 0;
    if (!dword(0, version) || version != 2 || !dword(4, merit) || !dword(8, count))
        return false;
    // Pin records start after a 16-byte header. With 8 types on the first pin, one on the second
    // and no mediums or categories, the first pin starts at 16 and its types at 40. The second
    // starts at 40 + 8 * 16 = 168, its type at 192, and the records end at 208.
    size_t at = 16;
    for (DWORD p = 0; p < count; ++p) {
        StoredPin pin = {};
        DWORD instances, typeCount, mediums, category;
        if (!dword(at + 4, pin.flags) || !dword(at + 8, instances) || !dword(at + 12, typeCount) ||
            !dword(at + 16, mediums) || !dword(at + 20, category))
            return false;
        // The fixed part of a pin is 24 bytes, followed by one more dword if a category is set.
        at += 24 + (category ? 4 : 0);
        for (DWORD t = 0; t < typeCount; ++t, at += 16) {
            DWORD majorAt, minorAt;
            std::pair<GUID, GUID> type;
            // A type record is 16 bytes, with the offsets of its major type and subtype in the
            // last two dwords.
            if (!dword(at + 8, majorAt) || !dword(at + 12, minorAt) || !guid(majorAt, type.first) || !guid(minorAt, type.second))
                return false;
            pin.types.push_back(type);
        }
        // Each medium takes one dword; they are skipped, but the next pin is found only if they
        // are counted.
        at += 4 * mediums;
        pins.push_back(pin);
    }
    return true;
}

// Starts and ends with the module registered, as the test driver left it after regsvr32.
class RegistrationFixture : public ModuleFixture {
protected:
    // Registers again even after a test that unregistered, since later tests and the activation
    // tests need the class in the registry. It has to come before the base TearDown, which frees
    // the module that m_register points into.
    void TearDown() override {
        EXPECT_EQ(m_register(), S_OK);
        ModuleFixture::TearDown();
    }
};

TEST_F(RegistrationFixture, RegistryHoldsTheClassKeyAndItsServer) {
    // If the variable is set, regsvr32 has already registered the module and the test examines
    // that result. Registering here would overwrite the very thing to be checked.
    if (GetEnvironmentVariableW(L"MORVATH_REGISTERED_BY_REGSVR32", nullptr, 0) == 0) {
        ASSERT_EQ(m_register(), S_OK);
    }
    std::wstring value;
    ASSERT_TRUE(ReadRegistryString(ClassKeyPath(), nullptr, value)) << "no class key";
    EXPECT_EQ(value, kFilterName);
    ASSERT_TRUE(ReadRegistryString(ClassKeyPath() + L"\\InprocServer32", nullptr, value));
    // Compared without regard to case, as Windows paths are.
    EXPECT_EQ(lstrcmpiW(value.c_str(), ModuleFileName(m_module).c_str()), 0) << "server path is not the module's";
    ASSERT_TRUE(ReadRegistryString(ClassKeyPath() + L"\\InprocServer32", L"ThreadingModel", value));
    // "Both" lets COM create the filter directly in the caller's apartment of either kind, without
    // a proxy.
    EXPECT_EQ(value, L"Both");
}

// The "I420" FourCC subtype, which the SDK headers do not name.
const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

TEST_F(RegistrationFixture, FilterMapperListsItAtItsMeritWithEveryInputSubtype) {
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_TRUE(MapperFinds(0x00200000, false)) << "not found for a YUY2 input at MERIT_DO_NOT_USE";
    EXPECT_TRUE(MapperFinds(0x00200000, false, MEDIASUBTYPE_NV12)) << "not found for an NV12 input";
    EXPECT_TRUE(MapperFinds(0x00200000, false, kSubtypeI420)) << "not found for an I420 input";
    EXPECT_FALSE(MapperFinds(0x00200000, false, MEDIASUBTYPE_RGB24)) << "found for an RGB24 input";
    EXPECT_FALSE(MapperFinds(0x00200000, true, MEDIASUBTYPE_NV12)) << "found for an NV12 output";
    // One above the merit in the checks before. Found at 0x00200000 and not at 0x00200001 fixes
    // the registered merit exactly.
    EXPECT_FALSE(MapperFinds(0x00200001, false)) << "found above its merit";
    EXPECT_TRUE(MapperFinds(0x00200000, true)) << "not found for a YUY2 output";

    const std::vector<CategoryEntry> entries = LegacyCategoryEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].friendlyName, kFilterName);
    DWORD merit = 0;
    std::vector<StoredPin> pins;
    ASSERT_TRUE(DecodeFilterData(entries[0].filterData, merit, pins)) << "FilterData of " << entries[0].filterData.size()
                                                                      << " bytes not understood";
    EXPECT_EQ(merit, 0x00200000u);
    ASSERT_EQ(pins.size(), 2u);
    // Pins are stored in the order they were registered, the input first.
    EXPECT_EQ(pins[0].flags & REG_PINFLAG_B_OUTPUT, 0u);
    EXPECT_EQ(pins[1].flags & REG_PINFLAG_B_OUTPUT, DWORD(REG_PINFLAG_B_OUTPUT));
    for (const StoredPin& pin : pins) {
        EXPECT_EQ(pin.flags & (REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_ZERO | REG_PINFLAG_B_MANY), 0u);
        for (const auto& type : pin.types)
            EXPECT_TRUE(IsEqualGUID(type.first, MEDIATYPE_Video));
    }
    // The input: every subtype the filter accepts, in the order registered; the output "YUY2".
    const GUID inputs[] = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YV12, MEDIASUBTYPE_NV12,
                           MEDIASUBTYPE_IYUV, kSubtypeI420,      MEDIASUBTYPE_YVU9, MEDIASUBTYPE_Y41P};
    // Fatal, because the loop below uses the same index for inputs and would run past its end if
    // more types were stored.
    ASSERT_EQ(pins[0].types.size(), sizeof inputs / sizeof inputs[0]);
    for (size_t i = 0; i < pins[0].types.size(); ++i)
        EXPECT_TRUE(IsEqualGUID(pins[0].types[i].second, inputs[i])) << "input type " << i;
    ASSERT_EQ(pins[1].types.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(pins[1].types[0].second, MEDIASUBTYPE_YUY2));
}

// The first registration is still in place when the second runs, so a second entry would show as a
// size of 2.
TEST_F(RegistrationFixture, RegisteringTwiceLeavesOneRegistration) {
    ASSERT_EQ(m_register(), S_OK);
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_EQ(LegacyCategoryEntries().size(), 1u);
}

TEST_F(RegistrationFixture, UnregisteringRemovesBothAndSucceedsWhenNothingIsRegistered) {
    ASSERT_EQ(m_register(), S_OK);
    ASSERT_TRUE(ClassKeyExists());
    EXPECT_EQ(m_unregister(), S_OK);
    EXPECT_FALSE(ClassKeyExists());
    EXPECT_TRUE(LegacyCategoryEntries().empty());
    // A minimum merit of 0 shuts nothing out, so not finding the filter means it is gone and not
    // merely ranked too low.
    EXPECT_FALSE(MapperFinds(0, false));
    EXPECT_EQ(m_unregister(), S_OK) << "unregistering what is not registered";
    EXPECT_FALSE(ClassKeyExists());
}

// A module whose path does not fit in the registration buffer is refused, not registered
// under a cut path.
TEST_F(RegistrationFixture, ModulePathThatDoesNotFitIsAnError) {
    // Puts the short path in the registry first, so the last check has a known value to compare
    // with.
    ASSERT_EQ(m_register(), S_OK);
    WCHAR temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring dir = std::wstring(L"\\\\?\\") + temp + L"morvath-long-path";
    std::vector<std::wstring> created;
    CreateDirectoryW(dir.c_str(), nullptr);
    created.push_back(dir);
    // Each level adds 37 characters. A start of 60 grows to 282 after six levels and 319 after
    // seven, where the loop ends, well above the 260 of MAX_PATH.
    while (dir.size() < 300) {
        dir += L"\\abcdefghijklmnopqrstuvwxyz0123456789";
        CreateDirectoryW(dir.c_str(), nullptr);
        created.push_back(dir);
    }
    const std::wstring copy = dir + L"\\Morvath.ax";
    ASSERT_TRUE(CopyFileW(ModuleFileName(m_module).c_str(), copy.c_str(), FALSE)) << GetLastError();
    HMODULE longModule = LoadLibraryW(copy.c_str());
    // Read at once, as later calls overwrite it. It means something only if the load failed.
    const DWORD loadError = GetLastError();
    if (longModule != nullptr) {
        auto reg = reinterpret_cast<ModuleFn>(reinterpret_cast<void*>(GetProcAddress(longModule, "DllRegisterServer")));
        ASSERT_NE(reg, nullptr);
        EXPECT_EQ(reg(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
        // The copy has to be unloaded before it can be deleted.
        FreeLibrary(longModule);
        std::wstring value;
        ASSERT_TRUE(ReadRegistryString(ClassKeyPath() + L"\\InprocServer32", nullptr, value));
        EXPECT_EQ(lstrcmpiW(value.c_str(), ModuleFileName(m_module).c_str()), 0) << "the registered path changed";
    }
    DeleteFileW(copy.c_str());
    // Deepest directory first, because RemoveDirectoryW only removes empty ones.
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        RemoveDirectoryW(it->c_str());
    // Comes after the cleanup because GTEST_SKIP returns from the test.
    if (longModule == nullptr)
        GTEST_SKIP() << "skipped: the system cannot load a module from a path of " << copy.size()
                     << " characters (error " << loadError << ")";
}

// ---- Activation: the registered class in a real graph.

class ActivationTest : public ::testing::TestWithParam<const char*> {};

// Runs three frames of one format through the filter as COM creates it, between a test source and
// a test sink, and compares every output byte range with a frame computed separately.
TEST_P(ActivationTest, CoCreatedFilterStreamsInAGraph) {
    const std::string format = GetParam();
    const long width = 64, height = 48;
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DeinterlaceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK)
        << "is Morvath.ax registered?";
    TestSourceConfig sourceConfig;
    sourceConfig.format = format;
    sourceConfig.width = width;
    sourceConfig.height = height;
    sourceConfig.frameCount = 3;
    CTestSource* source = CTestSource::Create(sourceConfig);
    CTestSink* sink = CTestSink::Create(TestSinkConfig());
    {
        // The graph lives in its own block, so its references on the three filters are gone before
        // the final release is checked.
        TestGraph graph;
        ASSERT_TRUE(graph.Ok());
        ASSERT_EQ(graph.Add(source, L"source"), S_OK);
        ASSERT_EQ(graph.Add(filter, L"filter"), S_OK);
        ASSERT_EQ(graph.Add(sink, L"sink"), S_OK);
        IPin* filterIn = FindPinByDirection(filter, PINDIR_INPUT);
        IPin* filterOut = FindPinByDirection(filter, PINDIR_OUTPUT);
        ASSERT_TRUE(filterIn && filterOut);
        EXPECT_EQ(graph.ConnectDirect(source->OutputPin(), filterIn), S_OK);
        EXPECT_EQ(graph.ConnectDirect(filterOut, sink->InputPin()), S_OK);
        filterIn->Release();
        filterOut->Release();
        ASSERT_EQ(graph.NoClock(), S_OK);
        // Run may report S_FALSE while filters are still changing state, so any success code will
        // do.
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        long code = 0;
        EXPECT_EQ(graph.WaitForCompletion(10000, &code), S_OK);
        // The wait also ends on an abort or an error, so the event code has to show that the
        // stream reached its end.
        EXPECT_EQ(code, EC_COMPLETE);
        graph.Stop();
    }
    const std::vector<RecordedSample> samples = sink->Samples();
    // One output frame for each input frame; the loop relies on this to pair them by index.
    ASSERT_EQ(samples.size(), 3u);
    // The expected frame is computed for the processor level of this machine, so the test can run
    // on any of them.
    const int level = QueryCpuLevel();
    for (size_t i = 0; i < samples.size(); ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(format, width, height, level, true, source->Frame(int(i)).data());
        // YUY2 takes two bytes a pixel, so a row of 64 pixels is 128 bytes and a frame of 48 rows
        // is 6144. An empty string means no difference.
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), width, height, 2 * width), "")
            << format << " frame " << i << " at level " << level;
    }
    sink->Release();
    source->Release();
    // Zero shows that neither the graph nor a connected pin kept a reference to the filter.
    EXPECT_EQ(filter->Release(), 0u);
}

// Each string is handed both to the source, to choose its format, and to the computation of the
// expected frame, so both have to know it.
INSTANTIATE_TEST_SUITE_P(Formats, ActivationTest,
                         ::testing::Values("YUY2", "UYVY", "YV12", "YVU9", "Y41P", "NV12", "I420"));

}  // namespace
