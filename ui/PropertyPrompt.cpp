/*
 * Asks the user for one property value by running the password template with its own dialog
 * procedure. AskPropertyValue keeps a Prompt on its stack, the procedure reaches it through
 * DWLP_USER and fills in the value on OK, and the caller's string, emptied at the start, gets the
 * text only once the dialog has ended with IDOK.
 */
#include "ui/PropertyPrompt.h"
#include "ui/DialogTemplate.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include <vector>

namespace {

struct Prompt {
    zString label;
    zString value;
};

INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Prompt* prompt = reinterpret_cast<Prompt*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        prompt = reinterpret_cast<Prompt*>(lParam);
        SetDlgItemTextW(dialog, IDC_PASSWORD_LABEL, prompt->label.c_str());
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PASSWORD_EDIT:
            // OK follows the length of the text, so it is enabled only while something is typed.
            if (HIWORD(wParam) == EN_CHANGE)
                EnableWindow(GetDlgItem(dialog, IDOK),
                             GetWindowTextLengthW(GetDlgItem(dialog, IDC_PASSWORD_EDIT)) > 0);
            return TRUE;
        case IDOK: {
            HWND edit = GetDlgItem(dialog, IDC_PASSWORD_EDIT);
            // One element more than the length, for the terminating null that GetWindowTextW
            // writes.
            std::vector<wchar_t> text(static_cast<size_t>(GetWindowTextLengthW(edit)) + 1, 0);
            GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
            if (prompt) prompt->value = text.data();
            SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

bool AskPropertyValue(const SetupSettings* settings, const zString& name, zString& value) {
    value = L"";
    if (!settings || !settings->IsUIAllowed()) return false;
    Prompt prompt;
    prompt.label = name + L":";
    INT_PTR r = ShowLocalizedDialog(settings, IDD_PASSWORD, nullptr, PromptProc, reinterpret_cast<LPARAM>(&prompt),
                                    IDCANCEL, 0);
    // A cancelled dialog and one that failed both end here, with value still empty.
    if (r != IDOK) return false;
    value = prompt.value;
    return true;
}
