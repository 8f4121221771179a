#pragma once
// What a run that must restart leaves for the run that resumes it: the setup
// folder, the temporary folder, the installer properties and the names of
// the properties that were left out because they may be secret. They live
// under one HKEY_LOCAL_MACHINE key that only the administrators and SYSTEM
// can read or change; the resumed run reads each value once and deletes it.
#include <windows.h>
#include "foundation/zString.h"

extern const wchar_t kResumeValuesKey[];      // under HKEY_LOCAL_MACHINE
extern const wchar_t kResumeSetupFolder[];    // "%TV_T%"
extern const wchar_t kResumeTempFolder[];     // "%TV_E%"
extern const wchar_t kResumeProperties[];     // "%TV_V%"
extern const wchar_t kResumeAskProperties[];  // "%TV_ASK%": names, separated by blanks

// The access list the key is given, as SDDL (Administrators and SYSTEM,
// nothing inherited).
extern const wchar_t kResumeValuesSddl[];

// Creates or opens the key, gives it the access list above and removes
// values an earlier run may have left. False (no key open) when the key
// cannot be made or protected.
bool OpenResumeValuesForWriting(HKEY& key);

// Writes one REG_SZ value.
bool WriteResumeValue(HKEY key, const wchar_t* name, const zString& value);

// Removes the whole key with its values (a registration that failed).
void DeleteResumeValues();

// Reads one value and deletes it; the key goes once it holds no value. False
// only when the key exists and cannot be opened (a run without the rights to
// change it); a missing value, or no key, reads as empty. The text may be as
// long as a command line can be.
bool TakeResumeValue(const wchar_t* name, zString& value);
