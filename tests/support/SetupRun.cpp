/*
 * Prepares an installation run on scratch folders and points the process-wide settings and paths
 * at them before it creates the session. Setup.INI is written and loaded next, since the package
 * name property is read from it. The destructor restores the saved settings and result code but
 * clears the folder, path and cancel flag.
 */
#include "support/SetupRun.h"
#include "support/TestProcess.h"
#include "launcher/Setup.h"
#include "ui/TvSetupDlg.h"

namespace tvtest {

SetupRun::SetupRun(const std::wstring& tag, const std::wstring& ini, bool silent)
    : settings_(GetModuleHandleW(nullptr)) {
    static int count = 0;
    dir = MakeScratchDir(L"run_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                         std::to_wstring(++count));
    media = dir + L"\\media";
    temp = dir + L"\\temp";
    CreateDirectoryW(media.c_str(), nullptr);
    CreateDirectoryW(temp.c_str(), nullptr);
    savedSettings_ = g_Settings;
    savedResult_ = g_ResultCode;
    settings_.SetSilent(silent);
    settings_.GetSupportedLanguages().insert(0x0409);
    settings_.SetLanguage(0x0409);
    g_Settings = &settings_;
    lstrcpynW(g_TempFolder, temp.c_str(), 1024);
    session_ = new Session(GetModuleHandleW(nullptr), &settings_);
    session_->SetSetupFolder(media.c_str());
    std::string narrow;
    // Keeps the low byte of each character, so the text has to stay within one-byte characters.
    for (wchar_t c : ini) narrow += static_cast<char>(c);
    WriteFileBytes(media + L"\\Setup.INI", narrow);
    session_->GetSetupIni().SetPath((media + L"\\Setup.INI").c_str());
    session_->GetSetupIni().Load();
    lstrcpynW(g_SetupIniPath, (media + L"\\Setup.INI").c_str(), 1024);
    session_->SetProperty(kPropPackageName, session_->GetIniString(L"Startup", L"PackageName", L""));
    g_ResultCode = 0;
    g_Cancelled = 0;
}

SetupRun::~SetupRun() {
    // The session goes while g_Settings still points at settings_, which it was built with.
    delete session_;
    g_Settings = savedSettings_;
    g_ResultCode = savedResult_;
    g_TempFolder[0] = 0;
    g_SetupIniPath[0] = 0;
    g_Cancelled = 0;
}

} // namespace tvtest
