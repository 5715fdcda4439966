// The filter's property page in a real X server: its COM contract, the page in a window of
// the test (the box, dirtiness, Apply, the status lines of a filter that has run), and the
// platform's property frame opened on the filter, driven through its windows.
// Runs under run_with_display.sh, which gives Wine a display; MORVATH_SCREENSHOT names the
// BMP file that the frame test writes a picture of the frame into.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "filter/property_page.h"
#include "graph/pipeline.h"

#include <commctrl.h>

#include "cpu/cpu.h"

namespace {

// Registers the COM environment during static initialisation, before the tests run. GoogleTest
// takes ownership of the object, so nothing here may delete it; the constant exists only to make
// the call happen.
const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// A page created through its creation function, held through IPropertyPage.
class PageHandle {
public:
    // A new CUnknown object starts with a count of zero. The query below adds the first reference,
    // which is the one m_page holds, so there is no creation reference to give back. If creation
    // fails, m_page stays null.
    PageHandle() {
        HRESULT hr = S_OK;
        CUnknown* unknown = CDeinterlacePropertyPage::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        if (unknown != nullptr) {
            EXPECT_EQ(unknown->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&m_page)), S_OK);
        }
    }
    // Gives back the handle's only reference. The page then goes away, unless someone else still
    // holds it.
    ~PageHandle() {
        if (m_page != nullptr)
            m_page->Release();
    }
    // A copy would release the same reference a second time.
    PageHandle(const PageHandle&) = delete;
    PageHandle& operator=(const PageHandle&) = delete;
    IPropertyPage* operator->() const { return m_page; }
    IPropertyPage* Get() const { return m_page; }

private:
    IPropertyPage* m_page = nullptr;
};

// A page site that records the status changes the page reports.
class RecordingSite : public IPropertyPageSite {
public:
    // Answers for the two interfaces the site has and clears the out pointer for others, as COM
    // requires of a refused query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            // The reference belongs to the caller, who has to release it.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    // Reaching zero deletes nothing. The count is kept so that a test can see whether the page
    // returned the references it took.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        // Keeps every notification in order, so a test can tell one status change from two.
        changes.push_back(flags);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
        *lcid = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
        *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE says that the site did not handle the key.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    std::vector<DWORD> changes;
    volatile LONG m_cRef = 1;  // the test's own; the object lives on the stack
};

// A top-level window of the test's thread for the page to live in.
class ParentWindow {
public:
    // STATIC is a class the system registers itself, so the test needs no window class of its own.
    // The window must be destroyed by the thread that created it.
    ParentWindow()
        : m_hwnd(CreateWindowExW(0, L"STATIC", L"page test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 240,
                                 nullptr, nullptr, nullptr, nullptr)) {}
    // Destroying the parent also destroys its child windows, so a page should be deactivated while
    // its parent still exists.
    ~ParentWindow() {
        if (m_hwnd != nullptr)
            DestroyWindow(m_hwnd);
    }
    HWND Get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

// Reads at most 255 characters and cuts longer text. The buffer starts zeroed, so a missing window
// gives an empty string.
std::wstring TextOf(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return text;
}

// Looks among the direct children only, by the page's window class. The answer is null while no
// page is active in the parent.
HWND PageWindowIn(HWND parent) { return FindWindowExW(parent, nullptr, L"MorvathDeinterlacePage", nullptr); }

LRESULT Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0); }

TEST(PropertyPageObject, AnswersIPropertyPageAndIUnknownOnlyAndGoesWithItsLastReference) {
    // The count covers the whole process, so the test compares it with this starting value instead
    // of zero. The inner scope ends the page's life before the last check.
    const LONG before = CUnknown::ObjectsActive();
    {
        PageHandle page;
        ASSERT_NE(page.Get(), nullptr);
        EXPECT_EQ(CUnknown::ObjectsActive(), before + 1);
        for (const IID* iid : {&IID_IUnknown, &IID_IPropertyPage}) {
            IUnknown* answer = nullptr;
            EXPECT_EQ(page->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), S_OK);
            if (answer != nullptr)
                answer->Release();
        }
        for (const IID* iid : {&IID_IPropertyPage2, &IID_IBaseFilter, &IID_IDeinterlaceControl, &IID_IPersist,
                               &IID_ISpecifyPropertyPages}) {
            // Starts as a non-null marker, so the null expected below can only have been written
            // by the refused query.
            IUnknown* answer = reinterpret_cast<IUnknown*>(0x1);
            EXPECT_EQ(page->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
        }
        EXPECT_EQ(page->QueryInterface(IID_IPropertyPage, nullptr), E_POINTER);
    }
    EXPECT_EQ(CUnknown::ObjectsActive(), before);
}

