/*
 * Builds the surroundings of a progress window and takes them down again. The constructor loads
 * Setup.INI into a new session; Create then hands that session to the window.
 */
#include "support/ProgressWindowRun.h"

#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "support/TestProcess.h"
#include "ui/TvSetupDlg.h"

namespace tvtest {

ProgressWindowRun::ProgressWindowRun(const std::wstring& name, const std::string& ini) {
    TvSetupDlg::ResetForTests();
    dir = MakeScratchDir(name);
    WriteFileBytes(dir + L"\\Setup.INI", ini);
    g_Settings = &settings;
    g_ResultCode = 0;
    session = new Session(GetModuleHandleW(nullptr), &settings);
    IniFile& f = session->GetSetupIni();
    f.SetPath((dir + L"\\Setup.INI").c_str());
    f.Load();
}

ProgressWindowRun::~ProgressWindowRun() {
    // The window goes first, while the session it was given and g_Settings still exist.
    TvSetupDlg::Destroy();
    TvSetupDlg::ResetForTests();
    delete session;
    g_Settings = nullptr;
    RemoveTree(dir);
}

void ProgressWindowRun::Create(UINT id, bool place) {
    TvSetupDlg::Create(GetModuleHandleW(nullptr), session, id, place);
}

} // namespace tvtest
