#include "launcher/Setup.h"
#include <objbase.h>
#include <aclapi.h>
#include <shellapi.h>
#include "foundation/FileSystem.h"
#include "foundation/LaunchHelpers.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "launcher/SetupIniValue.h"
#include "foundation/SystemFacts.h"
#include "foundation/TempFolder.h"
#include "download/Authenticode.h"
#include "launcher/DeleteAction.h"
#include "launcher/LauncherHost.h"
#include "launcher/SetupStream.h"
#include "launcher/SetupSteps.h"
#include "launcher/TvSetup.h"
#include "launcher/SetupSettings.h"
#include "msiaction/EngineModule.h"

HINSTANCE g_Instance = nullptr;
SetupSettings* g_Settings = nullptr;
const wchar_t g_MsiExecName[] = L"MSIEXEC.EXE";


namespace {

const wchar_t kSource[] = L"Setup";
const DWORD kNotStarted = LAUNCH_NOT_STARTED;
const int kBadRemovalText = -4;
const int kCommandLineError = 1203;
const int kExtractError = 1152;
const DWORD kMsiexecNotStarted = 1157;

zString TakeValue(BSTR& b) {
    zString v(b ? b : L"", b ? SysStringLen(b) : 0);
    SysFreeString(b);
    b = nullptr;
    return v;
}

zString FolderOf(const zString& path) {
    unsigned p = path.ReverseFind(L'\\');
    return p == zString::npos ? zString() : path.Mid(0, p);
}

zString ModulePath() {
    zString path;
    auto lock = path.GetBuffer(1024);
    DWORD n = GetModuleFileNameW(nullptr, *path.GetBSTR(), 1024);
    lock.modified = 1;
    path.ReleaseBuffer(lock);
    if (n == 0 || n >= 1024) return zString();
    return path;
}

zString SystemFolder() {
    zString dir;
    auto lock = dir.GetBuffer(MAX_PATH + 1);
    UINT n = GetSystemDirectoryW(*dir.GetBSTR(), MAX_PATH + 1);
    lock.modified = 1;
    dir.ReleaseBuffer(lock);
    if (n == 0 || n > MAX_PATH) return zString();
    return dir;
}

// The loose setup files that go beside the copy, by name: Setup.INI, the
// engine library, the skin and each supported language's string file and
// transform. The names come from Setup.INI: only plain file names, so that
// "..\" or a full path cannot make a copy out of or into another folder.
const size_t kLooseAlwaysListed = 2;

std::vector<zString> LooseSetupFileNames() {
    std::vector<zString> names = {L"Setup.INI", L"TVSetup.dll"};
    wchar_t skin[260] = {0};
    GetSetupIniValue(L"Startup", L"Skin", skin, 260);
    names.push_back(skin[0] ? skin : L"setup.tvn");
    wchar_t supported[1024] = {0};
    GetSetupIniValue(L"Languages", L"Supported", supported, 1024);
    std::vector<zString> items;
    zString(supported).Split(L',', 1, items);
    // The names the copy's run reads: "0x0407" and "1031" are one language.
    for (const zString& item : items) {
        LANGID lang = SetupSettings::ParseLanguage(item);
        names.push_back(SetupSettings::LanguageFileName(lang));
        names.push_back(SetupSettings::LanguageTransformName(lang));
    }
    std::vector<zString> plain;
    for (const zString& name : names)
        if (IsPlainEntryName(name.c_str())) plain.push_back(name);
    return plain;
}

// Setup.INI and the engine library (the first names) are entered in the
// deletion list whether or not they were copied; the others only when copied.
void CopyLooseSetupFiles(const zString& srcFolder, const zString& folder, const std::vector<zString>& names,
                         DeleteAction& deletion) {
    for (size_t i = 0; i < names.size(); ++i) {
        zString target = JoinPath(folder, names[i]);
        const bool always = i < kLooseAlwaysListed;
        if (always) deletion.AddFile(target.c_str());
        bool copied = CopyFileW(JoinPath(srcFolder, names[i]).c_str(), target.c_str(), FALSE) != FALSE;
        if (copied && !always) deletion.AddFile(target.c_str());
    }
}

// A temporary folder of a run: directly in the system's temporary folder,
// with its deferred-deletion list.
bool IsRunFolder(const zString& folder) {
    if (folder.empty() || !IsDirectlyInSystemTemp(folder)) return false;
    DWORD attributes = GetFileAttributesW(JoinPath(folder, kDeleteListName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IniYes(const wchar_t* key) {
    wchar_t v[260] = {0};
    GetSetupIniValue(L"StartUp", key, v, 260);
    return zString(v).CompareNoCase(L"Y") == 0;
}

int IniRetCode(const wchar_t* key) {
    wchar_t v[260] = {0};
    GetSetupIniValue(L"StartUp", key, v, 260);
    // -1 marks a code that is not set.
    return ParseIntegerText(v, -1);
}

// A new folder for the run's own files: with its own access list for an
// administrator, in the system's temporary folder either way.
zString NewPrivateFolder() {
    return IsAdmin() ? CreatePrivateTempFolder() : CreateTempName(false, zString(), zString());
}

// The engine library of the launcher's own stream, copied into a new
// temporary file of a new private folder (not the shared temporary folder,
// where other processes of the user could swap it before it is loaded).
// The copy's path, or empty (nothing left behind) when the stream has none.
zString ExtractOwnEngineCopy(zString& folder) {
    folder = NewPrivateFolder();
    if (folder.empty()) return zString();
    if (folder.LastChar() == L'\\') folder.Erase(folder.length() - 1);
    wchar_t name[MAX_PATH + 1];
    zString module = ModulePath();
    if (!module.empty() && GetTempFileNameW(folder.c_str(), L"TV_", 0, name)) {
        STREAM stream(module.c_str());
        if (stream.Extract(L"TVSetup.dll", name, nullptr)) return zString(name);
        DeleteFileW(name); // the empty file GetTempFileNameW made, or a partial one
    }
    RemoveDirectoryW(folder.c_str());
    folder = zString();
    return zString();
}

void RemoveOwnEngineCopy(const zString& file, const zString& folder) {
    if (!file.empty() && !DeleteFileW(file.c_str()))
        LogF(kSource, __LINE__, L"Could not delete the engine copy '%s' (error %u)", file.c_str(),
             static_cast<unsigned>(GetLastError()));
    RemoveDirectoryW(folder.c_str());
}

} // namespace

// ---- steps ----

LauncherRole ReadRoleSwitches(ArgumentList& args, int argc, wchar_t** argv, const wchar_t* tail) {
    LauncherRole role;
    role.runFromTemp = args.FindSwitch(L"runfromtemp", nullptr, true, true);
    if (argc > 1 && tail && (tail[0] == L'-' || tail[0] == L'/') && (tail[1] == L'q' || tail[1] == L'Q')) {
        role.hasQ = true;
        const wchar_t* a = argv[1];
        role.qArg = wcslen(a) >= 2 ? zString(a + 2) : zString();
    }
    role.runPrereq = args.FindSwitch(L"runprerequisites", nullptr, false, false);
    role.eprq = true;
    if (role.runPrereq) role.eprq = args.FindSwitch(L"eprq", nullptr, false, true);
    role.isCopy = role.hasQ && !role.qArg.empty() && role.eprq;
    return role;
}

bool ReadDebugSwitch(ArgumentList& args, zString& logPath) {
    BSTR v = nullptr;
    bool debug = args.FindSwitch(L"debuglog", &v, false, true);
    logPath = UnquoteArgument(TakeValue(v).c_str());
    return debug;
}

zString ReadTempFolderSwitch(ArgumentList& args) {
    BSTR v = nullptr;
    args.FindSwitch(L"tempdisk1folder", &v, false, false);
    return UnquoteArgument(TakeValue(v).c_str());
}

zString CopyFileName(const zString& path) {
    unsigned p = path.ReverseFind(L'\\');
    zString name = p == zString::npos ? path : path.Mid(p + 1);
    if (!name.empty() && !zStringI(name).EndsWith(L".exe")) name += L".exe";
    return name;
}

zString BuildRelaunchCommand(ArgumentList& args, const LauncherRole& role, bool debug, const zString& logPath,
                             const zString& copyPath, const zString& defaultLauncher, const zString& tempFolder) {
    BSTR v = nullptr;
    args.FindSwitch(L"q", &v, false, true);
    zString origLauncher = UnquoteArgument(TakeValue(v).c_str());
    if (origLauncher.empty()) origLauncher = defaultLauncher;

    // The user's arguments as they were given; a quote they left open is
    // closed, or it would take in the switches appended after them.
    BSTR rest = nullptr;
    args.Remaining(&rest);
    zString remaining = CloseOpenQuote(TakeValue(rest));

    zString command = L"\"" + copyPath + L"\" /q" + QuoteCommandLineValue(origLauncher, true) + L" /tempdisk1folder" +
                      QuoteCommandLineValue(tempFolder, true) + L" " + remaining;
    if (role.runPrereq) command += L" /eprq";
    if (!role.runFromTemp) command += L" /TV_temp";
    if (debug) command += L" /debuglog" + QuoteCommandLineValue(logPath, true);
    return command;
}

bool BuildMsiExecCommand(const wchar_t* tail, const zString& systemFolder, zString& command) {
    if (!tail || wcslen(tail) < 2) return false;
    const wchar_t* slash = wcschr(tail + 2, L'/');
    if (!slash || systemFolder.empty()) return false;
    command = L"\"" + JoinPath(systemFolder, g_MsiExecName) + L"\" " + slash;
    return true;
}

bool SplitRemovalText(const zString& value, std::vector<zString>& parts) {
    parts.clear();
    // Pieces between separators, empty ones and the one after a trailing ";" included.
    unsigned start = 0;
    for (;;) {
        unsigned p = value.Find(L';', start);
        if (p == zString::npos) {
            parts.push_back(value.Mid(start));
            break;
        }
        parts.push_back(value.Mid(start, p - start));
        start = p + 1;
    }
    if (parts.size() == 3) parts.push_back(zString());
    return parts.size() == 4;
}

int RemoveAsMajorUpgrade(const zString& value, bool runFromTemp) {
    std::vector<zString> parts;
    if (!SplitRemovalText(value, parts)) return kBadRemovalText;
    int a = _wtoi(parts[1].c_str());
    int b = _wtoi(parts[2].c_str());
    zString dll = GetEngineDllPath();
    EngineModule::Origin origin = EngineModule::kFound;
    zString copyFolder;
    bool usable = !dll.empty() && GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (usable && !IsEngineLocationTrusted(dll)) {
        LogF(kSource, __LINE__, L"'%s' is not used: users other than the administrators can change it", dll.c_str());
        usable = false;
    }
    if (!usable) {
        zString besidePath = dll;
        dll = ExtractOwnEngineCopy(copyFolder);
        if (!dll.empty()) origin = EngineModule::kOwnCopy;
        else
            LogF(kSource, __LINE__, L"No engine library: '%s' cannot be used and the launcher carries no TVSetup.dll",
                 besidePath.c_str());
    }
    int result = kEngineNoLibrary;
    if (!dll.empty()) {
        EngineModule engine(dll, origin);
        result = engine.HasEntryPoint() ? engine.RunMajorUpgradeRemoval(parts[0], a, b, parts[3])
                                        : static_cast<int>(g_ResultCode);
    }
    // The copy goes on every way out, once the library is unloaded.
    if (!copyFolder.empty()) RemoveOwnEngineCopy(dll, copyFolder);
    if (runFromTemp) {
        DeleteAction deletion;
        deletion.Run(g_Instance);
    }
    return result;
}

void SetSafeDllDirectories() {
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

BOOL InitComSecurity() {
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return FALSE;
    const WELL_KNOWN_SID_TYPE kinds[5] = {WinBuiltinAdministratorsSid, WinLocalServiceSid, WinNetworkServiceSid,
                                          WinSelfSid, WinLocalSystemSid};
    BYTE sids[5][72];
    EXPLICIT_ACCESS_W entries[5];
    ZeroMemory(entries, sizeof(entries));
    for (int i = 0; i < 5; ++i) {
        DWORD size = sizeof(sids[i]);
        if (!CreateWellKnownSid(kinds[i], nullptr, sids[i], &size)) return FALSE;
        entries[i].grfAccessPermissions = 3; // COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].grfInheritance = NO_INHERITANCE;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        entries[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(5, entries, nullptr, &acl) != ERROR_SUCCESS) return FALSE;
    BOOL ok = SetSecurityDescriptorOwner(&sd, sids[0], FALSE) && SetSecurityDescriptorGroup(&sd, sids[0], FALSE) &&
              SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    if (ok) {
        HRESULT hr = CoInitializeSecurity(&sd, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                          RPC_C_IMP_LEVEL_IDENTIFY, nullptr, EOAC_DISABLE_AAA, nullptr);
        ok = hr >= 0;
    }
    LocalFree(acl);
    return ok;
}

// ---- entry ----

namespace {

// Steps 6 to 23: everything that lives while COM is initialised. The settings
// object and the start-up object are destroyed before the caller ends COM.
int RunEntry(HINSTANCE instance, wchar_t* tail, int show, ArgumentList& args, int argc, wchar_t** argv,
             const LauncherRole& role);

} // namespace

int SetupMain(HINSTANCE instance, wchar_t* commandLineTail, int show) {
    wchar_t empty[1] = {0};
    wchar_t* tail = commandLineTail ? commandLineTail : empty;
    InstallLauncherHost();

    // 1-3: launcher switches that decide the role.
    ArgumentList args(tail);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) argc = 0;
    struct ArgvOwner {
        wchar_t** p;
        ~ArgvOwner() {
            if (p) LocalFree(p);
        }
    } argvOwner{argv};
    LauncherRole role = ReadRoleSwitches(args, argc, argv, tail);

    // 4-5: the copy keeps the search path the outer process chose.
    if (!role.isCopy) SetSafeDllDirectories();
    CoInitialize(nullptr);
    if (GetOsMajorVersion() >= 6) InitComSecurity();

    int result = RunEntry(instance, tail, show, args, argc, argv, role);
    g_Settings = nullptr; // the object lived on RunEntry's stack
    CoUninitialize();
    // Last of all: the command that removes the run's folder with this
    // program in it. It waits for this process to end anyway.
    StartRequestedDeleteSelf();
    return result;
}

namespace {

int RunEntry(HINSTANCE instance, wchar_t* tail, int show, ArgumentList& args, int argc, wchar_t** argv,
             const LauncherRole& role) {
    // 6: process-wide state and the run's one settings object.
    g_Instance = instance;
    zString modulePath = ModulePath();
    SetupSettings settings(instance);
    settings.ParseCommandLine(modulePath, zString());
    g_Settings = &settings;
    ZeroMemory(g_TempFolder, sizeof(g_TempFolder));
    g_ResultCode = 0;

    // Every return below ends the run; the objects on this stack go first.
    auto finish = [](int result) { return result; };

    // 7-8: verbose log.
    zString logPath;
    bool debug = ReadDebugSwitch(args, logPath);
    if (debug) {
        EnableLogging();
        SetLogFileLineOutput(false);
        if (!logPath.empty()) SetLogFilePath(logPath);
        else logPath = GetLogFilePath();
    }
    LogF(kSource, 193, L"Talvenor setup.exe (Unicode) started, cmdline: %s", MaskPasswordSwitch(tail).c_str());

    // Early modes.
    if (args.FindSwitch(L"reboot", nullptr, false, false)) {
        Log(L"Running after reboot", kSource, 202);
        EngineModule engine(GetEngineDllPath());
        if (!engine.HasEntryPoint()) return finish(static_cast<int>(g_ResultCode));
        return finish(engine.RunForProduct(zString(tail)));
    }
    if (!role.runFromTemp || args.FindSwitch(L"Q", nullptr, false, false)) {
        BSTR v = nullptr;
        if (args.FindSwitch(L"removeasmajorupgrade", &v, false, true)) {
            zString value = TakeValue(v);
            Log(L"Running as remove major upgrade", kSource, 217);
            return finish(RemoveAsMajorUpgrade(value, role.runFromTemp));
        }
    }
    if (argc > 1 && (tail[0] == L'/' || tail[0] == L'-')) {
        wchar_t mode = tail[1];
        if (mode == L'%') {
            zString command;
            int result = kCommandLineError;
            if (BuildMsiExecCommand(tail, SystemFolder(), command)) {
                DWORD r = LaunchAndWait(command.c_str(), show);
                result = static_cast<int>(r == kNotStarted ? kMsiexecNotStarted : r);
            }
            // The launcher runs from the temporary folder of the run that
            // left the entry: that folder goes once the installer is done.
            zString folder = FolderOf(modulePath);
            if (IsRunFolder(folder)) {
                lstrcpynW(g_TempFolder, folder.c_str(), 1024);
                DeleteAction deletion;
                deletion.Run(instance);
            }
            return finish(result);
        }
        if (mode == L'k' || mode == L'K') {
            // The launcher itself with the rest of the tail, by its own file.
            zString command = L"\"" + modulePath + L"\"" + zString(tail + 2);
            LaunchNoWait(command.c_str(), show, MaskPasswordSwitch(command).c_str());
            return finish(0);
        }
        if (mode == L'g' || mode == L'G') {
            zString file, certificate;
            bool noFallback = false;
            if (!ParseSignatureCommand(tail, file, certificate, noFallback)) {
                Log(L"Signature check: cannot read the file and certificate paths", kSource, __LINE__);
                return finish(kSignatureNotTrusted);
            }
            return finish(VerifyFileSignature(file.c_str(), certificate.c_str(), noFallback));
        }
    }

    // 9: the run's temporary folder.
    zString folder = ReadTempFolderSwitch(args);
    // One the run's files cannot be put in is refused, never cut to another.
    if (!PathFitsMaxPath(folder.c_str(), L"the temporary folder")) return finish(kCommandLineError);
    bool createdFolder = false;
    if (folder.empty()) {
        folder = NewPrivateFolder();
        createdFolder = !folder.empty();
    }
    if (folder.LastChar() == L'\\') folder.Erase(folder.length() - 1);
    folder.StripQuotes();
    lstrcpynW(g_TempFolder, folder.c_str(), 1024);
    settings.SetTempFolder(zString(g_TempFolder));
    // Only a folder this run made goes as a whole at the end.
    if (createdFolder) DeleteAction().RecordFolderCreated();
    // A refused relaunch leaves no folder of its own behind.
    auto dropCreatedFolder = [&]() {
        if (!createdFolder) return;
        DeleteFileIfExists(DeleteAction::ListPath().c_str());
        RemoveFolderIfExists(g_TempFolder);
    };

    bool runHere = role.isCopy;
    if (!role.isCopy) {
        // 10-11: the copy is made of this module's own file, never of what argv[0] names.
        zString exeName = CopyFileName(modulePath);
        zString srcFolder = FolderOf(modulePath);
        zString tempFolder(g_TempFolder);
        zString copyPath = JoinPath(tempFolder, exeName);
        bool haveFolder = !tempFolder.empty() && !exeName.empty();

        // 13-15, before anything is copied: a copy that could not be started
        // whole is not made at all. Neither its path nor its command line is
        // ever cut to fit.
        zString command =
            BuildRelaunchCommand(args, role, debug, logPath, copyPath, JoinPath(srcFolder, exeName), tempFolder);
        if (haveFolder && (!PathFitsMaxPath(copyPath.c_str(), L"the launcher's copy") ||
                           command.length() >= LAUNCH_MAX_COMMAND_LINE)) {
            if (command.length() >= LAUNCH_MAX_COMMAND_LINE)
                LogF(kSource, __LINE__, L"The relaunch command line of %u characters is too long",
                     static_cast<unsigned>(command.length()));
            dropCreatedFolder();
            return finish(kCommandLineError);
        }

        DeleteAction deletion;
        if (haveFolder) {
            // 12: uncompressed media: the loose files go along.
            std::vector<zString> loose;
            if (!HasSetupStream(modulePath.c_str())) loose = LooseSetupFileNames();
            // A folder that was there before may hold files of the same names:
            // they are never overwritten (nor deleted at the end).
            bool mayWrite = DeleteAction::MayWrite(copyPath.c_str());
            for (size_t i = 0; i < loose.size(); ++i) {
                if (i >= kLooseAlwaysListed && !PathExists(JoinPath(srcFolder, loose[i]), PathFile)) continue;
                mayWrite = DeleteAction::MayWrite(JoinPath(tempFolder, loose[i]).c_str()) && mayWrite;
            }
            if (!mayWrite) {
                dropCreatedFolder();
                return finish(kExtractError);
            }
            deletion.AddFile(copyPath.c_str());
            CopyFileW(modulePath.c_str(), copyPath.c_str(), FALSE);
            CopyLooseSetupFiles(srcFolder, tempFolder, loose, deletion);
        }

        // 16
        bool wait = IniYes(L"WaitInstallation");
        bool custom = IniYes(L"CustomRetCode");
        int onSuccess = -1, onFail = -1;
        if (custom) {
            onSuccess = IniRetCode(L"CustomRetCodeOnSuccess");
            onFail = IniRetCode(L"CustomRetCodeOnFail");
        }

        // 17-19. Without a folder there is no copy to start, and the setup
        // cannot run here either: its paths would land in the drive's root.
        Log(L"Relaunching setup from temp", kSource, 471);
        bool cloneWait = args.FindSwitch(L"clone_wait", nullptr, true, true);
        const DWORD notStarted = (custom && onFail != -1) ? static_cast<DWORD>(onFail) : kNotStarted;
        if (!haveFolder) return finish(static_cast<int>(notStarted));
        const zString shown = MaskPasswordSwitch(command);
        if (role.runPrereq || wait || cloneWait) {
            DWORD r = LaunchAndWait(command.c_str(), show, shown.c_str());
            if (r == kNotStarted) r = notStarted;
            return finish(static_cast<int>(r));
        }
        if (LaunchNoWait(command.c_str(), show, shown.c_str()))
            return finish((custom && onSuccess != -1) ? onSuccess : 0);
        runHere = true; // the copy could not be started: run the setup here
    }

    // 20-23: main path. A copy without a folder has nowhere to put its files.
    if (runHere && !g_TempFolder[0]) return finish(static_cast<int>(kNotStarted));
    if (runHere) {
        tv::InitCommonControls();
        TvSetup setup;
        bool ok = setup.Initialize(instance, argc, argv, role.qArg.empty() ? nullptr : role.qArg.c_str(),
                                   g_Settings);
        if (ok && args.FindSwitch(L"runprerequisites", nullptr, false, false)) {
            RunDeleteAction();
            return finish(0);
        }
        if (ok) setup.Run();
        LogF(kSource, 524, L"Setup returning %d", static_cast<int>(g_ResultCode));
        return finish(setup.MapExitCode(g_ResultCode));
    }
    return finish(static_cast<int>(g_ResultCode));
}

} // namespace