TEST(PropertyPageObject, PageInfoIsTitledDeinterlaceWithASize) {
    PageHandle page;
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // The structure went in zeroed, so the page itself must have filled in its size.
    EXPECT_EQ(info.cb, sizeof info);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Deinterlace");
    EXPECT_GT(info.size.cx, 200);
    EXPECT_GT(info.size.cy, 100);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    // GetPageInfo hands the title over in task memory, and the caller has to free it.
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);
}

TEST(PropertyPageObject, RefusesCallsOutOfOrderAndObjectsWithoutTheControl) {
    PageHandle page;
    FilterHandle filter;
    ParentWindow parent;
    const RECT rect = {0, 0, 330, 160};
    // Nothing to show yet.
    EXPECT_EQ(page->Activate(parent.Get(), &rect, TRUE), E_UNEXPECTED);
    // Each of these needs an object or an active window, and the page has neither so far. They
    // must fail with an error instead of acting on nothing.
    EXPECT_EQ(page->Apply(), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page->Move(&rect), E_UNEXPECTED);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_POINTER);

    // A source filter has no IDeinterlaceControl2; a null array with a count is no array.
    TestSourceConfig config;
    // The test owns this reference and releases it below, once the page has been told to hold no
    // objects.
    CTestSource* source = CTestSource::Create(config);
    IUnknown* notOurs = static_cast<IBaseFilter*>(source);
    EXPECT_EQ(page->SetObjects(1, &notOurs), E_NOINTERFACE);
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    // Among several objects the page takes the one with the control.
    IUnknown* both[] = {notOurs, filter.Base()};
    EXPECT_EQ(page->SetObjects(2, both), S_OK);
    // The failed call must leave the page inactive, because the next Activate with a proper
    // rectangle has to succeed.
    EXPECT_EQ(page->Activate(parent.Get(), nullptr, TRUE), E_POINTER);
    ASSERT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
    // A page has one window at a time, so a second activation without a Deactivate between is
    // refused.
    EXPECT_EQ(page->Activate(parent.Get(), &rect, TRUE), E_UNEXPECTED);
    EXPECT_EQ(page->Move(nullptr), E_POINTER);
    EXPECT_EQ(page->Deactivate(), S_OK);
    // No objects: the page lets go of the filter.
    const ULONG held = RefCount(filter.Base());
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(RefCount(filter.Base()), held - 1);
    source->Release();

    RecordingSite site;
    EXPECT_EQ(page->SetPageSite(&site), S_OK);
    // The refused call must take no reference. Otherwise the count checked below would end at 2
    // and not at 1.
    EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);
    EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    // Only the test's own reference is left, so the page released the one it took with
    // SetPageSite.
    EXPECT_EQ(site.m_cRef, 1);
}

// A page on a filter, activated in a parent window, with a site that records what it is told.
class PropertyPageWindow : public testing::Test {
protected:
    // The order matters: Activate fails while the page has no object, and the window can be looked
    // up only after it. The site comes first, so it is in place for whatever the page reports
    // later.
    void SetUp() override {
        ASSERT_NE(parent.Get(), nullptr);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        ASSERT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
        window = PageWindowIn(parent.Get());
    }
    // The page deactivated and shown again on the same object: its new window.
    HWND ShowAgain() {
        // Deactivate destroys the page's window, so the old handle is dead, and so are any control
        // handles a test took from it.
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(page->SetObjects(1, &object), S_OK);
        EXPECT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
        // Updates the member as well, so later lookups through it find controls of the new window.
        return window = PageWindowIn(parent.Get());
    }
    // Members are destroyed in reverse order: the site and the parent go before the page. The page
    // must drop its window and its site here, or its own end would come after the objects it still
    // refers to.
    void TearDown() override {
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
    }

