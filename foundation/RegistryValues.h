#pragma once
// Two registry helpers of the library: delete one value, read one string
// value with a default. Both clear the library's error record first and
// leave the registry's answer in g_LastErrorCode.
#include <windows.h>
#include "foundation/zString.h"

// Opens root\subkey for reading and writing and deletes the value. True
// when it was deleted; g_LastErrorCode holds the open's or the deletion's
// result (ERROR_FILE_NOT_FOUND for a value that is not there).
bool DeleteRegistryValue(HKEY root, const zString& subkey, const zString& name);

// The text of a REG_SZ or REG_EXPAND_SZ value ending with its terminator
// (not expanded), or the first string of a REG_MULTI_SZ value ending with
// two, of any length; otherwise the default. g_LastErrorCode: 0 on
// success, else the failing step's code (ERROR_INVALID_DATA for another
// type or a missing terminator).
zString ReadRegistryString(HKEY root, const zString& subkey, const zString& name, const zString& def,
                           REGSAM access);
