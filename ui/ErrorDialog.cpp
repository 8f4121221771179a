/*
 * Runs a modal message with one visible button. DoModal stores the text in the object and passes
 * the object as the dialog parameter; on WM_INITDIALOG, DialogProc keeps that pointer in DWLP_USER
 * and calls Init, which fills the controls. Later messages find the object through the same slot,
 * and WM_DESTROY frees the font.
 */
#include "ui/ErrorDialog.h"
#include "foundation/SetupUtils.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/DialogTemplate.h"

bool ErrorDialog::DoModal(const wchar_t* message, HWND owner) {
    lstrcpynW(m_message, message ? message : L"", 1024);
    // Init dereferences the settings, so the dialog is not started without them.
    if (!m_settings) return false;
    INT_PTR r = ShowLocalizedDialog(m_settings, IDD_ERROR, owner, DialogProc, reinterpret_cast<LPARAM>(this), 1, 0);
    // IDOK (1), IDCANCEL (2) and the default 1 of a run without user interface all give true; 0
    // and -1 are the system's failure results.
    return r > 0;
}

void ErrorDialog::Init(HWND window) {
    SetLanguageFontFor(window, m_settings->GetLanguage(), &m_font);
    SetWindowTextW(window, m_settings->GetWindowTitle(false).c_str());
    SetDlgItemTextW(window, IDC_ERROR_TEXT, m_message);
    SetDlgItemFont(window, IDC_ERROR_TEXT, m_font);
    // One button at a time: they share the corner.
    int shown = m_restart ? IDC_RESTART : IDOK;
    int hidden = m_restart ? IDOK : IDC_RESTART;
    ShowWindow(GetDlgItem(window, hidden), SW_HIDE);
    ShowWindow(GetDlgItem(window, shown), SW_SHOW);
    SetDlgItemUiTextAndFont(window, shown, m_restart ? IDS_RESTART : IDS_LANGUAGE_OK, m_font);
    // Enter presses the button that is shown, never the hidden one.
    SendMessageW(window, DM_SETDEFID, static_cast<WPARAM>(shown), 0);
}

INT_PTR CALLBACK ErrorDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored it; messages such as WM_SETFONT can arrive earlier.
    ErrorDialog* self = reinterpret_cast<ErrorDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        self = reinterpret_cast<ErrorDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->Init(window);
        return TRUE;
    case WM_COMMAND:
        if (!self) return FALSE;
        switch (LOWORD(wParam)) {
        case IDOK:
            if (self->m_restart) return TRUE;  // hidden in the restart form
            EndDialog(window, IDOK);
            return TRUE;
        case IDC_RESTART:
            if (!self->m_restart) return TRUE;
            Reboot();
            EndDialog(window, IDOK);
            return TRUE;
        case IDCANCEL:
            // Escape or the close box: the restart is declined.
            EndDialog(window, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        // The font must outlive the controls that draw with it, so it goes only now; clearing the
        // handle keeps it from being deleted twice.
        if (self && self->m_font) {
            DeleteObject(self->m_font);
            self->m_font = nullptr;
        }
        return FALSE;
    }
    return FALSE;
}
