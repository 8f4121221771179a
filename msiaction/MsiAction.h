#pragma once
// The installation action: prerequisites (the Windows Installer engine
// redistributable first of all), the package, and the hand-over to the
// installation proper ("MSIEXEC.EXE", the script engine library or the
// billboard library).
#include <windows.h>
#include <msi.h>
#include <map>
#include <set>
#include <vector>
#include "foundation/zString.h"
#include "launcher/Action.h"

class Session;
struct STREAM_ENTRY;

// Location kinds answered by MsiAction::GetFile.
enum FileLocationKind {
    kLocationSource = 0,
    kLocationStream = 1,
    kLocationWebDownload = 2,
    kLocationWebInstall = 3,
    kLocationTempFolder = 4,
};

// Key of the package's section in the Setup.INI that a resumed run reads:
// "Y" when the package in the temporary folder was fetched from the web
// before the restart (it is checked again where it is used).
extern const wchar_t* const kDownloadedKey;

// Reboot kinds passed between the prerequisite steps.
enum RebootKind { kRebootNone = 0, kRebootNow = 1, kRebootAfterInstall = 2 };

// Answers of MsiAction::CheckMsiEngineVersion.
enum EngineCheck {
    kEngineNewEnough = -2,
    kEngineSkip = -1,
    kEngineInstall = 0,
    kEngineNoAdmin = 1,
    kEngineNoSpace = 2,
    kEngineUnsupportedOs = 3,
};

// What the engine decision reads from the system: the installed engine's
// version ("Msi.DLL"; "0.0.0.0" when it cannot be read), whether the system
// is 64-bit, whether the user is an administrator and the system's service
// pack. The system's own answers unless a test puts in others.
struct EngineFacts {
    zString (*installedEngineVersion)();
    bool (*is64BitOs)();
    bool (*isAdministrator)();
    WORD (*servicePackMajor)();
};
// Puts in the facts to read (nullptr: the system's); returns the previous ones.
const EngineFacts* SetEngineFacts(const EngineFacts* facts);

// Names of the engine redistributables (sections of "Setup.INI" as well).
extern const wchar_t* const kInstMsiA;      // "INSTMSIA.EXE", Windows 9x
extern const wchar_t* const kInstMsiW;      // "INSTMSIW.EXE", Windows NT, engine 2.x
extern const wchar_t* const kMsi31Redist;   // "WindowsInstaller-KB893803-x86.exe"
extern const wchar_t* const kMsi30Redist;   // "instmsi30.exe"

// One file of a download list: the URL, the file's name (messages and its
// Setup.INI section) and the full local target (filled by DownloadFiles when
// the caller leaves it empty).
struct DownloadItem {
    zString url;
    zString fileName;
    zString targetPath;
    DownloadItem(zString u, zString f, zString t) : url(u), fileName(f), targetPath(t) {}
};

// CabsSize of a package section: "<upper 32 bits>;<lower 32 bits>" in
// decimal; 0 without the semicolon.
ULONGLONG ParseCabsSize(const wchar_t* text);

class MsiAction : public Action {
public:
    MsiAction(UINT actionId, Session* session);
    ~MsiAction() override;

    BOOL Execute() override;

    BOOL InstallPrerequisites(zString& packagePath, int& engineLocation, int& packageLocation, BOOL locate,
                              int& rebootNeeded);
    int CheckMsiEngineVersion(const wchar_t* requiredVersion);
    DWORD InstallMsiEngine(const wchar_t* path, int& rebootKind);
    BOOL IsWinInetRecent();
    BOOL GetScriptMode();
    BOOL AskYesNo(UINT id, const wchar_t* argument, int id2);
    void AppendStartupOption(zString& commandLine, const wchar_t* key, const wchar_t* prefix,
                             const wchar_t* closing, const wchar_t* opening);

    BOOL InstallMsi(const zString& package, int rebootNeeded);
    bool LocateEngineDll(zString& path);
    static void CloseSplash();

