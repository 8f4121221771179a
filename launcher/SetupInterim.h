#pragma once
// Smallest forms of the pieces the program entry calls that are not built
// yet. Each one keeps the entry's own behaviour right and nothing more; each
// is replaced by the real piece when it lands (then this file goes):
//   GetSetupIniValue             -> foundation/SetupUtils.h (needs the stream)
//   engine, signature check, start-up object: their own issues
// Everything lives in namespace interim so the real names stay free.
#include <windows.h>
#include <oleauto.h>
#include "foundation/zString.h"

namespace interim {

// Loose "Setup.INI" beside the launcher only (no stream yet).
void GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size);

} // namespace interim