    PageHandle page;
    FilterHandle filter;
    ParentWindow parent;
    RecordingSite site;
    // Borrowed from the filter handle without a reference. It has to be declared after the filter,
    // because members are initialised in that order.
    IUnknown* object = filter.Base();
    // Room for the page in the system font, which the test's own parent window gives it.
    const RECT rect = {5, 5, 505, 305};
    HWND window = nullptr;
};

TEST_F(PropertyPageWindow, ClickMakesThePageDirtyAndOnlyApplyWritesTheSwitch) {
    ASSERT_EQ(page->Show(SW_SHOW), S_OK);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    RECT placed = {};
    GetWindowRect(window, &placed);
    // GetWindowRect answers in screen coordinates. Mapping both corners into the parent's client
    // area makes them comparable with the rectangle given to Activate.
    MapWindowPoints(nullptr, parent.Get(), reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_TRUE(EqualRect(&placed, &rect));
    const HWND box = GetDlgItem(window, CDeinterlacePropertyPage::kEnableBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), L"Deinterlace");
    EXPECT_EQ(Checked(box), BST_CHECKED);

    // Each click: the box flips, the page is dirty and says so, the filter keeps its value.
    for (LONG expected : {0, 1, 0}) {
        // Cleared before each click, so the size check below counts the notifications of that
        // click alone.
        site.changes.clear();
        SendMessageW(box, BM_CLICK, 0, 0);
        EXPECT_EQ(Checked(box), expected ? BST_CHECKED : BST_UNCHECKED);
        // After the second click the box shows the filter's value again and the page is still
        // dirty: a click counts as a change, even one that undoes the last.
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        ASSERT_EQ(site.changes.size(), 1u);
        // Tests the one bit, so other status flags may be set beside it.
        EXPECT_TRUE(site.changes[0] & PROPPAGESTATUS_DIRTY);
    }
    // Starts outside the valid values, so a call that writes nothing cannot pass for an answer.
    LONG enabled = -1;
    EXPECT_EQ(filter->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(filter->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);

    // A clean page writes nothing: a change made elsewhere since stays.
    filter->SetDeinterlaceEnabled(1);
    // The box is still unchecked while the filter now says 1. An Apply that ignored the clean
    // state would write 0 here.
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(filter->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);

    // A page shown again on the same object reads its value anew.
    EXPECT_EQ(Checked(GetDlgItem(ShowAgain(), CDeinterlacePropertyPage::kEnableBox)), BST_CHECKED);
}

// The mode and the field order are each a choice of one: a click on a button checks it alone,
// makes the page dirty, and Apply writes both; a page shown again reads them back.
TEST_F(PropertyPageWindow, TheModeAndFieldOrderButtonsWriteTheirChoiceOnApply) {
    ASSERT_NE(window, nullptr);
    // The position of a button in this array is compared directly with the DEINTERLACE_MODE_
    // constants, so the order must follow their values. The same holds for the field orders below.
    const int modes[] = {CDeinterlacePropertyPage::kBlendButton, CDeinterlacePropertyPage::kAdaptiveButton,
                         CDeinterlacePropertyPage::kMotionButton};
    const int orders[] = {CDeinterlacePropertyPage::kAutoOrderButton, CDeinterlacePropertyPage::kTopFirstButton,
                          CDeinterlacePropertyPage::kBottomFirstButton};
    // Returns the index of the checked button, or -1 when none is, and reports a failure unless
    // exactly one is checked. It reads the window member at each call, so it also works after
    // ShowAgain.
    auto checkedOf = [&](const int(&ids)[3]) {
        int checked = -1, count = 0;
        for (int i = 0; i < 3; ++i)
            if (Checked(GetDlgItem(window, ids[i])) == BST_CHECKED) {
                checked = i;
                ++count;
            }
        EXPECT_EQ(count, 1) << "one button of the choice checked";
        return checked;
    };
    EXPECT_EQ(checkedOf(modes), DEINTERLACE_MODE_BLEND) << "the blend by default";
    EXPECT_EQ(checkedOf(orders), DEINTERLACE_FIELD_ORDER_AUTO) << "the automatic order by default";
    struct Step {
        int Button;
        LONG Mode, Order;
    };
    // The steps build on each other: each clicks one button and lists the state of both choices
    // afterwards. After the second step, for example, motion must still be checked although only
    // the field order was clicked.
    const Step steps[] = {
        {CDeinterlacePropertyPage::kMotionButton, DEINTERLACE_MODE_MOTION, DEINTERLACE_FIELD_ORDER_AUTO},
        {CDeinterlacePropertyPage::kBottomFirstButton, DEINTERLACE_MODE_MOTION, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST},
        {CDeinterlacePropertyPage::kAdaptiveButton, DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST},
        {CDeinterlacePropertyPage::kTopFirstButton, DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_FIELD_ORDER_TOP_FIRST},
        {CDeinterlacePropertyPage::kMotionButton, DEINTERLACE_MODE_MOTION, DEINTERLACE_FIELD_ORDER_TOP_FIRST},
    };
    for (const Step& step : steps) {
        site.changes.clear();
        SendMessageW(GetDlgItem(window, step.Button), BM_CLICK, 0, 0);
        EXPECT_EQ(checkedOf(modes), step.Mode);
        EXPECT_EQ(checkedOf(orders), step.Order);
        EXPECT_EQ(page->IsPageDirty(), S_OK);
        ASSERT_EQ(site.changes.size(), 1u);
        // The page has been clicked up to five times by now, and the filter must still answer with
        // its two defaults.
        LONG mode = -1, order = -1;
        EXPECT_EQ(filter->GetDeinterlaceMode(&mode), S_OK);
        EXPECT_EQ(filter->GetFieldOrder(&order), S_OK);
        EXPECT_EQ(mode, DEINTERLACE_MODE_BLEND) << "nothing before Apply";
        EXPECT_EQ(order, DEINTERLACE_FIELD_ORDER_AUTO) << "nothing before Apply";
    }
    EXPECT_EQ(page->Apply(), S_OK);
    LONG mode = -1, order = -1, enabled = -1;
    EXPECT_EQ(filter->GetDeinterlaceMode(&mode), S_OK);
    EXPECT_EQ(filter->GetFieldOrder(&order), S_OK);
    EXPECT_EQ(mode, DEINTERLACE_MODE_MOTION);
    EXPECT_EQ(order, DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    EXPECT_EQ(filter->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1) << "the switch stays as it was";

    // Both values differ from what the page last showed, motion and top first, so the checks below
    // fail if the page repeats its old choice instead of asking the filter.
    filter->SetDeinterlaceMode(DEINTERLACE_MODE_ADAPTIVE);
    filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
    ShowAgain();
    EXPECT_EQ(checkedOf(modes), DEINTERLACE_MODE_ADAPTIVE);
    EXPECT_EQ(checkedOf(orders), DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
}

// The field rate box is the output rate: Apply writes it, beside the mode, and a page shown
// again reads it back.
TEST_F(PropertyPageWindow, TheDoubleFrameRateBoxWritesTheOutputRateOnApply) {
    ASSERT_NE(window, nullptr);
    const HWND box = GetDlgItem(window, CDeinterlacePropertyPage::kFieldRateBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(box), L"Double frame rate");
    EXPECT_EQ(Checked(box), BST_UNCHECKED) << "the frame rate by default";
    SendMessageW(box, BM_CLICK, 0, 0);
    // Changes a second control before the one Apply, to show that a single Apply carries both.
    SendMessageW(GetDlgItem(window, CDeinterlacePropertyPage::kAdaptiveButton), BM_CLICK, 0, 0);
    EXPECT_EQ(page->IsPageDirty(), S_OK);
    LONG rate = -1;
    EXPECT_EQ(filter->GetOutputRate(&rate), S_OK);
    EXPECT_EQ(rate, DEINTERLACE_OUTPUT_RATE_FRAME) << "nothing before Apply";
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(filter->GetOutputRate(&rate), S_OK);
    EXPECT_EQ(rate, DEINTERLACE_OUTPUT_RATE_FIELD);
    LONG mode = -1;
    EXPECT_EQ(filter->GetDeinterlaceMode(&mode), S_OK);
    EXPECT_EQ(mode, DEINTERLACE_MODE_ADAPTIVE);

    // ShowAgain replaces the window, so the box handle taken at the top is no longer valid and the
    // control is looked up again.
    EXPECT_EQ(Checked(GetDlgItem(ShowAgain(), CDeinterlacePropertyPage::kFieldRateBox)), BST_CHECKED);
    // The second click clears the box, so Apply is shown to write the frame rate back as well as
    // the field rate.
    SendMessageW(GetDlgItem(window, CDeinterlacePropertyPage::kFieldRateBox), BM_CLICK, 0, 0);
    EXPECT_EQ(page->Apply(), S_OK);
    EXPECT_EQ(filter->GetOutputRate(&rate), S_OK);
    EXPECT_EQ(rate, DEINTERLACE_OUTPUT_RATE_FRAME);
}

std::wstring LineText(HWND window, int id) { return TextOf(GetDlgItem(window, id)); }

// The output line says which rate the last start used where the field rate is set: the blend
// stays at the frame rate.
TEST(PropertyPageStatus, TheOutputLineSaysTheRateOfTheLastStart) {
    struct Row {
        LONG mode;
        const wchar_t* line;
    };
    // Both rows ask for the field rate and differ only in the mode, so the difference in the text
    // comes from the mode.
    for (const Row& row : {Row{DEINTERLACE_MODE_ADAPTIVE, L"YUY2, field rate"},
                           Row{DEINTERLACE_MODE_BLEND, L"YUY2, frame rate (the blend keeps no field)"}}) {
        PageHandle page;
        TestSourceConfig config;
        config.frameCount = 2;
        Pipeline p(config, {});
        // The settings are made before the connection and the start, because the line describes
        // what the last start used.
        ASSERT_EQ(p.filter->SetDeinterlaceMode(row.mode), S_OK);
        ASSERT_EQ(p.filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD), S_OK);
        ASSERT_EQ(p.Connect(), S_OK);
        ASSERT_EQ(p.RunToEnd(), EC_COMPLETE);
        ParentWindow parent;
        IUnknown* object = p.filter.Base();
        const RECT rect = {0, 0, 330, 160};
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        // Activated only after the run has ended, so the page has a finished start to read.
        ASSERT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
        EXPECT_EQ(LineText(PageWindowIn(parent.Get()), CDeinterlacePropertyPage::kOutputLine), row.line);
        EXPECT_EQ(page->Deactivate(), S_OK);
    }
}

TEST(PropertyPageStatus, StatusLinesSayNotConnectedThenShowWhatTheLastStartChose) {
    PageHandle page;
    TestSourceConfig config;
    config.format = "YV12";
    config.width = 352;
    config.height = 288;
    config.frameCount = 2;
    Pipeline p(config, {});
    ParentWindow parent;
    IUnknown* object = p.filter.Base();
    const RECT rect = {0, 0, 330, 160};

    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    ASSERT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
    HWND window = PageWindowIn(parent.Get());
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kInputLine), L"not connected");
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kOutputLine), L"not connected");
    // These three lines depend on a start and not on a connection, hence the different wording
    // from the two above.
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kLevelLine), L"not started yet");
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kFamilyLine), L"not started yet");
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kRunLine), L"not started yet");
    ASSERT_EQ(page->Deactivate(), S_OK);

    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.filter->SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(p.RunToEnd(), EC_COMPLETE);
    // SetObjects is not called again: the page keeps its object through a Deactivate, and
    // activating it reads the new state.
    ASSERT_EQ(page->Activate(parent.Get(), &rect, TRUE), S_OK);
    window = PageWindowIn(parent.Get());
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kInputLine), L"YV12, 352 \u00d7 288");
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kOutputLine), L"YUY2");
    DeinterlaceStatus status = {};
    // The caller states the size of its structure before the call.
    status.cbSize = sizeof status;
    ASSERT_EQ(p.filter->GetDeinterlaceStatus(&status), S_OK);
    ASSERT_GE(status.RunCpuLevel, 0);
    // The level depends on the machine, so the expected text is built from the filter's own
    // status. A level of 3 would read "3 at the last start".
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kLevelLine),
              std::to_wstring(status.RunCpuLevel) + L" at the last start");
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kFamilyLine), std::wstring(status.RoutineFamily));
    // The order was set explicitly instead of being left automatic, and the line marks that as
    // forced.
    EXPECT_EQ(LineText(window, CDeinterlacePropertyPage::kRunLine), L"motion, bottom field first (forced)");
    EXPECT_EQ(page->Deactivate(), S_OK);
}

