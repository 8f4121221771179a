/*
 * Runs a modal dialog that lets the user pick an instance: the first option stands for the first
 * instance not in use, the second for a row in a list of those in use. DoModal hands the object to
 * DialogProc, which ties it to the window at WM_INITDIALOG and routes later messages to it.
 * OnInitDialog fills the controls and settles which option starts checked, and OnNext turns the
 * final state into m_chosen, where -4 stands for no instance. The manager and settings are held as
 * plain pointers and must outlive the dialog.
 */
#include "ui/MultiInstanceDlg.h"

#include "launcher/InstanceManager.h"
#include "launcher/Session.h"
#include "launcher/SetupSettings.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "ui/DialogTemplate.h"

#include <commctrl.h>

namespace {

const int kPromptId = 1006;
const int kNextId = 1036;

void InsertColumn(HWND list, int index, const zString& text) {
    LVCOLUMNW column = {};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.pszText = const_cast<wchar_t*>(text.c_str());
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

void SetItemText(HWND list, int item, int column, const zString& text) {
    LVITEMW lv = {};
    lv.iSubItem = column;
    lv.pszText = const_cast<wchar_t*>(text.c_str());
    // This message takes the row from wParam and ignores the mask, so only the column and the text
    // are filled in.
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

bool IsChecked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

} // namespace

CMultiInstanceDlg::CMultiInstanceDlg(InstanceManager* manager, HINSTANCE instance, SetupSettings* settings)
    : m_manager(manager), m_instance(instance), m_settings(settings) {}

CMultiInstanceDlg::~CMultiInstanceDlg() {
    // WM_DESTROY has normally deleted the font and cleared the member, so the two places do not
    // delete it twice.
    if (m_font) DeleteObject(m_font);
}

// Goes by the order of the manager's container. OnNext calls it again, so the use state is looked
// up afresh when the user confirms.
int CMultiInstanceDlg::GetFirstOptionInstance() const {
    for (const auto& entry : m_manager->GetInstances())
        if (!m_manager->IsInUse(entry.first)) return entry.first;
    return -4;
}

bool CMultiInstanceDlg::IsFirstOptionAvailable() const { return GetFirstOptionInstance() != -4; }

INT_PTR CMultiInstanceDlg::DoModal() {
    int mode = m_settings->GetScriptMode();
    UINT flags = (mode == 0 || mode == 2) ? kKeepTemplateFont : 0;
    // The 1 is what the caller gets when the settings allow no UI. The dialog is not created then
    // and m_chosen stays untouched.
    return ShowLocalizedDialog(m_settings, GetDialogId(), nullptr, &CMultiInstanceDlg::DialogProc,
                               reinterpret_cast<LPARAM>(this), 1, flags);
}

INT_PTR CALLBACK CMultiInstanceDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CMultiInstanceDlg*>(lParam);
        // Stored before OnInitDialog runs, so that notifications raised while the controls are
        // being set up already find the object.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->OnInitDialog(window);
        return FALSE;  // the focus is set already
    }
    auto* self = reinterpret_cast<CMultiInstanceDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet.
    // They get the default handling.
    if (!self) return FALSE;
    switch (message) {
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id == self->GetFirstOptionId()) {
            if (IsChecked(window, id)) self->EnableList(false);
            return TRUE;
        }
        if (id == self->GetSecondOptionId()) {
            if (IsChecked(window, id)) self->EnableList(true);
            return TRUE;
        }
        if (id == kNextId) {
            // OnNext reads the controls, so it has to run while the window still exists. DoModal
            // then returns 6 for Next and IDCANCEL for a cancelled dialog.
            self->OnNext();
            EndDialog(window, 6);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(window, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        if (self->m_font) DeleteObject(self->m_font);
        self->m_font = nullptr;
        self->m_window = nullptr;
        // Messages that follow WM_DESTROY find no object and no longer reach it.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        return FALSE;
    }
    return FALSE;
}

void CMultiInstanceDlg::EnableList(bool enable) {
    HWND list = GetDlgItem(m_window, GetListId());
    EnableWindow(list, enable ? TRUE : FALSE);
    // A disabled window cannot take the focus, so the list is enabled first.
    if (enable) SetFocus(list);
}

void CMultiInstanceDlg::OnInitDialog(HWND window) {
    // EnableList finds the list through m_window, so this is set before anything else.
    m_window = window;
    // The font is made first because the calls below hand it to the controls.
    SetLanguageFont(window, &m_font);
    SetWindowTextW(window, m_settings->GetWindowTitle().c_str());
    SetDlgItemUiTextAndFont(window, IDCANCEL, 1131, m_font);
    SetDlgItemUiTextAndFont(window, kNextId, 1134, m_font);
    for (int id : {kPromptId, GetFirstOptionId(), GetSecondOptionId(), GetListId()}) SetDlgItemFont(window, id, m_font);
    SetDlgItemUiText(window, kPromptId, GetPromptTextId());
    SetDlgItemUiText(window, GetFirstOptionId(), GetFirstOptionTextId());
    SetDlgItemUiText(window, GetSecondOptionId(), GetSecondOptionTextId());

    const bool first = IsFirstOptionAvailable();
    EnableWindow(GetDlgItem(window, GetFirstOptionId()), first ? TRUE : FALSE);
    if (first) CheckDlgButton(window, GetFirstOptionId(), BST_CHECKED);
    const bool second = FillList(GetDlgItem(window, GetListId()), true);
    EnableWindow(GetDlgItem(window, GetSecondOptionId()), second ? TRUE : FALSE);
    // The second option is preselected only when no free instance exists. With one free and two in
    // use, both options are enabled and the first is checked. With no instances at all, neither is
    // enabled or checked.
    if (second && !first) CheckDlgButton(window, GetSecondOptionId(), BST_CHECKED);

    // Checking a button from code sends no click notification, so the list state is matched to the
    // chosen option here.
    if (IsChecked(window, GetFirstOptionId())) EnableList(false);
    else if (IsChecked(window, GetSecondOptionId())) EnableList(true);
}

void CMultiInstanceDlg::OnNext() {
    if (IsChecked(m_window, GetFirstOptionId())) {
        m_chosen = GetFirstOptionInstance();
    } else if (IsChecked(m_window, GetSecondOptionId())) {
        // Set beforehand so that a list without a selected row yields -4 instead of an earlier
        // choice.
        m_chosen = -4;
        HWND list = GetDlgItem(m_window, GetListId());
        int item = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        if (item >= 0) {
            LVITEMW lv = {};
            lv.mask = LVIF_PARAM;
            lv.iItem = item;
            // The row's lParam carries the instance id stored by AddInstanceRow; the visible text
            // shows the product name and cannot be used for this.
            if (SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv)))
                m_chosen = static_cast<int>(lv.lParam);
        }
    }
}

