// The filter's property page: a child window of the frame's page area, made from a window
// class of our own with plain controls (no dialog resource), and IPropertyPage around it.
#include "filter/property_page.h"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>
#include <utility>

namespace {

const wchar_t kWindowClass[] = L"MorvathDeinterlacePage";
// Properties of a hooked sheet page: the page, and the procedure the hook forwards to.
const wchar_t kPageProperty[] = L"MorvathDeinterlacePage.Page";
const wchar_t kProcProperty[] = L"MorvathDeinterlacePage.Proc";
const wchar_t kTitle[] = L"Deinterlace";
// The page's size in dialog units: the controls are laid out in dialog units of the frame's
// font, so that its text fits whatever the font. The frame makes its page area at least as
// large as the pixels GetPageInfo asks for, which are reckoned from the system's dialog base
// units with room to spare, since the frame's font may be larger.
constexpr int kPageUnitsWide = 196;
constexpr int kStatusTop = 70;
constexpr int kLineStep = 11;
constexpr int kPageUnitsHigh = kStatusTop + 5 * kLineStep + 7;

// The module that holds this code: Morvath.ax, or a test program linked with the library.
HINSTANCE CodeModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CodeModule), &module);
    return module;
}

// A FourCC as its four characters; anything unprintable as '?'.
void FourCCText(DWORD code, wchar_t (&text)[5]) {
    for (int i = 0; i < 4; ++i) {
        const wchar_t c = static_cast<wchar_t>((code >> (8 * i)) & 0xff);
        text[i] = c >= 0x20 && c < 0x7f ? c : L'?';
    }
    text[4] = 0;
}

struct Line {
    int Id;
    const wchar_t* Label;
};

const Line kLines[] = {
    {CDeinterlacePropertyPage::kInputLine, L"Input:"},
    {CDeinterlacePropertyPage::kOutputLine, L"Output:"},
    {CDeinterlacePropertyPage::kLevelLine, L"Capability level:"},
    {CDeinterlacePropertyPage::kFamilyLine, L"Routine family:"},
    {CDeinterlacePropertyPage::kRunLine, L"Last start:"},
};

struct Choice {
    int Id;
    LONG Value;
    const wchar_t* Label;
    int X, Width;  // dialog units
};

const Choice kModes[] = {
    {CDeinterlacePropertyPage::kBlendButton, DEINTERLACE_MODE_BLEND, L"Blend", 55, 34},
    {CDeinterlacePropertyPage::kAdaptiveButton, DEINTERLACE_MODE_ADAPTIVE, L"Adaptive", 91, 44},
    {CDeinterlacePropertyPage::kMotionButton, DEINTERLACE_MODE_MOTION, L"Motion", 137, 40},
};
const Choice kFieldOrders[] = {
    {CDeinterlacePropertyPage::kAutoOrderButton, DEINTERLACE_FIELD_ORDER_AUTO, L"Auto", 55, 34},
    {CDeinterlacePropertyPage::kTopFirstButton, DEINTERLACE_FIELD_ORDER_TOP_FIRST, L"Top first", 91, 44},
    {CDeinterlacePropertyPage::kBottomFirstButton, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, L"Bottom first", 137, 52},
};

const wchar_t* ModeName(LONG mode) {
    return mode == DEINTERLACE_MODE_MOTION ? L"motion" : mode == DEINTERLACE_MODE_ADAPTIVE ? L"adaptive" : L"blend";
}

const wchar_t* OrderSourceName(LONG source) {
    switch (source) {
    case DEINTERLACE_ORDER_SOURCE_STATED:
        return L"stated";
    case DEINTERLACE_ORDER_SOURCE_FORCED:
        return L"forced";
    case DEINTERLACE_ORDER_SOURCE_DETECTED:
        return L"detected";
    default:
        return L"assumed";
    }
}

}  // namespace