TEST(FilterPropertyPages, GetPagesNamesTheOnePageInTaskMemory) {
    FilterHandle filter;
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter.Base()->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    ASSERT_NE(pages.pElems, nullptr);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_DeinterlacePropertyPage));
    // The array comes in task memory and is the caller's to free.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);
    specify->Release();
}

// ---- The platform's property frame on the filter.

// The frame runs its modal loop on a thread of its own, in a single-threaded apartment where
// the page's class object is registered, as an installed module would be found.
class FrameThread {
public:
    // The thread is started in the body, not in the initialiser list, because Run uses the atomics
    // declared after m_thread. The constructor returns once the thread id is published, so
    // ThreadId is valid from then on. The object is only borrowed and must outlive the thread.
    FrameThread(IUnknown* object, const CLSID& page) : m_object(object), m_page(page) {
        m_thread = std::thread([this] { Run(); });
        while (m_threadId == 0)
            Sleep(1);
    }
    // A std::thread that is still joinable when destroyed ends the program. This covers a test
    // that leaves early through a failed assertion.
    ~FrameThread() { Finish(); }
    // Waits for the frame to close, closing whatever is left of it after a while, so that the
    // thread ends whatever the test saw; the result of OleCreatePropertyFrame.
    HRESULT Finish() {
        // Already joined: a later call, such as the destructor's after an explicit Finish, just
        // repeats the stored result.
        if (!m_thread.joinable())
            return m_hr;
        // Gives the frame up to 100 x 50 ms = 5 seconds to close by itself.
        for (int i = 0; i < 100 && !m_done; ++i)
            Sleep(50);
        // Then asks its windows to close for up to 10 seconds more. The request is repeated
        // because one may be ignored, or another window may appear after it. The join that follows
        // has no time limit.
        for (int i = 0; i < 200 && !m_done; ++i) {
            EnumThreadWindows(m_threadId, CloseWindowProc, 0);
            Sleep(50);
        }
        m_thread.join();
        return m_hr;
    }
    DWORD ThreadId() const { return m_threadId; }
    bool Done() const { return m_done; }
    HRESULT Result() const { return m_hr.load(); }

private:
    static BOOL CALLBACK CloseWindowProc(HWND hwnd, LPARAM) {
        // Posted and not sent, so this thread does not wait for the frame's thread to handle the
        // message.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return TRUE;
    }