bool CMultiInstanceDlg::FillList(HWND list, bool inUse) {
    InsertColumn(list, 0, m_settings->LoadString(1707));
    if (inUse) {
        InsertColumn(list, 1, m_settings->LoadString(1715));
        InsertColumn(list, 2, m_settings->LoadString(1708));
    }
    int rows = 0;
    for (const auto& entry : m_manager->GetInstances()) {
        if (m_manager->IsInUse(entry.first) != inUse) continue;
        AddInstanceRow(list, entry.first);
        ++rows;
    }
    const int columns = inUse ? 3 : 1;
    // Widths are fitted to both headings and contents, so this comes after the rows are in.
    for (int c = 0; c < columns; ++c) SendMessageW(list, LVM_SETCOLUMNWIDTH, c, LVSCW_AUTOSIZE_USEHEADER);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    if (rows == 0) return false;
    LVITEMW select = {};
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    // The first row starts out selected, so choosing the second option and pressing Next at once
    // still gives an instance.
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
    return true;
}

void CMultiInstanceDlg::AddInstanceRow(HWND list, int id) {
    zString text;
    if (id == -1) text = m_settings->LoadString(1705);
    else text.Format(L"%d", id);
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<wchar_t*>(text.c_str());
    item.lParam = id;
    // The list may place the row elsewhere than asked, so the returned index is used for the cells
    // below.
    int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (row < 0) return;

    Session* session = m_manager->GetSession();
    // at() throws for an unknown id, so the id must come from GetInstances, as it does in
    // FillList.
    const auto& data = m_manager->GetInstances().at(id);
    // A related product, when there is one, takes the place of the instance's own code in the
    // name, version and location lookups.
    zString code = data.relatedProduct.empty() ? m_manager->GetInstanceProductCode(id) : data.relatedProduct;
    zString name;
    GetInstalledProductName(name, code);
    // The name falls back from the installed product to the instance's own value and then to the
    // name in the settings.
    if (name.empty()) name = m_manager->GetInstanceValue(id, L"ProductName", false);
    if (name.empty()) name = m_settings->GetProductName();
    zString version = session->GetVersionString(code);
    if (version.empty()) version = m_manager->GetInstanceProductVersion(id);
    SetItemText(list, row, 0, name);
    SetItemText(list, row, 1, version);
    SetItemText(list, row, 2, session->GetInstallLocation(code));
}
