/*
 * Passes the installation action's calls on to the launcher's globals, its progress dialog and its
 * message and launch helpers, keeping no state of its own. The settings readers test g_Settings
 * first and answer false, 0 or an empty string while it is null. The functions that send to the
 * progress window check its handle and do nothing without a live window, so callers need not test
 * for one.
 */
#include "msiaction/MsiActionGlue.h"
#include "launcher/TvSetup.h"
#include "ui/LocalizedStrings.h"
#include "ui/TvSetupDlg.h"
#include "ui/PropertyPrompt.h"
#include "resource.h"

namespace msiglue {

HINSTANCE Instance() { return g_Instance; }

bool IsUIAllowed() { return g_Settings ? g_Settings->IsUIAllowed() : false; }

size_t SupportedLanguageCount() { return g_Settings ? g_Settings->GetSupportedLanguages().size() : 0; }

LANGID LanguageInUse() { return g_Settings ? g_Settings->GetLanguage() : 0; }

bool IsRightToLeft() { return g_Settings ? g_Settings->IsRTLLanguage(g_Settings->GetLanguage()) : false; }

zString LoadString(UINT id) { return g_Settings ? g_Settings->LoadString(id) : zString(); }

zString LoadStringFormat(UINT id, const wchar_t* a1, const wchar_t* a2) {
    return FormatLocalized(LoadString(id), a1, a2, 0);
}

zString ProductFamilyName() { return GetProductFamilyName(false); }

int Ask(HWND owner, const zString& text, UINT style, int answerWithoutUi) {
    return ShowMessage(owner, text, style, answerWithoutUi);
}

bool AskPropertyValue(const zString& name, zString& value) {
    return ::AskPropertyValue(g_Settings, name, value);
}

HWND ProgressWindow() { return g_ProgressDialog; }

void DestroyProgressWindow() { TvSetupDlg::Destroy(); }

void HideProgressWindow() { TvSetupDlg::Hide(); }

bool WaitSplashTime() { return TvSetupDlg::WaitSplashTime() != 0; }

void SetProgress(int percent) { TvSetupDlg::SetProgress(percent); }

void PauseProgress(bool pause) {
    // The global handle is read once, so the test and the message use the same window.
    HWND dlg = g_ProgressDialog;
    if (dlg && IsWindow(dlg)) SendMessageW(dlg, WM_TV_PAUSE, 0, pause ? 1 : 0);
}

void SetStatusText(const zString& text) {
    HWND dlg = g_ProgressDialog;
    if (dlg && IsWindow(dlg)) SetDlgItemTextW(dlg, IDC_PHASE_TEXT, text.c_str());
}

void SetProgressStatus(UINT stringId) { SetStatusText(LoadString(stringId)); }

bool MatchesOsList(Session* session, const wchar_t* key) {
    SessionOsSource source(session);
    return MatchesAnyOsRequirement(key, source) != FALSE;
}

zString MsiexecPath() {
    zString folder;
    try {
        folder = GetSystemFolder(0);
    } catch (...) {
        wchar_t buf[1024];
        // GetSystemDirectoryW answers 0 on failure and the needed size when the buffer is too
        // small, so only 1 to 1023 counts as a path.
        UINT n = GetSystemDirectoryW(buf, 1024);
        folder = (n > 0 && n < 1024) ? zString(buf) : zString();
        if (!folder.empty()) folder += L"\\";
    }
    folder += g_MsiExecName;
    return folder;
}

DWORD ShellExecuteAndWait(const wchar_t* file, const wchar_t* parameters, Session* session) {
    // The third argument is fixed at 1 here; the .NET step calls the global helper directly and
    // passes 0 when no user interface is allowed.
    return ::ShellExecuteAndWait(file, parameters, 1, session);
}

} // namespace msiglue