CUnknown* WINAPI CDeinterlacePropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CDeinterlacePropertyPage* page = new (std::nothrow) CDeinterlacePropertyPage(outer);
    if (page == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CDeinterlacePropertyPage::CDeinterlacePropertyPage(LPUNKNOWN outer)
    : CUnknown(L"Deinterlace property page", outer),
      m_pControl3(nullptr),
      m_hwnd(nullptr),
      m_hwndSheetPage(nullptr),
      m_nEnabled(1),
      m_nMode(DEINTERLACE_MODE_BLEND),
      m_nFieldOrder(DEINTERLACE_FIELD_ORDER_AUTO),
      m_nRate(DEINTERLACE_OUTPUT_RATE_FRAME),
      m_bDirty(false) {}

CDeinterlacePropertyPage::~CDeinterlacePropertyPage() {
    if (m_hwnd != nullptr)
        Deactivate();
}

STDMETHODIMP CDeinterlacePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDeinterlacePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site != nullptr) {
        if (m_pSite != nullptr)
            return E_UNEXPECTED;
        m_pSite = ComPtr<IPropertyPageSite>::Retain(site);
    } else {
        m_pSite.Reset();
    }
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (info == nullptr)
        return E_POINTER;
    LPOLESTR title = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kTitle));
    if (title == nullptr)
        return E_OUTOFMEMORY;
    memcpy(title, kTitle, sizeof kTitle);
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = title;
    const LONG units = GetDialogBaseUnits();
    info->size.cx = MulDiv(kPageUnitsWide, LOWORD(units), 4);
    info->size.cy = MulDiv(kPageUnitsHigh, HIWORD(units), 8);
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

