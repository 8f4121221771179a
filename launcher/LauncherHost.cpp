#include "launcher/LauncherHost.h"

#include <memory>
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "ui/ErrorDialog.h"
#include "ui/TvSetupDlg.h"

zString LauncherHost::MessageText(DWORD id) {
    return g_Settings ? g_Settings->LoadString(id) : zString();
}

LANGID LauncherHost::Language() { return g_Settings ? g_Settings->GetLanguage() : 0x0409; }

HWND LauncherHost::ProgressWindow() { return g_ProgressDialog; }

void LauncherHost::CloseProgressWindow() { TvSetupDlg::Destroy(); }

void LauncherHost::StepProgress(int increment) { TvSetupDlg::StepProgress(increment); }

// The localized error dialog with the run's settings (nothing at all in
// silent and automatic runs); before the settings exist, with the program's
// own strings and fonts.
int LauncherHost::ShowErrorDialog(const wchar_t* text, bool restart, HWND owner) {
    std::unique_ptr<SetupSettings> early;
    SetupSettings* settings = g_Settings;
    if (!settings) {
        early.reset(new SetupSettings(GetModuleHandleW(nullptr)));
        settings = early.get();
    }
    ErrorDialog dialog(settings, restart);
    return dialog.DoModal(text, owner) ? 1 : 0;
}

void InstallLauncherHost() {
    static LauncherHost host;
    SetSetupHost(&host);
}
