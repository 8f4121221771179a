#pragma once
// The one setup run: properties, the parsed Setup.INI, the command lines
// handed on to the installation, the setup stream of the launcher file and
// the run's folders and flags. Every action reaches the run through it.
#include <windows.h>
#include <map>
#include <vector>
#include "foundation/zString.h"
#include "launcher/ArgumentList.h"
#include "launcher/SetupStream.h"
#include "launcher/IniFile.h"
#include "foundation/OsRequirements.h"

class SetupSettings;
class TvSetupDlg;
class SplashWindow;
class InstanceManager;

// Process-wide buffers of the session (read elsewhere without a lock).
extern wchar_t g_SetupFolder[1024];
extern wchar_t g_SetupIniPath[1024];
// Text of the "/p" switch; wiped once the password has been checked.
extern wchar_t g_CommandLinePassword[100];

// Session property ids.
enum SessionPropertyId {
    kPropProductCode = 1,
    kPropPackageCode = 2,
    kPropProductVersion = 3,
    kPropMsiVersion = 4,       // required Windows Installer engine version
    kPropPackageName = 5,      // also the name of the package's section
    kPropLangTransform = 6,
    kPropMsiProperties = 7,    // properties for the package
    kPropOptionLetters = 8,    // /j
    kPropEngineUrl9x = 9,      // /uA
    kPropEngineUrlNt = 10,     // /uW
    kPropPackageUrl = 11,      // /uM
    kPropCacheFolder = 12,     // /b
    kPropDotNetVersion = 13,
    kPropBillboardType = 19,
    kPropUpgradeCode = 20,
};

// Operating-system facts recorded by OSAction.
struct OsInfo {
    DWORD kind = 1;        // 1 9x/unknown, 2 NT x86 and others, 3 Alpha, 4 MIPS, 5 PowerPC, 7 Win32s
    DWORD supported = 0;
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    DWORD platformId = 0;
};

// Installation-in-progress values of the run (MSI operation).
enum MsiOperation {
    kOpInstall = 0, kOpAdmin = 1, kOpRepair = 2, kOpAdvertise = 3, kOpUninstall = 4, kOpPatch = 5
};

// Percentage of done in total for the progress bar: never above 100.
DWORD GetPercent(DWORD done, DWORD total);

// msi.dll queries, bound at run time and guarded: a fault inside msi.dll,
// or msi.dll missing, answers ERROR_MOD_NOT_FOUND (126).
UINT MsiProductInfo(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD size);
bool MsiProductPropertyQuery(const wchar_t* productCode, const wchar_t* property, wchar_t* buffer, DWORD size);
UINT MsiRelatedProduct(const wchar_t* upgradeCode, DWORD index, wchar_t* productCode /* 39 */);

bool IsProductCodeInstalled(const zString& productCode);

// A number of the session's IniFile: the default when the value is absent
// or empty, else _wtoi of the text.
int GetIniFileInt(const IniFile& ini, const wchar_t* section, const wchar_t* key, int def);

// A timer tick seen while a child program runs: steps the progress
// window's bar (back to 0 once full) and serves its messages.
void ForwardTimerTick(int step);

// The running system is of the Windows 9x family (GetVersion's high bit).
bool IsWin9x();
bool GetInstalledProductProperty(const zString& productCode, const wchar_t* property, zString& out);

class Session;

// The operating-system requirement tests read through the session: its OS
// facts, its Setup.INI and property 4.
class SessionOsSource : public OsRequirementSource {
public:
    explicit SessionOsSource(Session* session) : m_session(session) {}
    void GetOsVersion(DWORD& major, DWORD& minor, DWORD& build, DWORD& platform) override;
    DWORD GetIniNumber(const wchar_t* section, const wchar_t* key) override;
    bool GetIniSectionKeys(const wchar_t* section, std::vector<std::wstring>& keys) override;
    std::wstring GetRequiredMsiVersion() override;

private:
    Session* m_session;
};

// The requirement tests of foundation/OsRequirements.h over the run's session.
BOOL CheckOsRequirement(const wchar_t* section, Session* session);
BOOL CheckServicePack(const wchar_t* section, Session* session);
BOOL MatchesAnyOsRequirement(const wchar_t* listSection, Session* session);

class Session : public IStreamProgress {
public:
    Session(HINSTANCE instance, SetupSettings* settings);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // IStreamProgress
    bool OnProgress(DWORD done, DWORD total) override;
    void OnFileStart(DWORD kind, const wchar_t* name) override;

    // Switches of the command line (SessionSwitches.cpp).
    bool ParseSwitch(const wchar_t* text);

    // The run (SessionRun.cpp).
    bool Run();
    bool Initialize();
    bool Install();
    bool UpgradeCheck();
    int PromptReboot();
    bool ShowSplash();
    bool FindSplashBitmap(LANGID language, wchar_t* path /* 1024 */);
    bool CreateSetupDialog();
    bool IsOsSupported();
    void ReportUnsupportedOs();
    // The installation step of Install(): the installation action, then the
    // progress window goes.
    bool RunInstallationAction();
    void DumpSetupIniToLog();

