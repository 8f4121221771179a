#pragma once
// The launcher's answers to what the foundation asks of the run
// (foundation/SetupHost.h): the texts and language of the run's settings
// (g_Settings), the progress window and the localized error dialog.
#include "foundation/SetupHost.h"

class LauncherHost : public SetupHost {
public:
    zString MessageText(DWORD id) override;
    LANGID Language() override;
    HWND ProgressWindow() override;
    void CloseProgressWindow() override;
    void StepProgress(int increment) override;
    int ShowErrorDialog(const wchar_t* text, bool restart, HWND owner) override;
};

// Installs the one LauncherHost of the process (first thing at start-up).
void InstallLauncherHost();