    void Run() {
        // Enters a single-threaded apartment, as the property frame's windows need. The test's
        // main thread is in the multithreaded one.
        OleInitialize(nullptr);
        // Static, so it outlives a factory that may keep a pointer to it.
        static const CFactoryTemplate kPage = {L"page", &CLSID_DeinterlacePropertyPage,
                                               CDeinterlacePropertyPage::CreateInstance, nullptr, nullptr};
        IClassFactory* factory = nullptr;
        DWORD cookie = 0;
        m_hr = GetClassObjectFromTemplates(&kPage, 1, CLSID_DeinterlacePropertyPage, IID_IClassFactory,
                                           reinterpret_cast<void**>(&factory));
        // With the class registered in the process, the frame can create the page by its CLSID
        // without an entry in the registry.
        if (SUCCEEDED(m_hr))
            m_hr = CoRegisterClassObject(CLSID_DeinterlacePropertyPage, factory, CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie);
        // Published even when the registration failed; otherwise the constructor would wait for
        // ever.
        m_threadId = GetCurrentThreadId();
        if (SUCCEEDED(m_hr)) {
            CLSID page = m_page;
            // Blocks until the user or the test closes the frame, since it runs the modal message
            // loop itself.
            m_hr = OleCreatePropertyFrame(nullptr, 20, 20, L"Morvath", 1, &m_object, 1, &page, 0, 0, nullptr);
            // Must be done by the thread that registered the class, and before COM is shut down on
            // it.
            CoRevokeClassObject(cookie);
        }
        if (factory != nullptr)
            factory->Release();
        // Comes after the last COM release on this thread and balances OleInitialize.
        OleUninitialize();
        // Set last, so that when Finish sees it the thread has nothing left to do and the join is
        // short.
        m_done = true;
    }

