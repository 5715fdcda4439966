// The filter's property page: a "Deinterlace" check box for the switch, a choice of one of the
// three modes, a choice of the field order, and read-only lines for what the filter is
// connected to and what it chose at its last start. It talks to the filter through
// IDeinterlaceControl2, and IDeinterlaceControl3 for the field order where the object has it.
#pragma once

#include "streams.h"
#include <ocidl.h>
#include <olectl.h>
#include <prsht.h>

#include "morvath.h"

class CDeinterlacePropertyPage : public CUnknown, public IPropertyPage {
public:
    // Creation function of the module's factory template: E_OUTOFMEMORY through phr and null
    // when the object cannot be allocated.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    // Child control identifiers, for the frame's dialog manager and for tests.
    enum ControlId : int {
        kEnableBox = 1001,
        kInputLine = 1002,
        kOutputLine = 1003,
        kLevelLine = 1004,
        kFamilyLine = 1005,
        kBlendButton = 1006,
        kAdaptiveButton = 1007,
        kMotionButton = 1008,
        kAutoOrderButton = 1009,
        kTopFirstButton = 1010,
        kBottomFirstButton = 1011,
        kRunLine = 1012,
        kFieldRateBox = 1020,  // "Double frame rate": the output rate
    };

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage. The page's window exists from Activate to Deactivate; the box shows the
    // value the page holds (read from the object by SetObjects, changed by clicks) and Apply
    // writes it to the object while the page is dirty.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT cmdShow) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    ~CDeinterlacePropertyPage() override;

private:
    explicit CDeinterlacePropertyPage(LPUNKNOWN outer);

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Sits in front of the procedure of a property sheet page that hosts the page (see
    // HookSheetPage) and applies the page when the sheet applies its pages.
    static LRESULT CALLBACK SheetPageProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // A frame built on a property sheet that never passes the page's status on nor calls Apply
    // (Wine's) hosts the page in one of the sheet's pages: the page then tells the sheet
    // itself that it changed, and applies itself when the sheet sends PSN_APPLY. Harmless
    // under a frame that does both, since Apply writes only a dirty page.
    void HookSheetPage(HWND parent);
    void UnhookSheetPage();
    void CreateControls();
    // The status lines from the object's GetDeinterlaceStatus.
    void ShowBoxes();
    void ShowStatus();
    void OnClicked(int id);
    // The output line's note on the rate: the field rate of the last start, or that it stayed
    // at the frame rate although the field rate is set.
    const wchar_t* RateNote(const DeinterlaceStatus& status) const;

    ComPtr<IPropertyPageSite> m_pSite;
    ComPtr<IDeinterlaceControl2> m_pControl;
    IDeinterlaceControl3* m_pControl3;  // m_pControl itself where the object has the field order, else null
    HWND m_hwnd;
    HWND m_hwndSheetPage;  // the property sheet page that hosts the page's window, or null
    LONG m_nEnabled;  // the value the box shows, written to the object by Apply
    LONG m_nMode;     // DEINTERLACE_MODE_*, as the mode buttons show it
    LONG m_nFieldOrder;  // DEINTERLACE_FIELD_ORDER_*, as the field order buttons show it
    LONG m_nRate;     // DEINTERLACE_OUTPUT_RATE_*, as the field rate box shows it
    bool m_bDirty;
};
