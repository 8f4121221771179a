#pragma once
// The run's process-wide state that the foundation itself reads or writes.
// The launcher sets it up at start (launcher/Setup.h); main thread only.
#include <windows.h>

// The run's temporary folder (no trailing backslash when this process made it).
extern wchar_t g_TempFolder[1024];
// The outcome: a message id, a child's exit code, an engine result or -1 (cancel).
extern DWORD g_ResultCode;
