#pragma once
// The package cache: a permanent copy of the Windows Installer package (and
// of what repair and maintenance need again: the language transform, the
// cabinets, for script-driven setups the string file, the skin and
// "Setup.INI"), so that the installed product keeps a source after the
// temporary folder is gone.
//
// Where it lies ([<package name>] of "Setup.INI", or the "/b" switch):
//   "/b" folder          that folder as it is (one pair of quotes removed);
//   CacheRoot = -1       CacheFolder as it is;
//   CacheRoot >= 0       the CSIDL folder \ CacheFolder \ <package code>;
//   CacheRoot < -1       (the default, -2) nothing is cached.
#include <windows.h>
#include "foundation/zString.h"

class Session;

// Caches the package named `packageName` that lies at `packagePath`. TRUE:
// packagePath names the file to install from (the cached copy, or the
// unchanged path when nothing is cached). FALSE: the user declined every
// place, or a silent run could not write the cache (g_ResultCode 1610).
BOOL CacheMsiPackage(Session& session, const zString& packageName, zString& packagePath);

// Asks the user for another folder; target := that folder \ packageName.
// FALSE when cancelled, and at once in a silent or automatic run (1610).
BOOL BrowseForCacheFolder(zString& target, const zString& packageName);

// The package code (summary information revision number, at most 72
// characters) of a package; false when it cannot be read.
bool GetPackageCode(const wchar_t* packagePath, zString& code);

// Copies `source` over `target` as a whole: first to a new name in the
// target's folder, then renamed over the target, so a failed copy never
// leaves part of a file under the final name. FALSE with the copy's error
// as the last error; the new name is gone then.
BOOL ReplaceFileWhole(const wchar_t* source, const wchar_t* target);
