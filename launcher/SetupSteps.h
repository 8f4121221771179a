#pragma once
// The steps of SetupMain that decide something from the command line, kept
// apart so they can be checked without starting processes.
#include <windows.h>
#include <vector>
#include "foundation/zString.h"
#include "launcher/ArgumentList.h"
#include "download/SignatureCommand.h"

// What the launcher switches say about this process's role.
struct LauncherRole {
    bool runFromTemp = false; // "runfromtemp" (consumed)
    bool hasQ = false;        // the tail begins with "/q" or "-q"
    zString qArg;             // argv[1] after its first two characters
    bool runPrereq = false;   // "runprerequisites" (not consumed)
    bool eprq = true;         // no runprerequisites, or "eprq" (consumed)
    bool isCopy = false;      // the relaunched copy: a non-empty /q value and eprq
};

// Looks up "runfromtemp", the leading "/q", "runprerequisites" and "eprq" in that order.
LauncherRole ReadRoleSwitches(ArgumentList& args, int argc, wchar_t** argv, const wchar_t* tail);

// "debuglog" (consumed); logPath := its value with one pair of quotes removed.
bool ReadDebugSwitch(ArgumentList& args, zString& logPath);

// "tempdisk1folder" (not consumed), one pair of quotes removed; empty when absent.
zString ReadTempFolderSwitch(ArgumentList& args);

// The copy's file name: the file name part of the path, ".exe" appended
// unless it ends with it (without case).
zString CopyFileName(const zString& path);

// Takes "q" (consumed) and the remaining arguments and builds the command that
// starts the copy: program path quoted, then /q, /tempdisk1folder, the rest,
// and " /eprq", " /TV_temp", " /debuglog" as the role asks.
zString BuildRelaunchCommand(ArgumentList& args, const LauncherRole& role, bool debug, const zString& logPath,
                             const zString& copyPath, const zString& defaultLauncher, const zString& tempFolder);

// "/%" tail: MSIEXEC.EXE from the system folder, by its full quoted path,
// with the tail from the first "/" after the "/%". False when there is none.
bool BuildMsiExecCommand(const wchar_t* tail, const zString& systemFolder, zString& command);

// "/g" tail: ParseSignatureCommand in download/SignatureCommand.h.

// The removal text split at ";" (empty parts kept), an empty fourth part added
// to three; false unless there are four parts then.
bool SplitRemovalText(const zString& value, std::vector<zString>& parts);

int RemoveAsMajorUpgrade(const zString& value, bool runFromTemp);
void SetSafeDllDirectories();
BOOL InitComSecurity();
