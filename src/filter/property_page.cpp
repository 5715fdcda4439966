// The filter's property page: a child window of the frame's page area, made from a window
// class of our own with plain controls (no dialog resource), and IPropertyPage around it.
#include "filter/property_page.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

const wchar_t kWindowClass[] = L"MorvathDeinterlacePage";
// Properties of a hooked sheet page: the page, and the procedure the hook forwards to.
const wchar_t kPageProperty[] = L"MorvathDeinterlacePage.Page";
const wchar_t kProcProperty[] = L"MorvathDeinterlacePage.Proc";
const wchar_t kTitle[] = L"Deinterlace";
// The page's size in pixels; the frame makes its page area at least this large. The controls
// are laid out in dialog units of the frame's font, so that its text fits whatever the font.
constexpr LONG kPageWidth = 360;
constexpr LONG kPageHeight = 180;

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
};

}  // namespace

CUnknown* WINAPI CDeinterlacePropertyPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CDeinterlacePropertyPage* page = new (std::nothrow) CDeinterlacePropertyPage(outer);
    if (page == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return page;
}

CDeinterlacePropertyPage::CDeinterlacePropertyPage(LPUNKNOWN outer)
    : CUnknown(L"Deinterlace property page", outer),
      m_pSite(nullptr),
      m_pControl(nullptr),
      m_hwnd(nullptr),
      m_hwndSheetPage(nullptr),
      m_nEnabled(1),
      m_nMode(DEINTERLACE_MODE_BLEND),
      m_nRate(DEINTERLACE_OUTPUT_RATE_FRAME),
      m_bDirty(false) {}

CDeinterlacePropertyPage::~CDeinterlacePropertyPage() {
    if (m_hwnd != nullptr)
        Deactivate();
    if (m_pControl != nullptr)
        m_pControl->Release();
    if (m_pSite != nullptr)
        m_pSite->Release();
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
        site->AddRef();
        m_pSite = site;
    } else if (m_pSite != nullptr) {
        m_pSite->Release();
        m_pSite = nullptr;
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
    info->size.cx = kPageWidth;
    info->size.cy = kPageHeight;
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
    IDeinterlaceControl2* control = nullptr;
    for (ULONG i = 0; i < count && control == nullptr; ++i) {
        if (objects[i] != nullptr &&
            FAILED(objects[i]->QueryInterface(IID_IDeinterlaceControl2, reinterpret_cast<void**>(&control))))
            control = nullptr;
    }
    if (count > 0 && control == nullptr)
        return E_NOINTERFACE;
    if (m_pControl != nullptr)
        m_pControl->Release();
    m_pControl = control;
    m_bDirty = false;
    LONG enabled = 1;
    if (m_pControl != nullptr && SUCCEEDED(m_pControl->GetDeinterlaceEnabled(&enabled)))
        m_nEnabled = enabled;
    LONG mode = DEINTERLACE_MODE_BLEND;
    if (m_pControl != nullptr && SUCCEEDED(m_pControl->GetDeinterlaceMode(&mode)))
        m_nMode = mode;
    m_nRate = DEINTERLACE_OUTPUT_RATE_FRAME;
    if (IDeinterlaceControl3* control3 = Control3()) {
        LONG rate = DEINTERLACE_OUTPUT_RATE_FRAME;
        if (SUCCEEDED(control3->GetOutputRate(&rate)))
            m_nRate = rate;
        control3->Release();
    }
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
        if (IDeinterlaceControl3* control3 = SUCCEEDED(hr) ? Control3() : nullptr) {
            hr = control3->SetOutputRate(m_nRate);
            control3->Release();
        }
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
    make(L"BUTTON", L"Deinterlace", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, place(7, 7, 150, 10), kEnableBox);
    make(L"BUTTON", L"Adaptive (keeps still detail)", BS_AUTOCHECKBOX | WS_TABSTOP, place(7, 19, 150, 10),
         kAdaptiveBox);
    // One frame per field, beside the switch; only for an object that has the rate.
    if (IDeinterlaceControl3* control3 = Control3()) {
        control3->Release();
        make(L"BUTTON", L"Double frame rate", BS_AUTOCHECKBOX | WS_TABSTOP, place(90, 7, 85, 10), kFieldRateBox);
    }
    make(L"STATIC", L"A change takes effect at the next start.\nThe blend stays at the frame rate.",
         SS_LEFT, place(19, 31, 300, 16), -1);
    int y = 50;
    for (const Line& line : kLines) {
        make(L"STATIC", line.Label, SS_LEFT, place(7, y, 66, 9), -1);
        make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, place(75, y, 300, 9), line.Id);
        y += 11;
    }
    ShowBoxes();
    ShowStatus();
}

void CDeinterlacePropertyPage::ShowBoxes() {
    SendDlgItemMessageW(m_hwnd, kEnableBox, BM_SETCHECK, m_nEnabled ? BST_CHECKED : BST_UNCHECKED, 0);
    SendDlgItemMessageW(m_hwnd, kAdaptiveBox, BM_SETCHECK,
                        m_nMode == DEINTERLACE_MODE_ADAPTIVE ? BST_CHECKED : BST_UNCHECKED, 0);
    SendDlgItemMessageW(m_hwnd, kFieldRateBox, BM_SETCHECK,
                        m_nRate == DEINTERLACE_OUTPUT_RATE_FIELD ? BST_CHECKED : BST_UNCHECKED, 0);
}

IDeinterlaceControl3* CDeinterlacePropertyPage::Control3() const {
    IDeinterlaceControl3* control3 = nullptr;
    if (m_pControl == nullptr ||
        FAILED(m_pControl->QueryInterface(IID_IDeinterlaceControl3, reinterpret_cast<void**>(&control3))))
        return nullptr;
    return control3;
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
}

void CDeinterlacePropertyPage::OnBoxClicked() {
    m_nEnabled = SendDlgItemMessageW(m_hwnd, kEnableBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
    m_nMode = SendDlgItemMessageW(m_hwnd, kAdaptiveBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? DEINTERLACE_MODE_ADAPTIVE
                                                                                      : DEINTERLACE_MODE_BLEND;
    m_nRate = SendDlgItemMessageW(m_hwnd, kFieldRateBox, BM_GETCHECK, 0, 0) == BST_CHECKED ? DEINTERLACE_OUTPUT_RATE_FIELD
                                                                                       : DEINTERLACE_OUTPUT_RATE_FRAME;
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
               (LOWORD(wParam) == kEnableBox || LOWORD(wParam) == kAdaptiveBox || LOWORD(wParam) == kFieldRateBox) &&
               HIWORD(wParam) == BN_CLICKED) {
        auto* page = reinterpret_cast<CDeinterlacePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (page != nullptr && page->m_hwnd == hwnd) {
            page->OnBoxClicked();
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}
