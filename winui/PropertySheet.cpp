/*
 * Turns page objects into platform property pages and runs them as one modal sheet. Each page's
 * PROPSHEETPAGEW carries the object's address, which PageProc picks up at WM_INITDIALOG. DoModal
 * makes the page handles, leaves its own address in a thread-local variable and calls
 * PropertySheetW; SheetCallback takes that address and subclasses the new window. Titles and
 * wizard settings must be in place before DoModal, which hands them to the platform.
 */
#include "winui/PropertySheet.h"

#include "winui/AppModule.h"

namespace winui {

namespace {

// The platform's sheet callback carries no context: the sheet being run on this thread is
// kept here from the start of PropertySheetW until the callback takes it.
thread_local CPropertySheetImplBase* t_sheetBeingCreated = nullptr;

}  // namespace

CPropertyPageImplBase::CPropertyPageImplBase(UINT templateId)
{
    m_psp = PROPSHEETPAGEW();
    m_psp.dwSize = sizeof(m_psp);
    m_psp.dwFlags = PSP_DEFAULT;
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

void CPropertyPageImplBase::SetTitle(const std::wstring& title)
{
    m_title = title;
    m_psp.dwFlags |= PSP_USETITLE;
}

void CPropertyPageImplBase::SetHeaderTitle(const std::wstring& title)
{
    m_headerTitle = title;
    m_psp.dwFlags |= PSP_USEHEADERTITLE;
}

void CPropertyPageImplBase::SetHeaderSubTitle(const std::wstring& subTitle)
{
    m_headerSubTitle = subTitle;
    m_psp.dwFlags |= PSP_USEHEADERSUBTITLE;
}

HPROPSHEETPAGE CPropertyPageImplBase::Create()
{
    m_psp.hInstance = ResourceInstance();
    m_psp.pfnDlgProc = GetDialogProc();
    // Set again because m_psp is public and may have been refilled since the constructor; PageProc
    // finds the object through this value alone.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    // The text pointers are taken only now, since a later assignment to a string could move its
    // buffer.
    if (m_psp.dwFlags & PSP_USETITLE)
        m_psp.pszTitle = m_title.c_str();
    if (m_psp.dwFlags & PSP_USEHEADERTITLE)
        m_psp.pszHeaderTitle = m_headerTitle.c_str();
    if (m_psp.dwFlags & PSP_USEHEADERSUBTITLE)
        m_psp.pszHeaderSubTitle = m_headerSubTitle.c_str();
    return ::CreatePropertySheetPageW(&m_psp);
}

INT_PTR CALLBACK CPropertyPageImplBase::PageProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CPropertyPageImplBase* self =
        reinterpret_cast<CPropertyPageImplBase*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    // Messages that come before WM_INITDIALOG find no object; FALSE leaves them to the platform's
    // dialog handling.
    if (!self) {
        // WM_INITDIALOG of a page brings the sheet's copy of the PROPSHEETPAGEW.
        if (uMsg != WM_INITDIALOG || !lParam)
            return FALSE;
        self = reinterpret_cast<CPropertyPageImplBase*>(
            reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        if (!self)
            return FALSE;
        self->m_initParam = lParam;
        self->Attach(hWnd);
    }
    return self->Dispatch(hWnd, uMsg, wParam, lParam);
}

CPropertySheetImplBase::CPropertySheetImplBase(LPCWSTR caption, UINT startPage, HWND parent)
    : m_caption(caption ? caption : L"")
{
    m_psh = PROPSHEETHEADERW();
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = PSH_USECALLBACK;
    m_psh.hwndParent = parent;
    m_psh.nStartPage = startPage;
}

bool CPropertySheetImplBase::SetWizard97(UINT headerBitmapId, UINT watermarkBitmapId)
{
    m_psh.dwFlags &= ~PSH_WIZARD;
    m_psh.dwFlags |= PSH_WIZARD97 | PSH_HEADER | PSH_WATERMARK;
    m_psh.pszbmWatermark = MAKEINTRESOURCEW(watermarkBitmapId);
    CAppModule* module = CAppModule::Current();
    UniqueBitmap header;
    if (module)
        header = module->LoadBitmap(headerBitmapId);
    if (!header) {
        m_psh.dwFlags &= ~PSH_USEHBMHEADER;
        // pszbmHeader and hbmHeader share one union, so PSH_USEHBMHEADER has to agree with the
        // member written last.
        m_psh.pszbmHeader = MAKEINTRESOURCEW(headerBitmapId);
        m_header.Reset();
        return false;
    }
    // The sheet object keeps the bitmap, because m_psh holds only the bare handle.
    m_header = std::move(header);
    m_psh.dwFlags |= PSH_USEHBMHEADER;
    m_psh.hbmHeader = m_header.Get();
    return true;
}

INT_PTR CPropertySheetImplBase::DoModal(HWND owner)
{
    if (m_hWnd || m_pages.empty())
        return -1;
    std::vector<HPROPSHEETPAGE> pages;
    pages.reserve(m_pages.size());
    for (CPropertyPageImplBase* page : m_pages) {
        HPROPSHEETPAGE made = page->Create();
        if (!made) {
            // No sheet has taken these pages yet, so they are destroyed here: if the third page
            // fails, the first two go.
            for (HPROPSHEETPAGE done : pages)
                ::DestroyPropertySheetPage(done);
            return -1;
        }
        pages.push_back(made);
    }
    // phpage is an array of handles, which PSH_PROPSHEETPAGE would have read as structures. A
    // modeless sheet would return at once, while the array is local to this call.
    m_psh.dwFlags &= ~(PSH_MODELESS | PSH_PROPSHEETPAGE);
    m_psh.dwFlags |= PSH_USECALLBACK;
    m_psh.pfnCallback = &CPropertySheetImplBase::SheetCallback;
    m_psh.hInstance = ResourceInstance();
    if (!m_psh.hwndParent)
        m_psh.hwndParent = owner;
    if (!m_caption.empty())
        m_psh.pszCaption = m_caption.c_str();
    m_psh.nPages = static_cast<UINT>(pages.size());
    m_psh.phpage = pages.data();

    CPropertySheetImplBase* outer = t_sheetBeingCreated;
    t_sheetBeingCreated = this;
    INT_PTR result = ::PropertySheetW(&m_psh);
    // Also drops the pointer to this sheet when PropertySheetW fails before the callback could
    // take it.
    t_sheetBeingCreated = outer;
    // The handle array ends with this call, so m_psh must not go on pointing to it.
    m_psh.phpage = nullptr;
    m_psh.nPages = 0;
    return result;
}

int CALLBACK CPropertySheetImplBase::SheetCallback(HWND hWnd, UINT uMsg, LPARAM)
{
    if (uMsg == PSCB_INITIALIZED) {
        CPropertySheetImplBase* self = t_sheetBeingCreated;
        // Cleared before OnSheetInitialized runs, so the address is used for one window only.
        t_sheetBeingCreated = nullptr;
        if (self && self->SubclassWindow(hWnd))
            self->OnSheetInitialized();
    }
    return 0;
}

}  // namespace winui