    // Getting the setup files from where "Setup.INI" says they lie.
    BOOL GetFile(const wchar_t* fileName, const wchar_t* section, zString& path, BOOL override,
                 int& locationKind, BOOL verify, BOOL report);
    BOOL ExtractFile(const wchar_t* name, zString& out, BOOL report, BOOL force);
    // Downloads each item into the temporary folder (or its own target with
    // keepTarget), offering Retry/Cancel; with verify the file itself (the
    // first item) is checked always, the others when their section names a
    // certificate. FALSE with g_ResultCode set (1602 after a cancel).
    BOOL DownloadFiles(std::vector<DownloadItem>& items, BOOL verify, BOOL keepTarget, BOOL report);
    BOOL DownloadFile(const wchar_t* url, const wchar_t* fileName, zString& path, BOOL verify, BOOL keepTarget,
                      BOOL report);
    BOOL GetCertKey(const wchar_t* fileName, zString& certificatePath);
    BOOL VerifyFile(const wchar_t* file, const wchar_t* certificate, BOOL asChild);
    // A downloaded program or package: against its certificate when one is
    // named (VerifyFile), else signed and trusted by any publisher, in this
    // process. FALSE with 1621 (silent) or the check's code.
    BOOL VerifyDownload(const wchar_t* file, const wchar_t* certificate, BOOL asChild);
    BOOL CheckDiskSpace(const wchar_t* path);

    // The .NET Framework and J# redistributables.
    BOOL InstallDotNet(int& rebootKind, int& rebootNeeded, int& redistRan);
    BOOL NeedDotNet(BOOL& quiet, LANGID& language, const zString& langPacks);
    BOOL NeedJSharp(const zString& langPacks);
    int GetStartupOption(const wchar_t* key, const wchar_t* silentKey);
    BOOL RunDotNetRedist(BOOL quiet, LANGID language, const zString& langPacks, BOOL needNet, BOOL needJ,
                         DWORD& code);
    // The redistributable's command line (the parameters behind its path).
    zString BuildDotNetCommandLine(BOOL quiet, LANGID language, BOOL needNet, BOOL needJ);
    BOOL HandleRedistResult(DWORD code, int& rebootKind, int& rebootNeeded, int& redistRan, BOOL acceptCancel);
    LANGID GetDotNetUiLanguage(LANGID language);
    BOOL CheckDotNetRedist(LANGID language, int locationKind);
    BOOL GetDotNetRedistSp(LANGID language);
    BOOL GetDotNetFxSp(const zString& languages);
    BOOL GetLanguagePack(int kind, const zString& langPacks, BOOL withJ);

    // Restart with resume. Reboot answers FALSE when nothing was registered
    // that would resume the run (then nothing restarts; 1628 is stored).
    BOOL Reboot(const wchar_t* properties, BOOL afterReboot);
    BOOL HasPendingInstallerRunOnce(const zString& package);
    // The properties the run that stopped for the restart left out, asked
    // for again (a run without user interface cannot ask: 1209).
    BOOL AskLeftOutProperties();
    BOOL MatchRunOnceEntry(HKEY key, const wchar_t* name);

    // Script-driven packages only: every Binary record whose name begins
    // with "TVSetup.dll" is copied out and its resources unpacked into
    // %TEMP%\<TempPathGuid>. Always false (the installation goes on).
    bool ExtractEngineFromPackage(const zString& package);
    // "TvConfig.ini" [SetupDefaults] TempPathGuid from the library's own
    // stream, then every entry of that stream into %TEMP%\<TempPathGuid>
    // (made new, entered for deferred deletion). True when all were unpacked.
    bool ExtractEngineResources(const zString& library);

