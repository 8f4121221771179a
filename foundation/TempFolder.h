#pragma once
// A fresh, unused place in the system's temporary folder: the run's own
// temporary folder, and unique temporary file names.
#include <windows.h>
#include "foundation/zString.h"

// The system's temporary folder with a trailing backslash; empty when it
// does not fit MAX_PATH.
zString SystemTempFolder();

// A new "{GUID}" folder in the system's temporary folder whose access list
// is its own (not merged with the parent's): SYSTEM and Administrators full
// control, Users read and execute. The folder with a trailing backslash, or
// empty when it could not be made.
zString CreatePrivateTempFolder();

// A name that did not exist, in `folder` (the system's temporary folder when
// empty). asFile false: a new "{GUID}" folder, created, with a trailing
// backslash. asFile true: a "_tv<hex>" file name (not created) with
// `extension` (with or without its dot) or, when that is empty, with no
// extension. Empty when no name could be had or the folder not made.
zString CreateTempName(bool asFile, const zString& extension, const zString& folder);

// Creates `path` as a new folder with the access list the run's own
// temporary folder gets: CreatePrivateTempFolder's for an administrator,
// the inherited one otherwise. A folder or file already standing there is
// never taken over: false with ERROR_ALREADY_EXISTS.
bool CreateFreshFolder(const zString& path);

// Text in the shape of a GUID: 8-4-4-4-12 hexadecimal digits, with or
// without one pair of braces around them.
bool IsGuidText(const wchar_t* text);
