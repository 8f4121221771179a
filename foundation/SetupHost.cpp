/*
 * Supplies the setup host in force: an installed one, which is only pointed to and not deleted
 * here, or a static fallback whose base-class methods return neutral defaults.
 */
#include "foundation/SetupHost.h"

namespace {

SetupHost g_bareHost;
SetupHost* g_host = nullptr;

} // namespace

zString SetupHost::MessageText(DWORD) { return zString(); }
LANGID SetupHost::Language() { return 0x0409; }
HWND SetupHost::ProgressWindow() { return nullptr; }
void SetupHost::CloseProgressWindow() {}
void SetupHost::StepProgress(int) {}
int SetupHost::ShowErrorDialog(const wchar_t*, bool, HWND) { return 0; }

SetupHost& CurrentSetupHost() { return g_host ? *g_host : g_bareHost; }

SetupHost* SetSetupHost(SetupHost* host) {
    SetupHost* previous = g_host;
    g_host = host;
    return previous;
}