    // Properties
    zString GetProperty(int id) const;
    bool HasProperty(int id) const;
    void SetProperty(int id, const zString& value, bool force = false);
    void SetPropertyFromIni(int id, const wchar_t* section, const wchar_t* key, const wchar_t* def);
    void AppendProperty(int id, const zString& text, const wchar_t* separator);

    // Setup.INI
    IniFile& GetSetupIni() { return m_setupIni; }
    const IniFile::Section* FindIniSection(const wchar_t* section) const;
    zString GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* def);
    DWORD GetIniInt(const wchar_t* section, const wchar_t* key, DWORD def, int base = 10);
    bool GetIniBool(const wchar_t* section, const wchar_t* key, bool def);
    bool GetIniSectionKeys(const wchar_t* section, std::vector<zString>& keys);

    // Command lines
    void AddEngineArgument(const wchar_t* sw, const wchar_t* value, bool forceQuotes);
    const zString& GetEngineCommandLine() const { return m_engineCmdLine; }
    // The script's subset of the engine arguments (reads Setup.INI first
    // when it is not read yet).
    const zString& GetScriptCommandLine();
    void AddMinorUpgradeArgs();
    void AddReinstallArgs(const std::vector<zString>& list);
    void ScheduleReboot(bool flag);

    // Extraction from the setup stream
    bool StreamHasFile(const wchar_t* name) const;
    bool ExtractFile(const wchar_t* name, bool report, bool force, const wchar_t* target, bool record);
    bool ExtractAllFiles();
    bool ExtractSetupIni();
    bool ExtractLanguageIni();
    bool ExtractLanguageTransform();
    static bool OnExtractEntry(STREAM_ENTRY* entry, void* context, zString& outPath);

    // Installed product
    zString GetProductCode();
    zString GetPackageCode();
    zString GetProductVersion();
    bool IsProductInstalled();
    LANGID GetProductLanguage();
    zString GetInstallLocation(const zString& productCode);
    zString GetVersionString(const zString& productCode);
    zString FindRelatedProduct(const zString& upgradeCode, const zString& minVersion,
                               const zString& maxVersion, const zString& languages, DWORD attributes);
    bool MatchesRelatedProduct(const zString& productCode, const zString& minVersion,
                               const zString& maxVersion, const zString& languages, DWORD attributes);

    // Folders, files, packages
    void SetLauncherPath(const wchar_t* path);
    zString GetLauncherPath() const { return m_launcherPath; }
    void SetLauncherFolder(const wchar_t* folder) { m_launcherFolder = folder; }
    const wchar_t* GetLauncherFolder() const { return m_launcherFolder.c_str(); }
    void SetSetupFolder(const wchar_t* folder);
    const wchar_t* GetSetupFolder() const { return m_setupFolder.c_str(); }
    void SetSourcePath(const wchar_t* path);
    const wchar_t* GetSourceFolder() const { return m_sourceFolder; }
    bool IsSourcePathSet() const { return m_sourcePathSet != 0; }
    zString GetFilesFolder() const;
    bool UsesTempFolder() const { return m_mediaKind != 2; }
    int GetMediaKind() const { return m_mediaKind; }
    void SetMediaKind(int kind) { m_mediaKind = kind; }
    zString GetLocation(const wchar_t* fileName);
    bool HasMsiPackage();
    bool IsWebInstallPackage();
    bool HasClickOncePackage();
    bool LaunchClickOnce();
    DWORD GetBillboardType() const;
    bool RequiredMsiVersionA() const;
    bool RequiredMsiVersionB() const;

    STREAM* GetStream() const { return m_stream; }
    DWORD GetRequiredSpace() const { return m_requiredSpace; }
    void SetRequiredSpace(DWORD bytes) { m_requiredSpace = bytes; }
    HINSTANCE GetModuleInstance() const { return m_instance; }
    InstanceManager* GetInstanceManager() const { return m_instanceManager; }
    const OsInfo& GetOsInfo() const { return m_osInfo; }
    void SetOsInfo(const OsInfo& info) { m_osInfo = info; }
    SetupSettings* GetSettings() const { return m_settings; }
    // Set while a disk step runs, so that its own Setup.INI reads do not
    // start another one.
    bool InDiskAction() const { return m_inDiskAction; }
    void SetInDiskAction(bool v) { m_inDiskAction = v; }

    // Run state
    void SetRunKind(int kind) { m_runKind = kind; }
    int GetRunKind() const { return m_runKind; }
    bool IsFullSetup() const { return m_runKind == 1; }
    bool IsPackageOnly() const { return m_runKind == 2; }
    void SetRebootNeeded(bool v) { m_rebootNeeded = v ? 1 : 0; }
    bool IsRebootNeeded() const { return m_rebootNeeded != 0; }
    void SetResumePending(bool v) { m_resumePending = v ? 1 : 0; }
    bool IsResumePending() const { return m_resumePending != 0; }
    void SetRebootPending(bool v) { m_rebootPromptPending = v ? 1 : 0; }
    bool IsRebootPending() const { return m_rebootPromptPending != 0; }
    bool IsRebootScheduled() const { return m_rebootScheduled != 0; }

    int GetMsiOperation() const { return m_msiOperation; }
    void SetMsiOperation(int op) { m_msiOperation = op; }
    int GetUpgradeMode() const { return m_upgradeMode; }
    void SetUpgradeMode(int mode) { m_upgradeMode = mode; }
    bool HasExistingExtraction() const { return m_existingExtraction != 0; }
    bool HasResponseFile() const { return m_responseFile != 0; }
    bool IsHideProgress() const { return m_hideProgress != 0; }
    bool IsTransformFromSource() const { return m_transformFromSource != 0; }
    // "/c" was given: the run resumes on an existing extraction.
    bool HasResumeSwitch() const { return m_resumeSwitch != 0; }
    // "/t" named the setup folder (the one the resumed run's files lie in).
    bool HasSetupFolderFromSwitch() const { return m_setupFolderFromSwitch != 0; }
    // Properties whose values the run that stopped for a restart did not
    // keep (they may be secret): the resumed run asks for them.
    const std::vector<zString>& GetPropertiesToAsk() const { return m_askProperties; }
    void ClearPropertiesToAsk() { m_askProperties.clear(); }
    int GetInstanceId() const { return m_instanceId; }
    void SetInstanceId(int id) { m_instanceId = id; }
    bool GetSourceFlag() const { return m_sourceFlag != 0; }
    bool InstancesInUse() const { return m_instancesInUse != 0; }
    int IsSplashShown() const { return m_splashShown; }
    SplashWindow* GetSplashWindow() const { return m_splash; }
    void SetDotNetFlags(bool v10, bool v11, bool v20) {
        m_dotNet10 = v10; m_dotNet11 = v11; m_dotNet20 = v20;
    }
    bool IsDotNet10() const { return m_dotNet10 != 0; }
    bool IsDotNet11() const { return m_dotNet11 != 0; }
    bool IsDotNet20() const { return m_dotNet20 != 0; }
    int GetDotNetServicePack() const { return m_dotNetSp; }
    void SetDotNetServicePack(int sp) { m_dotNetSp = sp; }

    // Progress window
    TvSetupDlg* GetProgressDialog() const { return m_progressDialog; }
    void SetProgressWindows(HWND messageControl, HWND statusControl) {
        m_messageControl = messageControl; m_statusControl = statusControl;
    }
    void ShowActionStatus(UINT id) { ShowStatusString(m_statusControl, id); }
    void ShowStatusString(HWND control, UINT id);
    void SetStatusText(const wchar_t* text);
    void SetDialogTitle(const wchar_t* text);

