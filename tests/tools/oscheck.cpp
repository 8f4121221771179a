// oscheck SETUPINI LIST
// Exits 1 when some OS section named in [LIST] of SETUPINI matches the running
// system as the run sees it (a session whose OS facts come from the OS
// action, with SETUPINI as its Setup.INI and engine version 3.1 required),
// 0 when none does, 2 on bad arguments. Tests run it under Wine's
// per-program Version setting.
#include "foundation/OsRequirements.h"
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/SetupSettings.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    SetupSettings settings(GetModuleHandleW(nullptr));
    Session session(GetModuleHandleW(nullptr), &settings);
    OSAction os(0, &session);
    os.Execute();
    session.GetSetupIni().SetPath(argv[1]);
    if (!session.GetSetupIni().Load()) return 2;
    session.SetProperty(4, zString(L"3.1"));
    return MatchesAnyOsRequirement(argv[2], &session) ? 1 : 0;
}
