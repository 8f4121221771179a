#pragma once
// Program entry and the process-wide state it sets up before anything else
// runs: the instance, the run's one settings object, the temporary folder and
// the result code that carries the outcome to the exit code.
#include <windows.h>
// g_TempFolder and g_ResultCode.
#include "foundation/RunState.h"

class SetupSettings;

extern HINSTANCE g_Instance;
// Points at the SetupSettings object on SetupMain's stack for the whole run.
extern SetupSettings* g_Settings;
// The program started by "/%" and by the installation: always from the system folder.
extern const wchar_t g_MsiExecName[];

// The body of wWinMain: command-line tail and show mode in, exit code out.
int SetupMain(HINSTANCE instance, wchar_t* commandLineTail, int showMode);
