// Smallest forms of the steps around the installation that this build does
// not carry yet: the .NET Framework and J# redistributables, the restart with
// resume, the installer's own restart entries and the engine library inside the
// package. Each says in the log what it skipped.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"

BOOL MsiAction::InstallDotNet(int& rebootKind, int& rebootNeeded, int& redistRan) {
    (void)rebootKind;
    (void)rebootNeeded;
    redistRan = 0;
    if (!m_session->GetProperty(kPropDotNetVersion).empty())
        MSILOG(L"This setup does not install the .NET Framework; the package's own checks decide");
    return TRUE;
}

void MsiAction::Reboot(const wchar_t* properties, BOOL afterReboot) {
    // No resume command is registered in this build: the user starts setup
    // again after the restart.
    m_rebootProperties = properties ? properties : L"";
    m_rebootAfterReboot = afterReboot ? 1 : 0;
    MSILOG(L"Restart needed before the installation (after reboot %d); no resume command registered",
           afterReboot ? 1 : 0);
    m_session->SetRebootPending(true);
}

BOOL MsiAction::HasPendingInstallerRunOnce(const zString&) { return FALSE; }

bool MsiAction::ExtractEngineFromPackage(const zString&) { return false; }