private:
    void SetTempFolderFromSwitch(const wchar_t* rest);

    std::map<int, zString> m_properties;
    int m_msiOperation = 0;
    IniFile m_setupIni;
    int m_upgradeMode = 0;
    DWORD m_requiredDiskSpace = 0;
    int m_existingExtraction = 0;
    int m_responseFile = 0;
    BYTE m_dotNet10 = 0, m_dotNet11 = 0, m_dotNet20 = 0;
    int m_dotNetSp = -1;
    BYTE m_sourcePathSet = 0;
    wchar_t m_sourceFolder[MAX_PATH] = {};
    BYTE m_hideProgress = 0;
    int m_instanceId = -4;
    BYTE m_transformFromSource = 0;
    BYTE m_resumeSwitch = 0;
    BYTE m_setupFolderFromSwitch = 0;
    std::vector<zString> m_askProperties;
    BYTE m_sourceFlag = 1;
    SetupSettings* m_settings = nullptr;
    SplashWindow* m_splash = nullptr;
    zString m_engineCmdLine;
    zString m_scriptCmdLine;
    zString m_launcherPath;
    TvSetupDlg* m_progressDialog = nullptr; // owned; made by CreateSetupDialog
    OsInfo m_osInfo;
    STREAM* m_stream = nullptr;
    zString m_setupFolder;
    zString m_launcherFolder;
    DWORD m_requiredSpace = 0;
    int m_mediaKind = 2;
    HWND m_messageControl = nullptr;
    HWND m_statusControl = nullptr;
    HINSTANCE m_instance = nullptr;
    int m_runKind = 1;
    int m_splashShown = 0;
    int m_rebootNeeded = 0;
    int m_resumePending = 0;
    int m_rebootPromptPending = 0;
    int m_rebootScheduled = 0;
    wchar_t m_setupPassword[100] = {};
    InstanceManager* m_instanceManager = nullptr;
    BYTE m_instancesInUse = 0;
    bool m_inDiskAction = false;
    struct PendingScriptArgument {
        zString sw;
        zString value;
        bool forceQuotes;
    };
    std::vector<PendingScriptArgument> m_pendingScript;
    void FlushScriptArguments();

public:
    DWORD GetRequiredDiskSpaceKb() const { return m_requiredDiskSpace; }
    void SetRequiredDiskSpaceKb(DWORD kb) { m_requiredDiskSpace = kb; }
};