    IUnknown* m_object;
    CLSID m_page;
    std::thread m_thread;
    // Zero means that the thread has not published its id yet.
    std::atomic<DWORD> m_threadId{0};
    std::atomic<bool> m_done{false};
    // Atomic because the test reads it through Result while the frame's thread may still be
    // writing.
    std::atomic<HRESULT> m_hr{E_FAIL};
};

struct FoundBox {
    HWND Frame = nullptr;
    HWND Box = nullptr;
};

// Stops at the first button with the caption of the enable box. The caption is needed because the
// page's other boxes and the sheet's own buttons can be of the same window class.
BOOL CALLBACK FindBoxProc(HWND child, LPARAM param) {
    wchar_t name[32] = {};
    GetClassNameW(child, name, 32);
    if (lstrcmpiW(name, L"Button") != 0 || TextOf(child) != L"Deinterlace")
        return TRUE;
    reinterpret_cast<FoundBox*>(param)->Box = child;
    return FALSE;
}

BOOL CALLBACK FindFrameProc(HWND top, LPARAM param) {
    auto* found = reinterpret_cast<FoundBox*>(param);
    if (!IsWindowVisible(top))
        return TRUE;
    // Overwritten for every visible window looked at, so Frame is meaningful only when Box was
    // found too.
    found->Frame = top;
    // Visits nested descendants as well, which matters because the page lies inside the frame and
    // the box inside the page.
    EnumChildWindows(top, FindBoxProc, param);
    // Going on while no box was found lets the search pass over other windows of the thread.
    return found->Box == nullptr;
}

