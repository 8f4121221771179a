#pragma once
// Smallest forms of the pieces the program entry calls that are not built
// yet. Each one keeps the entry's own behaviour right and nothing more; each
// is replaced by the real piece when it lands (then this file goes):
//   ArgumentList                 -> launcher/ArgumentList.h
//   GetOsMajorVersion, IsAdmin   -> foundation/SystemFacts.h
//   CreatePrivateTempFolder, CreateTempName -> foundation/TempFolder.h
//   LaunchNoWait, LaunchAndWait  -> foundation/LaunchHelpers.h
//   GetSetupIniValue, HasSetupStream -> foundation/SetupUtils.h (needs the stream)
//   DeleteAction                 -> launcher/DeleteAction.h
//   engine, signature check, start-up object: their own issues
// Everything lives in namespace interim so the real names stay free.
#include <windows.h>
#include <oleauto.h>
#include "foundation/zString.h"

namespace interim {

// The command-line tail split at blanks outside double quotes; arguments
// keep their quotes. Lookups are prefix matches without case after "/" or "-".
class ArgumentList {
public:
    explicit ArgumentList(const wchar_t* line);
    ~ArgumentList();
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;

    // value (may be null) receives a new BSTR the caller frees; mark is
    // assigned to the argument's consumed flag.
    bool FindSwitch(const wchar_t* name, BSTR* value, bool requireEmptyValue, bool mark);
    // The unconsumed arguments joined by single blanks (null when none).
    void Remaining(BSTR* out) const;

private:
    std::vector<zString> m_args;
    std::vector<int> m_consumed;
};

DWORD GetOsMajorVersion();
bool IsAdmin();

// A new "{GUID}" folder in the system's temporary folder, with a trailing
// backslash; empty on failure. (The real private form also sets its access list.)
zString CreatePrivateTempFolder();
zString CreateTempName(bool asFile, const zString& extension, const zString& folder);

// Start a child; applicationName (may be null) is the program's full path,
// so a path with blanks cannot start another program.
BOOL LaunchNoWait(const wchar_t* commandLine, int show, const wchar_t* applicationName = nullptr);
DWORD LaunchAndWait(const wchar_t* commandLine, int show, const wchar_t* applicationName = nullptr);

// Loose "Setup.INI" beside the launcher only (no stream yet).
void GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD size);
bool HasSetupStream(const wchar_t* path);

// Deferred deletion: the list is not kept yet; the run leaves its folder.
class DeleteAction {
public:
    explicit DeleteAction(const wchar_t* folder) { (void)folder; }
    void AddFile(const wchar_t* path) { (void)path; }
    int Run(HINSTANCE instance) { (void)instance; return 0; }
};

} // namespace interim