    bool IsResumePending() const { return m_resumePending != 0; }
    bool IsScriptDriven() const { return m_scriptDriven != 0; }
    bool IsRedistRebootSet() const { return m_redistReboot != 0; }

private:
    BOOL FetchEngineRedist(const wchar_t* name, zString& path, BOOL override, int& location, BOOL report);
    bool FindInstalledPackage(zString& packagePath);
    BOOL RunEngineRoute(const zString& package, const zString& properties);
    bool RunBillboardRoute(const zString& package, const zString& properties, BOOL& result);
    void RunPlainRoute(const zString& package, const zString& commandLine);
    bool RegisterResumeCommand(DWORD noSuppressRebootKey, const zString& properties, zString& why);
    // The launcher the registered commands start: one that only
    // administrators can replace.
    zString ResumeLauncherPath();
    zString LauncherCopyInTempFolder();

    int m_resumePending = 0;
    int m_scriptDriven = 0;
    wchar_t m_winInetVersion[30] = {};
    int m_winInetRecent = 0;
    int m_redistReboot = 0;
    int m_engineFailed = 0;
    // Resource folders this action made (a second library may share one).
    std::set<zStringI> m_resourceFolders;
};

// ---- Helpers of the hand-over ---------------------------------------------

// The billboard library's entry TVExternalUIInstall: the package, the
// property string, the right-to-left flag (one byte) and the billboard type;
// the callee removes its arguments.
typedef int(WINAPI* ExternalUiInstallFn)(const wchar_t*, const wchar_t*, bool, int);

// Puts a transform into the TRANSFORMS property of a property string: joins
// it to the transforms already listed (";"), fills an empty value, or adds
// the property; a transform already listed (by file name) is not added again.
// The transforms are joined in double quotes, whatever form the value had.
void AddTransformToCommandLine(const zString& transform, zString& commandLine);
// Where the property name (with its "=") begins in a property string, without
// case, at the start or after a blank or tab only; npos when absent.
size_t FindPropertyName(const zString& properties, const wchar_t* name);

// The package's summary information names a 64-bit platform.
bool IsPackage64Bit(const wchar_t* package);

// The file lies directly in the launcher's temporary folder.
bool IsInTempFolder(const wchar_t* file);

// Transforms that the installation leaves in the user's temporary folder:
// the ones present before the hand-over are remembered, and afterwards only
// those that are new and were created at or after the start are deleted.
class TransformSnapshot {
public:
    // Lists the "*.mst" files of the user's temporary folder now.
    void Take();
    bool Contains(const zString& name) const;
private:
    std::set<zStringI> m_names;
};
void DeleteNewTransforms(const FILETIME& start, const TransformSnapshot& before);

// The part of a path before its last backslash (empty without one), and
// the part after it (the whole path without one).
zString FolderOfPath(const zString& path);
zString FileNameOfPath(const zString& path);

// Encloses a path in double quotes, adding a quote only where one is missing.
zString QuotePath(const zString& path);

// "<Q(msiexec)><switch><Q(package)> <properties>" for a session MSI
// operation (0 install, 1 administrative, 2 repair, 3 advertise,
// 4 uninstall, 5 patch); repair and advertise take the option letters.
zString BuildMsiCommandLine(const zString& msiexec, int operation, const zString& optionLetters,
                            const zString& package, const zString& properties);

// The verbose log's file when logging is on, else empty (the resume command
// carries it after " /debuglog").
zString GetDebugLogPath();

// The property string with the values of PASSWORD-like properties hidden,
// for the log.
zString MaskProperties(const zString& properties);

// ---- The resume command ------------------------------------------------------

struct ResumeCommandParts {
    zString launcher;         // the launcher to start, unquoted
    zString operationSwitch;  // ResumeOperationSwitch
    LANGID language = 0;
    zString setupFolder;
    zString tempFolder;       // with its trailing backslash
    zString properties;       // the installer properties
    bool formA = false;       // through the launcher's "/k" entry, with "/w"
    bool useResumeSwitch = false;  // "/c" at the end
    zString logPath;          // " /debuglog" and the path when not empty
};
// full: the command with the texts themselves (for the log); stored: the
// same with "%TV_T%", "%TV_E%" and (for properties that are not empty)
// "%TV_V%" standing for them.
void BuildResumeCommand(const ResumeCommandParts& parts, zString& full, zString& stored);
// "/a", "/f" + letters, "/j" + letters, "/x", "/p", or empty for an installation.
zString ResumeOperationSwitch(int operation, const zString& optionLetters);
// The property string without the assignments whose names may hold a
// secret; their names go to removed. Unchanged when there are none.
zString RemoveSecretProperties(const zString& properties, std::vector<zString>& removed);