// The frame's top-level window and the page's check box in it.
FoundBox FindFrameBox(DWORD threadId) {
    FoundBox found;
    EnumThreadWindows(threadId, FindFrameProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Every control of the page within what the frame shows of it: the client area of each window
// around it up to the frame, and the display area of the sheet's tab control. Empty when they
// all are, else the text of the first control that is cut.
std::wstring FirstCutControl(HWND frame, HWND page) {
    // All rectangles are kept in screen coordinates, so they compare directly with GetWindowRect
    // of the controls.
    std::vector<RECT> visible;
    for (HWND w = page; w != nullptr; w = GetParent(w)) {
        RECT client = {};
        GetClientRect(w, &client);
        MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
        visible.push_back(client);
        if (w == frame)
            break;
    }
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(frame, PSM_GETTABCONTROL, 0, 0));
    // A frame that does not answer with a tab control is judged by the client areas alone.
    if (tab != nullptr) {
        RECT display = {};
        GetWindowRect(tab, &display);
        // With FALSE the message turns the tab control's window rectangle into the area left for a
        // page, without the tabs and borders.
        SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
        visible.push_back(display);
    }
    for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r = {};
        GetWindowRect(child, &r);
        // A control has to lie within every rectangle; touching an edge is allowed. With a visible
        // bottom of 300, a control ending at 300 passes and one ending at 301 is reported.
        for (const RECT& v : visible)
            if (r.left < v.left || r.top < v.top || r.right > v.right || r.bottom > v.bottom)
                return TextOf(child) + L" (" + std::to_wstring(r.bottom) + L" below " + std::to_wstring(v.bottom) + L")";
    }
    return L"";
}

// The window's pixels from the screen into a 24-bit BMP file.
bool WriteScreenshot(HWND window, const std::wstring& path) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // The rectangle starts zeroed, so a window that no longer exists ends here too.
    if (width <= 0 || height <= 0)
        return false;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies from the screen and not from the window, so anything lying over the window is in the
    // picture.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // before the pixels are read.
    SelectObject(memory, old);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as a BMP file stores it
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rows of a BMP are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
    // A 24-bit BI_RGB picture has no colour table, so the bare header can stand in for a
    // BITMAPINFO.
    const int lines = GetDIBits(memory, bitmap, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
                                DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the GDI objects are freed, so that a failure leaks none of them.
    if (lines != height)
        return false;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4d42;
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes.
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr)
        return false;
    bool ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&header, sizeof header, 1, out) == 1 &&
              fwrite(pixels.data(), pixels.size(), 1, out) == 1;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered data may reach the disk only then.
    ok = fclose(out) == 0 && ok;
    return ok;
}