// The first object that answers IDeinterlaceControl2 is the one the page shows and changes;
// no object releases the one held.
STDMETHODIMP CDeinterlacePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count > 0 && objects == nullptr)
        return E_POINTER;
    ComPtr<IDeinterlaceControl2> control;
    for (ULONG i = 0; i < count && control == nullptr; ++i) {
        if (objects[i] != nullptr)
            objects[i]->QueryInterface(IID_IDeinterlaceControl2, control.PutVoid());
    }
    if (count > 0 && control == nullptr)
        return E_NOINTERFACE;
    // One reference on the object: its third interface where it has one (which is also its
    // second), else the second.
    IDeinterlaceControl3* control3 = nullptr;
    if (ComPtr<IDeinterlaceControl3> third = control.As<IDeinterlaceControl3>(IID_IDeinterlaceControl3)) {
        control3 = third.Get();
        control = ComPtr<IDeinterlaceControl2>(third.Detach());
    }
    m_pControl = std::move(control);
    m_pControl3 = control3;
    m_bDirty = false;
    LONG enabled = 1;
    if (m_pControl != nullptr && SUCCEEDED(m_pControl->GetDeinterlaceEnabled(&enabled)))
        m_nEnabled = enabled;
    LONG mode = DEINTERLACE_MODE_BLEND;
    if (m_pControl != nullptr && SUCCEEDED(m_pControl->GetDeinterlaceMode(&mode)))
        m_nMode = mode;
    LONG order = DEINTERLACE_FIELD_ORDER_AUTO;
    if (m_pControl3 != nullptr && SUCCEEDED(m_pControl3->GetFieldOrder(&order)))
        m_nFieldOrder = order;
    m_nRate = DEINTERLACE_OUTPUT_RATE_FRAME;
    LONG rate = DEINTERLACE_OUTPUT_RATE_FRAME;
    if (m_pControl3 != nullptr && SUCCEEDED(m_pControl3->GetOutputRate(&rate)))
        m_nRate = rate;
    if (m_hwnd != nullptr) {
        ShowBoxes();
        ShowStatus();
    }
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL /*modal*/) {
    if (rect == nullptr)
        return E_POINTER;
    if (m_hwnd != nullptr || m_pControl == nullptr)
        return E_UNEXPECTED;
    const HINSTANCE module = CodeModule();
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = module;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // Another page of this module may have the class registered already.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return HRESULT_FROM_WIN32(GetLastError());
    // WS_EX_CONTROLPARENT: the frame's dialog manager tabs into the page's controls.
    const HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kTitle, WS_CHILD | WS_CLIPSIBLINGS,
                                      rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                                      parent, nullptr, module, this);
    if (hwnd == nullptr) {
        const DWORD error = GetLastError();
        UnregisterClassW(kWindowClass, module);
        return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    m_hwnd = hwnd;
    CreateControls();
    HookSheetPage(parent);
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::Deactivate() {
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    UnhookSheetPage();
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    // The class goes with the last page window, so that no class of an unloaded module stays
    // registered; while another page's window exists this fails, and that page unregisters it.
    UnregisterClassW(kWindowClass, CodeModule());
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::Show(UINT cmdShow) {
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    ShowWindow(m_hwnd, static_cast<int>(cmdShow));
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::Move(LPCRECT rect) {
    if (rect == nullptr)
        return E_POINTER;
    if (m_hwnd == nullptr)
        return E_UNEXPECTED;
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CDeinterlacePropertyPage::Apply() {
    if (m_pControl == nullptr)
        return E_UNEXPECTED;
    if (m_bDirty) {
        HRESULT hr = m_pControl->SetDeinterlaceEnabled(m_nEnabled);
        if (SUCCEEDED(hr))
            hr = m_pControl->SetDeinterlaceMode(m_nMode);
        if (SUCCEEDED(hr) && m_pControl3 != nullptr)
            hr = m_pControl3->SetFieldOrder(m_nFieldOrder);
        if (SUCCEEDED(hr) && m_pControl3 != nullptr)
            hr = m_pControl3->SetOutputRate(m_nRate);
        if (FAILED(hr))
            return hr;
        m_bDirty = false;
    }
    return S_OK;
}

STDMETHODIMP CDeinterlacePropertyPage::Help(LPCOLESTR /*helpDir*/) { return E_NOTIMPL; }

// The page has no accelerators; the frame's dialog manager handles its keys.
STDMETHODIMP CDeinterlacePropertyPage::TranslateAccelerator(MSG* msg) { return msg == nullptr ? E_POINTER : S_FALSE; }

void CDeinterlacePropertyPage::CreateControls() {
    const HINSTANCE module = CodeModule();
    const HWND parent = GetParent(m_hwnd);
    // The frame's dialog font, so that the page looks like the frame (a frame's page area is a
    // dialog and has one; without it the controls keep the system font).
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0));
    RECT client = {};
    GetClientRect(m_hwnd, &client);
    // Dialog units to pixels: by the parent dialog's font, else by the system font.
    auto place = [&](int x, int y, int width, int height) {
        RECT r = {x, y, x + width, y + height};
        if (!MapDialogRect(parent, &r)) {
            const LONG units = GetDialogBaseUnits();
            r = {MulDiv(x, LOWORD(units), 4), MulDiv(y, HIWORD(units), 8), MulDiv(x + width, LOWORD(units), 4),
                 MulDiv(y + height, HIWORD(units), 8)};
        }
        return r;
    };
    auto make = [&](const wchar_t* windowClass, const wchar_t* text, DWORD style, RECT r, int id) {
        // Nothing reaches past the page's right edge: longer text wraps or is cut there.
        const RECT margin = place(0, 0, 7, 0);
        r.right = r.right < client.right - margin.right ? r.right : client.right - margin.right;
        const HWND control = CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                             r.right - r.left, r.bottom - r.top, m_hwnd,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
        if (control != nullptr && font != nullptr)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    make(L"BUTTON", L"Deinterlace", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, place(7, 7, 80, 10), kEnableBox);
    // One frame per field, beside the switch.
    make(L"BUTTON", L"Double frame rate", BS_AUTOCHECKBOX | WS_TABSTOP, place(91, 7, 98, 10), kFieldRateBox);
    // Each choice is a group of radio buttons: the first has WS_GROUP, and the label after it
    // starts the next group, so that the arrow keys move within one choice.
    auto choices = [&](const wchar_t* label, const Choice* first, const Choice* last, int y) {
        make(L"STATIC", label, SS_LEFT | WS_GROUP, place(7, y + 1, 46, 9), -1);
        for (const Choice* c = first; c != last; ++c)
            make(L"BUTTON", c->Label, BS_RADIOBUTTON | (c == first ? WS_GROUP | WS_TABSTOP : 0),
                 place(c->X, y, c->Width, 10), c->Id);
    };
    choices(L"Mode:", std::begin(kModes), std::end(kModes), 20);
    choices(L"Field order:", std::begin(kFieldOrders), std::end(kFieldOrders), 32);
    make(L"STATIC", L"A change takes effect at the next start.\nThe blend stays at the frame rate.", SS_LEFT | WS_GROUP,
         place(7, 46, kPageUnitsWide - 14, 18), -1);
    int y = kStatusTop;
    for (const Line& line : kLines) {
        make(L"STATIC", line.Label, SS_LEFT, place(7, y, 66, 9), -1);
        make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, place(75, y, kPageUnitsWide - 82, 9), line.Id);
        y += kLineStep;
    }
    if (m_pControl3 == nullptr)
        for (const Choice& c : kFieldOrders)
            EnableWindow(GetDlgItem(m_hwnd, c.Id), FALSE);
    if (m_pControl3 == nullptr)
        EnableWindow(GetDlgItem(m_hwnd, kFieldRateBox), FALSE);
    ShowBoxes();
    ShowStatus();
}

void CDeinterlacePropertyPage::ShowBoxes() {
    SendDlgItemMessageW(m_hwnd, kEnableBox, BM_SETCHECK, m_nEnabled ? BST_CHECKED : BST_UNCHECKED, 0);
    for (const Choice& c : kModes)
        SendDlgItemMessageW(m_hwnd, c.Id, BM_SETCHECK, m_nMode == c.Value ? BST_CHECKED : BST_UNCHECKED, 0);
    for (const Choice& c : kFieldOrders)
        SendDlgItemMessageW(m_hwnd, c.Id, BM_SETCHECK, m_nFieldOrder == c.Value ? BST_CHECKED : BST_UNCHECKED, 0);
    SendDlgItemMessageW(m_hwnd, kFieldRateBox, BM_SETCHECK,
                        m_nRate == DEINTERLACE_OUTPUT_RATE_FIELD ? BST_CHECKED : BST_UNCHECKED, 0);
}

const wchar_t* CDeinterlacePropertyPage::RateNote(const DeinterlaceStatus& status) const {
    if (status.cbSize < FIELD_OFFSET(DeinterlaceStatus, RunOutputRate) + sizeof(LONG) || status.RunCpuLevel < 0)
        return L"";
    if (status.RunOutputRate == DEINTERLACE_OUTPUT_RATE_FIELD)
        return L", field rate";
    return m_nRate == DEINTERLACE_OUTPUT_RATE_FIELD ? L", frame rate (the blend keeps no field)" : L"";
}

void CDeinterlacePropertyPage::ShowStatus() {
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    const bool known = m_pControl != nullptr && SUCCEEDED(m_pControl->GetDeinterlaceStatus(&status));
    wchar_t text[96];
    wchar_t code[5];

    if (!known)
        wcscpy(text, L"unknown");
    else if (status.InputFourCC == 0)
        wcscpy(text, L"not connected");
    else {
        FourCCText(status.InputFourCC, code);
        swprintf(text, 96, L"%ls, %ld \u00d7 %ld", code, static_cast<long>(status.InputWidth),
                 static_cast<long>(status.InputHeight));
    }
    SetDlgItemTextW(m_hwnd, kInputLine, text);

    if (!known)
        wcscpy(text, L"unknown");
    else if (status.OutputFourCC == 0)
        wcscpy(text, L"not connected");
    else {
        FourCCText(status.OutputFourCC, code);
        swprintf(text, 96, L"%ls%ls", code, RateNote(status));
    }
    SetDlgItemTextW(m_hwnd, kOutputLine, text);

    const bool started = known && status.RunCpuLevel >= 0;
    if (started)
        swprintf(text, 96, L"%ld at the last start", static_cast<long>(status.RunCpuLevel));
    else
        wcscpy(text, known ? L"not started yet" : L"unknown");
    SetDlgItemTextW(m_hwnd, kLevelLine, text);

    if (started && status.RoutineFamily[0] != 0) {
        status.RoutineFamily[31] = 0;
        swprintf(text, 96, L"%ls", status.RoutineFamily);
    } else
        wcscpy(text, known ? L"not started yet" : L"unknown");
    SetDlgItemTextW(m_hwnd, kFamilyLine, text);

    // A caller's structure larger than the object's own comes back with the object's cbSize.
    // The motion mode's run says the order in force and where it comes from, and how many
    // pictures were whole weaves.
    const bool matched = started && status.cbSize >= sizeof status && status.FieldOrderUsed > 0;
    const bool ordered = started && status.cbSize >= sizeof status && status.RunFirstField > 0;
    if (matched) {
        const int written = swprintf(text, 96, L"%ls, %ls field first (%ls)", ModeName(status.RunMode),
                                     status.FieldOrderUsed == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? L"bottom" : L"top",
                                     OrderSourceName(status.FieldOrderSource));
        if (written > 0 && status.WovenPictures > 0)
            swprintf(text + written, 96 - written, L", %ld woven", static_cast<long>(status.WovenPictures));
    } else if (ordered)
        swprintf(text, 96, L"%ls, %ls field first%ls", ModeName(status.RunMode),
                 status.RunFirstField == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? L"bottom" : L"top",
                 status.RunFieldOrder == DEINTERLACE_FIELD_ORDER_AUTO ? L" (auto)" : L"");
    else if (started)
        swprintf(text, 96, L"%ls", ModeName(status.RunMode));
    else
        wcscpy(text, known ? L"not started yet" : L"unknown");
    SetDlgItemTextW(m_hwnd, kRunLine, text);
}

void CDeinterlacePropertyPage::OnClicked(int id) {
    m_nEnabled = SendDlgItemMessageW(m_hwnd, kEnableBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    for (const Choice& c : kModes)
        if (c.Id == id)
            m_nMode = c.Value;
    for (const Choice& c : kFieldOrders)
        if (c.Id == id)
            m_nFieldOrder = c.Value;
    m_nRate = SendDlgItemMessageW(m_hwnd, kFieldRateBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? DEINTERLACE_OUTPUT_RATE_FIELD
                                                                                       : DEINTERLACE_OUTPUT_RATE_FRAME;
    ShowBoxes();
    m_bDirty = true;
    // The frame enables its Apply button on this.
    if (m_pSite != nullptr)
        m_pSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
    if (m_hwndSheetPage != nullptr)
        SendMessageW(GetParent(m_hwndSheetPage), PSM_CHANGED, reinterpret_cast<WPARAM>(m_hwndSheetPage), 0);
}

void CDeinterlacePropertyPage::HookSheetPage(HWND parent) {
    // A property sheet page is a child dialog of the sheet, a dialog whose tab control it hands
    // out; the message is only sent to a dialog, and its answer must be that tab control.
    const HWND sheet = GetParent(parent);
    wchar_t name[16] = {};
    if (sheet == nullptr || GetClassNameW(sheet, name, 16) == 0 || lstrcmpW(name, L"#32770") != 0)
        return;
    const HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    if (tab == nullptr || GetParent(tab) != sheet || GetClassNameW(tab, name, 16) == 0 ||
        lstrcmpiW(name, L"SysTabControl32") != 0)
        return;
    if (GetPropW(parent, kProcProperty) == nullptr) {
        const LONG_PTR original = GetWindowLongPtrW(parent, GWLP_WNDPROC);
        if (original == 0 || !SetPropW(parent, kProcProperty, reinterpret_cast<HANDLE>(original)))
            return;
        SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SheetPageProc));
    }
    SetPropW(parent, kPageProperty, static_cast<HANDLE>(this));
    m_hwndSheetPage = parent;
}

void CDeinterlacePropertyPage::UnhookSheetPage() {
    if (m_hwndSheetPage == nullptr)
        return;
    RemovePropW(m_hwndSheetPage, kPageProperty);
    // Where someone has hooked the window after us, our procedure stays and only forwards.
    const HANDLE original = GetPropW(m_hwndSheetPage, kProcProperty);
    if (original != nullptr &&
        GetWindowLongPtrW(m_hwndSheetPage, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(SheetPageProc)) {
        SetWindowLongPtrW(m_hwndSheetPage, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
        RemovePropW(m_hwndSheetPage, kProcProperty);
    }
    m_hwndSheetPage = nullptr;
}

LRESULT CALLBACK CDeinterlacePropertyPage::SheetPageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WNDPROC original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kProcProperty));
    if (message == WM_NOTIFY && lParam != 0 &&
        reinterpret_cast<const NMHDR*>(lParam)->code == static_cast<UINT>(PSN_APPLY)) {
        if (auto* page = static_cast<CDeinterlacePropertyPage*>(GetPropW(hwnd, kPageProperty)))
            page->Apply();
    } else if (message == WM_NCDESTROY) {
        RemovePropW(hwnd, kPageProperty);
        RemovePropW(hwnd, kProcProperty);
        if (original != nullptr)
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
    return original != nullptr ? CallWindowProcW(original, hwnd, message, wParam, lParam)
                               : DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CDeinterlacePropertyPage::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const CREATESTRUCTW* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    } else if (message == WM_COMMAND &&
               ((LOWORD(wParam) >= kEnableBox && LOWORD(wParam) <= kBottomFirstButton) || LOWORD(wParam) == kFieldRateBox) &&
               HIWORD(wParam) == BN_CLICKED) {
        auto* page = reinterpret_cast<CDeinterlacePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (page != nullptr && page->m_hwnd == hwnd) {
            page->OnClicked(LOWORD(wParam));
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