// ---- .NET detection ----------------------------------------------------------

struct DotNetInstall {
    DWORD install = 0;
    DWORD sp = 0;
};
typedef std::map<zStringI, DotNetInstall> DotNetLanguageMap;
// The comma-separated language ids as a map, every entry {0, 0}.
DotNetLanguageMap SplitLanguagePacks(const zString& langPacks);
BOOL EnumDotNetVersions(const wchar_t* root, const zString& version, DotNetInstall& result,
                        DotNetLanguageMap& languages);
BOOL FindDotNetVersions(const zString& version, DotNetInstall& result, DotNetLanguageMap& languages);
BOOL ReadDotNetInstallValues(HKEY key, const wchar_t* subkey, DotNetInstall& result);
zString GetDotNetLangPackKey(const zString& language);
zString GetDotNetLangPackVersion(const zString& language);
// The decimal text of value followed by suffix.
zString IntToString(int value, const wchar_t* suffix);

// ---- Small utilities shared with the engine extraction ---------------------

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).
zString FormatGuid(const GUID& guid);

// value in radix 2..36 (other radixes give ""); a minus sign only in radix
// 10, other radixes show the 32 bits unsigned.
zString IntToStringRadix(int value, int radix);

// Deletes its files, then its folder, when it goes out of scope.
class TempFolderCleanup {
public:
    explicit TempFolderCleanup(const zString& folder) : m_folder(folder) {}
    ~TempFolderCleanup();
    TempFolderCleanup(const TempFolderCleanup&) = delete;
    TempFolderCleanup& operator=(const TempFolderCleanup&) = delete;
    void AddFile(const zString& path) { m_files.push_back(path); }
private:
    zString m_folder;
    std::vector<zString> m_files;
};

// An installer handle closed on scope exit.
class MsiHandle {
public:
    MsiHandle() = default;
    explicit MsiHandle(MSIHANDLE h) : m_handle(h) {}
    ~MsiHandle() { Close(); }
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    void Close();
    MSIHANDLE* operator&() { return &m_handle; }
    operator MSIHANDLE() const { return m_handle; }
private:
    MSIHANDLE m_handle = 0;
};

// Thrown when reading a package stream fails.
struct CLocalError {
    UINT code = 0;
    wchar_t message[1024] = {};
    int flag = 0;
    CLocalError(UINT c, const wchar_t* text);
};

// The launcher holds no installer session: nothing is written, 1627.
UINT LogMsiError(const CLocalError& error, MSIHANDLE handle, const wchar_t* prefix);

// ---- Getting files ---------------------------------------------------------

// The file name a URL (or path) ends in, behind its last "/" (else its last
// "\"), when it is one plain name with no query or fragment part; else
// empty. Only such names become files in the temporary or cache folder.
zString UrlFileName(const zString& url);

// STREAM::ExtractAll callback for the resources behind the engine library:
// context is the destination folder; each entry goes there under its own
// (plain) name and is listed for deferred deletion under a key of its own.
bool ExtractResourceCallback(STREAM_ENTRY* entry, void* folder, zString& outPath);

// The name of a stream entry, copied.
zString CopyString(const STREAM_ENTRY& entry);

// Copies the stream in field `field` of an installer record into the file
// (created anew, not shared). 0 on success; the installer's code when the
// stream cannot be read; the Win32 error as an HRESULT when the file cannot
// be made or written, except that with tolerateSharing a file in use by
// another (sharing or lock violation) answers 0 without being written.
UINT WriteRecordStreamToFile(MSIHANDLE record, const wchar_t* path, UINT field, BOOL tolerateSharing);