TEST(PropertyFrame, OpensThePageOnTheFilterAndItsApplyButtonWritesTheSwitch) {
    // A filter that has run, so that the page shows a connection and a start.
    TestSourceConfig config;
    config.format = "YV12";
    config.width = 720;
    config.height = 480;
    config.frameCount = 2;
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(p.RunToEnd(), EC_COMPLETE);

    CAUUID pages = {};
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(p.filter.Base()->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    specify->Release();
    ASSERT_EQ(pages.cElems, 1u);
    // Copied out before the array that holds it is freed.
    const CLSID page = pages.pElems[0];
    CoTaskMemFree(pages.pElems);

    // Taken before the frame creates its page, so the page must be gone again for the count to
    // match after the scope.
    const LONG objectsBefore = CUnknown::ObjectsActive();
    {
        FrameThread frame(p.filter.Base(), page);
        FoundBox found;
        // Polls for up to 400 x 50 ms = 20 seconds and gives up early if the frame's thread has
        // ended, for example because the frame could not be created.
        for (int i = 0; i < 400 && found.Box == nullptr && !frame.Done(); ++i) {
            Sleep(50);
            found = FindFrameBox(frame.ThreadId());
        }
        ASSERT_NE(found.Box, nullptr) << "no frame with the page's box appeared; OleCreatePropertyFrame gave 0x"
                                      << std::hex << frame.Result();
        EXPECT_EQ(Checked(found.Box), BST_CHECKED);
        // Let the frame paint before its picture is taken.
        DWORD_PTR ignored = 0;
        // Returns once the frame's thread has handled an empty message, or after 5 seconds, so a
        // stuck frame cannot hang the test here.
        SendMessageTimeoutW(found.Frame, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &ignored);
        Sleep(500);
        if (const char* path = getenv("MORVATH_SCREENSHOT")) {
            std::wstring widePath;
            // Widens each byte to one character, which is right for ASCII paths. The cast through
            // unsigned char keeps bytes above 127 from being sign-extended.
            for (const char* c = path; *c; ++c)
                widePath += static_cast<wchar_t>(static_cast<unsigned char>(*c));
            EXPECT_TRUE(WriteScreenshot(found.Frame, widePath)) << path;
        }

        const HWND pageWindow = GetParent(found.Box);
        const std::wstring cut = FirstCutControl(found.Frame, pageWindow);
        EXPECT_EQ(cut, L"") << "a line of the page is cut by the frame";
        const HWND apply = GetDlgItem(found.Frame, 0x3021);  // the property sheet's Apply button
        ASSERT_NE(apply, nullptr);
        EXPECT_FALSE(IsWindowEnabled(apply)) << "Apply is enabled before any change";
        // A message sent to another thread's window returns only after it was handled, so the
        // state can be checked straight after each click.
        SendMessageW(GetDlgItem(pageWindow, CDeinterlacePropertyPage::kMotionButton), BM_CLICK, 0, 0);
        SendMessageW(found.Box, BM_CLICK, 0, 0);
        EXPECT_EQ(Checked(found.Box), BST_UNCHECKED);
        LONG enabled = -1;
        EXPECT_EQ(p.filter->GetDeinterlaceEnabled(&enabled), S_OK);
        EXPECT_EQ(enabled, 1) << "the click alone changed the filter";
        EXPECT_TRUE(IsWindowEnabled(apply)) << "the frame did not hear that the page is dirty";
        // The frame passes this on to the page's Apply before the call returns, so the filter can
        // be read at once.
        SendMessageW(apply, BM_CLICK, 0, 0);
        EXPECT_EQ(p.filter->GetDeinterlaceEnabled(&enabled), S_OK);
        EXPECT_EQ(enabled, 0) << "Apply did not reach the filter";
        LONG mode = -1;
        EXPECT_EQ(p.filter->GetDeinterlaceMode(&mode), S_OK);
        EXPECT_EQ(mode, DEINTERLACE_MODE_MOTION) << "the mode chosen on the page did not reach the filter";

        // Posted, because this click ends the modal loop and destroys the button; Finish then
        // waits for the thread. Cancel must leave what was already applied in place, as the last
        // check shows.
        PostMessageW(GetDlgItem(found.Frame, IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_EQ(frame.Finish(), S_OK);
    }
    EXPECT_EQ(CUnknown::ObjectsActive(), objectsBefore) << "the frame left the page alive";
    LONG enabled = -1;
    EXPECT_EQ(p.filter->GetDeinterlaceEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0) << "closing the frame undid the applied change";
}

}  // namespace
