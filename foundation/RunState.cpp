/*
 * Defines the run's shared state, zeroed before any code runs.
 */
#include "foundation/RunState.h"

// Holds at most 1023 characters plus the terminator.
wchar_t g_TempFolder[1024] = {0};
DWORD g_ResultCode = 0;
