/*
 * Builds a run's folders, settings and session, points the process-wide variables at them, and has
 * DiskAction read the Setup.INI; the destructor takes it down. A failed read does not stop
 * construction, so callers check read(). Lifetimes must not overlap, since the destructor empties
 * the shared paths.
 */
#include "ActionSession.h"
#include "TestProcess.h"
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"

namespace tvtest {

ActionSession::ActionSession(const std::wstring& name, const std::wstring& setupIni, bool loose)
    : settings_(new SetupSettings(GetModuleHandleW(nullptr))) {
    std::wstring base = name + L"_" + std::to_wstring(GetCurrentProcessId());
    temp = MakeScratchDir(base + L"_temp");
    media = MakeScratchDir(base + L"_media");
    const std::wstring& folder = loose ? media : temp;
    iniPath = folder + L"\\Setup.INI";
    // Each wide character is narrowed to one char, so the text should be plain ASCII.
    WriteFileBytes(iniPath, std::string(setupIni.begin(), setupIni.end()));
    // 0x0409 is 1033, the language set below.
    WriteFileBytes(folder + L"\\0x0409.ini", "[0x0409]\r\n");

    savedSettings_ = g_Settings;
    settings_->SetSilent(true);
    settings_->SetLanguage(1033);
    g_Settings = settings_;
    lstrcpynW(g_TempFolder, temp.c_str(), 1024);
    g_ResultCode = 0;
    session_ = new Session(GetModuleHandleW(nullptr), settings_);
    session_->SetLauncherPath((media + L"\\setup.exe").c_str());
    session_->SetLauncherFolder(media.c_str());
    session_->SetSetupFolder(media.c_str());
    session_->SetMediaKind(loose ? 2 : 1);
    lstrcpynW(g_SetupIniPath, iniPath.c_str(), 1024);
    session_->SetInDiskAction(true);
    {
        DiskAction disk(1106, session_);
        read_ = disk.ReadSetupIni() != FALSE;
    }
    session_->SetInDiskAction(false);
    session_->SetOsInfo(WindowsSevenFacts());
}

OsInfo WindowsSevenFacts() {
    OsInfo os;
    os.kind = 2;
    os.supported = 1;
    os.major = 6;
    os.minor = 1;
    os.build = 7601;
    os.platformId = 2;
    return os;
}

ActionSession::~ActionSession() {
    // The session goes first because it was given the settings pointer.
    delete session_;
    g_Settings = savedSettings_;
    delete settings_;
    g_TempFolder[0] = 0;
    g_SetupIniPath[0] = 0;
    RemoveTree(temp);
    RemoveTree(media);
}

} // namespace tvtest
