// The installation action: prerequisites, the package and the hand-over.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "msiaction/PackageCache.h"
#include "foundation/FileSystem.h"
#include <cwchar>

// Carries an installation from the first checks to the hand-over to the installer. Execute opens a
// ClickOnce package when there is no installer package; otherwise it asks for property values lost
// over a restart, lets InstallPrerequisites bring in the engine and .NET and locate the package,
// and passes the path to InstallMsi. The session supplies the settings and receives the reboot
// flags, while g_ResultCode carries the outcome to the end of the run. CheckMsiEngineVersion
// decides whether an engine is needed, and InstallMsiEngine runs its redistributable only after
// the package has been located.
const wchar_t* const kInstMsiA = L"INSTMSIA.EXE";
const wchar_t* const kInstMsiW = L"INSTMSIW.EXE";
const wchar_t* const kMsi31Redist = L"WindowsInstaller-KB893803-x86.exe";
const wchar_t* const kMsi30Redist = L"instmsi30.exe";
const wchar_t* const kDownloadedKey = L"Downloaded";

namespace {

const wchar_t kStartup[] = L"Startup";
// A value the resumed run needs and cannot ask for without a user interface.
const DWORD kSecretNotAvailable = 1209;
using msiglue::PauseProgress;


zString SystemMsiVersion() {
    wchar_t version[30] = L"";
    wchar_t languages[512] = L"";
    GetFileVersionAndLanguages(L"Msi.DLL", version, 30, languages, 512);
    return zString(version[0] ? version : L"0.0.0.0");
}

bool SystemIs64Bit() { return Is64BitOs(); }
bool SystemAdministrator() { return IsAdministratorsMember() != FALSE; }

WORD SystemServicePackMajor() {
    OSVERSIONINFOEXW ex = {};
    // The size has to be that of the extended structure, since the plain one has no service pack
    // fields for GetVersionExW to fill. A failed call counts as no service pack.
    ex.dwOSVersionInfoSize = sizeof(ex);
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex)) ? ex.wServicePackMajor : 0;
}

// The system facts the engine decisions rest on are reached through this table of functions, so a
// different set can stand in for the real machine. They are called anew at each use and nothing is
// cached here.
const EngineFacts kSystemEngineFacts = {SystemMsiVersion, SystemIs64Bit, SystemAdministrator,
                                        SystemServicePackMajor};
const EngineFacts* g_engineFacts = &kSystemEngineFacts;

zString InstalledMsiVersion() { return g_engineFacts->installedEngineVersion(); }

} // namespace

// Only the pointer is kept, so the table given must live as long as it is in use. Null brings the
// system's own facts back, and the returned previous table lets a caller restore what was set
// before.
const EngineFacts* SetEngineFacts(const EngineFacts* facts) {
    const EngineFacts* previous = g_engineFacts;
    g_engineFacts = facts ? facts : &kSystemEngineFacts;
    return previous;
}

// ---- MsiAction ---------------------------------------------------------------

MsiAction::MsiAction(UINT actionId, Session* session) : Action(actionId, session) {}

MsiAction::~MsiAction() = default;

void MsiAction::CloseSplash() { msiglue::DestroyProgressWindow(); }

BOOL MsiAction::Execute() {
    if (!m_session->HasMsiPackage()) {
        // Neither way out may end the run as a success it was not.
        if (!m_session->HasClickOncePackage()) {
            MSILOG(L"PackageName names no Windows Installer package and [Startup] ClickOncePackage is empty");
            g_ResultCode = 1153;
            ReportError(1153);
            return FALSE;
        }
        if (m_session->LaunchClickOnce()) return TRUE;
        MSILOG(L"The ClickOnce package '%s' could not be opened",
               m_session->GetIniString(kStartup, L"ClickOncePackage", L"").c_str());
        g_ResultCode = 1628;
        ReportError(1628);
        return FALSE;
    }
    // The values are asked for before any prerequisite is fetched or installed, so a user who
    // declines, or a silent run that cannot ask, ends with the machine unchanged by the steps
    // below.
    if (!AskLeftOutProperties()) return FALSE;
    zString package;
    int engineLocation = 0, packageLocation = 0, rebootNeeded = 0;
    if (!InstallPrerequisites(package, engineLocation, packageLocation, TRUE, rebootNeeded)) return FALSE;
    if (package.empty()) {
        // A location kind this launcher does not know gives no path: the
        // installer would be started with nothing to install.
        zString name = m_session->GetProperty(kPropPackageName);
        MSILOG(L"No path for the package '%s' (location kind %d)", name.c_str(), packageLocation);
        g_ResultCode = 1155;
        ReportError(1155, name.c_str());
        return FALSE;
    }

    // Checked after the prerequisites because they may just have installed a newer engine; the
    // version is read again here. CompareVersions is positive when its second argument is the
    // newer one, so a negative result means the installed engine is older than 4.5.
    if (m_session->GetIniInt(kStartup, L"ScriptDriven", 0, 10) == 3) {
        // "4.05" reads as 4.5: an engine of exactly 4.5 passes.
        if (CompareVersions(L"4.05.0.0", InstalledMsiVersion().c_str()) < 0) {
            g_ResultCode = 1713;
            ReportError(1713);
            MSILOG(L"Windows Installer 4.5 or newer is required to run this installation but is not present on "
                   L"the machine. Setup will now exit.");
            return FALSE;
        }
    }
    // With a restart due first, caching is left out in this run.
    if (!rebootNeeded && m_session->GetSourceFlag()) {
        if (!CacheMsiPackage(*m_session, m_session->GetProperty(kPropPackageName), package)) {
            CloseSplash();
            return FALSE;
        }
    }
    // A package of kind kLocationWebInstall goes on exactly as located. For the other kinds the
    // full path is taken first, because the length limit has to hold for the path the installer
    // really gets; when no full path can be made, the located one is measured and used.
    if (packageLocation != kLocationWebInstall) {
        zString full = FullPath(package);
        if (!full.empty()) package = full;
        // The installer cannot open a longer path (it faulted on one).
        if (!PathFitsMaxPath(package.c_str(), L"the package")) {
            g_ResultCode = 1155;
            ReportError(1155, package.c_str());
            return FALSE;
        }
    }
    // The result code is judged only after the package has run. A failure of the package itself,
    // such as 1603, is kept and not replaced by 1156; only 0 and the two reboot successes give way
    // to it.
    BOOL result = InstallMsi(package, rebootNeeded);
    // A failed engine redistributable stays the run's result: the package
    // installing fine afterwards does not turn it into a success.
    if (m_engineFailed && (g_ResultCode == 0 || g_ResultCode == ERROR_SUCCESS_REBOOT_INITIATED ||
                           g_ResultCode == ERROR_SUCCESS_REBOOT_REQUIRED))
        g_ResultCode = 1156;
    return result;
}

// Stops at the first name without a value: 1209 when no user interface is allowed, -1 when the
// user gives none. Names answered before that have already been added to the session, but the list
// of names to ask is left whole.
BOOL MsiAction::AskLeftOutProperties() {
    for (const zString& name : m_session->GetPropertiesToAsk()) {
        if (!msiglue::IsUIAllowed()) {
            MSILOG(L"The value of %s was not kept over the restart, and a run without user interface cannot ask "
                   L"for it",
                   name.c_str());
            g_ResultCode = kSecretNotAvailable;
            return FALSE;
        }
        zString value;
        if (!msiglue::AskPropertyValue(name, value)) {
            MSILOG(L"The value of %s was not given", name.c_str());
            g_ResultCode = static_cast<DWORD>(-1);
            return FALSE;
        }
        // NAME="value" with the value's quotes doubled, as the installer reads it.
        zString assignment = name + L"=\"";
        for (size_t i = 0; i < value.length(); ++i) {
            if (value[i] == L'"') assignment += L"\"";
            assignment += value[i];
        }
        assignment += L"\"";
        // The assignment goes two ways, into the property text for the installer and as a /v
        // argument for the script engine. A value of a"b under the name KEY is passed as
        // KEY="a""b".
        m_session->AppendProperty(kPropMsiProperties, assignment, L" ");
        m_session->AddEngineArgument(L"/v", assignment.c_str(), true);
        // The wipes overwrite the characters in place, so they must stay behind the two calls
        // above, which would otherwise pass on zeros. SecureZeroMemory is used because a plain
        // fill of memory that is not read again may be optimized away.
        SecureZeroMemory(&value[0], value.length() * sizeof(wchar_t));
        SecureZeroMemory(&assignment[0], assignment.length() * sizeof(wchar_t));
    }
    m_session->ClearPropertiesToAsk();
    return TRUE;
}

BOOL MsiAction::FetchEngineRedist(const wchar_t* name, zString& path, BOOL override, int& location, BOOL report) {
    return GetFile(name, name, path, override, location, TRUE, report);
}

// Looks for a package file the machine already knows, so that nothing has to be fetched. The
// product being installed is not enough: its package code must equal the session's, since the same
// product can have been installed from a different build of the package. The recorded install
// source is tried first, then the network sources. On failure the path comes back empty, unless
// the product or package code already ruled the search out, in which case it is untouched.
bool MsiAction::FindInstalledPackage(zString& packagePath) {
    zString productCode = m_session->GetProductCode();
    wchar_t installedCode[50] = L"";
    DWORD size = 50;
    UINT r = tv::CallMsiGuarded(
        [&] { return tv::msi::MsiGetProductInfoW(productCode.c_str(), L"PackageCode", installedCode, &size); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS) return false;
    if (zStringI(installedCode) != zStringI(m_session->GetPackageCode().c_str())) return false;

    wchar_t packageName[1024] = L"";
    wchar_t installSource[1024] = L"";
    DWORD n1 = 1024, n2 = 1024;
    tv::CallMsiGuarded(
        [&] { return tv::msi::MsiGetProductInfoW(productCode.c_str(), L"PackageName", packageName, &n1); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    tv::CallMsiGuarded(
        [&] { return tv::msi::MsiGetProductInfoW(productCode.c_str(), L"InstallSource", installSource, &n2); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    packagePath = zString(installSource) + packageName;
    if (PathExists(packagePath.c_str(), 4)) return true;

    packagePath = L"";
    // The index has to start at 0 and rise by one for each call, as the enumeration requires. Any
    // error ends the loop, the normal end of the list included, and an empty source is passed
    // over.
    for (DWORD index = 0;; ++index) {
        wchar_t source[1024] = L"";
        DWORD len = 1024;
        UINT e = tv::CallMsiGuarded(
            [&] {
                return tv::msi::MsiSourceListEnumSourcesW(productCode.c_str(), nullptr, MSIINSTALLCONTEXT_MACHINE,
                                                          MSICODE_PRODUCT | MSISOURCETYPE_NETWORK, index, source,
                                                          &len);
            },
            static_cast<UINT>(ERROR_MOD_NOT_FOUND));
        if (e != ERROR_SUCCESS) break;
        if (!source[0]) continue;
        zString candidate = zString(source) + packageName;
        if (PathExists(candidate.c_str(), 4)) {
            packagePath = candidate;
            return true;
        }
    }
    return false;
}

// Works in a fixed order: decide on the engine, fetch it, locate the package, install the engine,
// settle the restart, verify the package if that was put off. Fetching comes before installing, so
// a redistributable or package that cannot be had fails the run before the engine is changed. On a
// failing return the session's two reboot flags stay false, because they are set from rebootNeeded
// only at the very end.
BOOL MsiAction::InstallPrerequisites(zString& packagePath, int& engineLocation, int& packageLocation, BOOL locate,
                                     int& rebootNeeded) {
    int rebootKind = 0, redistRan = 0, dotNetDone = 0, engineToInstall = 0, override = 0;
    zString enginePath;

    rebootNeeded = 0;
    SetExecuted();
    m_session->SetRebootNeeded(false);
    m_session->SetRebootPending(false);

    const bool needs3x = m_session->RequiredMsiVersionB();
    // InstallDotNet is called from three places but runs at most once. It goes first when neither
    // a 3.x engine nor .NET 2.0 is wanted; otherwise it waits until the engine question is
    // settled, and runs after the engine when one is to be installed.
    if (!needs3x && !m_session->IsDotNet20()) {
        dotNetDone = 1;
        if (!InstallDotNet(rebootKind, rebootNeeded, redistRan)) return FALSE;
    }

    // When the .NET step has already run a redistributable and no 3.x engine is required, the
    // engine is not checked again.
    bool decide = !(redistRan && !needs3x);
    if (decide) {
        // A positive answer ends the run and 0 asks for an engine, which is installed only in a
        // full setup. A negative answer leaves the engine as it is.
        int r = CheckMsiEngineVersion(m_session->GetProperty(kPropMsiVersion).c_str());
        if (r > 0) {
            MSILOG(L"MSI 3.1 needs to be installed, but is not available");
            return FALSE;
        }
        if (r == 0 && m_session->IsFullSetup()) {
            MSILOG(L"MSI 3.1 to be installed, was not installed with redist package");
            engineToInstall = 1;
        }
    }

    if (engineToInstall) {
        DWORD kind = m_session->GetOsInfo().kind;
        if (kind == 1) {
            if (m_session->HasProperty(kPropEngineUrl9x)) {
                enginePath = m_session->GetProperty(kPropEngineUrl9x);
                override = 1;
            }
            if (!FetchEngineRedist(kInstMsiA, enginePath, override, engineLocation, TRUE)) {
                g_ResultCode = 1154;
                CloseSplash();
                return FALSE;
            }
        } else if (kind == 2) {
            if (m_session->HasProperty(kPropEngineUrlNt)) {
                enginePath = m_session->GetProperty(kPropEngineUrlNt);
                override = 1;
            }
            const wchar_t* name = needs3x ? kMsi31Redist : kInstMsiW;
            PauseProgress(true);
            MSILOG(L"Attempting to get file '%s' for MSI engine install", name);
            // Each attempt gets its own copy, since the fetch can rewrite the path it is given.
            // The 3.0 attempt thus starts from the same path or URL as the first one and not from
            // what the failed attempt left behind.
            zString tried = enginePath;
            if (!FetchEngineRedist(name, tried, override, engineLocation, FALSE)) {
                MSILOG(L"Failed to get file");
                bool ok = false;
                if (needs3x) {
                    MSILOG(L"Attempting to get MSI 3.0 redist instead");
                    tried = enginePath;
                    ok = FetchEngineRedist(kMsi30Redist, tried, override, engineLocation, TRUE) != FALSE;
                }
                if (!ok) {
                    g_ResultCode = 1154;
                    CloseSplash();
                    return FALSE;
                }
            }
            enginePath = tried;
            PauseProgress(false);
        }
        MSILOG(L"Got file '%s' for MSI engine install", enginePath.c_str());
        if (!PathExists(enginePath.c_str(), 4)) {
            g_ResultCode = 1154;
            ReportError(1154, enginePath.c_str());
            return FALSE;
        }
    }

    if (!dotNetDone && !engineToInstall) {
        if (!InstallDotNet(rebootKind, rebootNeeded, redistRan)) return FALSE;
    }
    // Remembers that a redistributable runs in this pass. The package fetched below is then not
    // checked on arrival but just before its use, after the prerequisites are done.
    const int prereqInstalled = (engineToInstall || redistRan) ? 1 : 0;

    int packageOverride = 0;
    if (m_session->HasProperty(kPropPackageUrl)) {
        packagePath = m_session->GetProperty(kPropPackageUrl);
        packageOverride = 1;
    }
    if (locate) {
        zString found;
        // A package found this way skips GetFile, so packageLocation keeps the value the caller
        // put in, and a package URL from the session is overridden.
        if (FindInstalledPackage(found)) {
            packagePath = found;
        } else {
            zString name = m_session->GetProperty(kPropPackageName);
            if (!GetFile(name.c_str(), name.c_str(), packagePath, packageOverride, packageLocation,
                         prereqInstalled ? FALSE : TRUE, TRUE)) {
                CloseSplash();
                return FALSE;
            }
        }
    }
    // A package fetched from the web before a restart now lies in the
    // temporary folder: it is checked again here, where it is used.
    const bool fetchedBeforeRestart =
        packageLocation == kLocationTempFolder &&
        m_session->GetIniBool(m_session->GetProperty(kPropPackageName).c_str(), kDownloadedKey, false);
    const bool verifyLater = (packageLocation == kLocationWebDownload && prereqInstalled) || fetchedBeforeRestart;

    // If the .NET step already demands an immediate restart, the engine is left for the run after
    // it.
    if (engineToInstall && !(rebootNeeded && rebootKind == kRebootNow)) {
        // A failure was reported and stored as 1156 there; the run goes on.
        if (InstallMsiEngine(enginePath.c_str(), rebootKind) != 0) m_engineFailed = 1;
    }
    if (!dotNetDone && engineToInstall) {
        if (!InstallDotNet(rebootKind, rebootNeeded, redistRan)) return FALSE;
    }

    // Two reads with opposite defaults tell three cases apart. An explicit no makes the first read
    // false and a restart follows; an explicit yes makes both true and suppresses it. With no
    // entry the reads give true and false, and the restart is then suppressed only if neither an
    // engine nor another redistributable was installed.
    if (rebootKind != kRebootNone && !rebootNeeded) {
        if (!m_session->GetIniBool(kStartup, L"SuppressReboot", true)) {
            MSILOG(L"Reboot not suppressed, SuppressReboot set to N");
            rebootNeeded = 1;
        } else {
            bool suppress = m_session->GetIniBool(kStartup, L"SuppressReboot", false) ||
                            (!engineToInstall && !redistRan);
            if (suppress) {
                MSILOG(L"SuppressReboot set to Yes or MSI not being installed, suppressing reboot");
                rebootNeeded = 0;
            } else {
                MSILOG(L"Reboot not suppressed, SuppressReboot not set and MSI installed");
                rebootNeeded = 1;
            }
        }
    }
    // The restart is not wanted before the package, yet the redistributable still needs one, so it
    // is handed to the session as a scheduled restart.
    if (rebootKind == kRebootAfterInstall && !rebootNeeded) {
        MSILOG(L"Delaying redist reboot...");
        m_session->ScheduleReboot(true);
    }

    // When the run stops for an immediate restart the package is not used now, so the check is
    // left out here.
    if (locate && verifyLater && !(rebootNeeded && rebootKind == kRebootNow)) {
        zString certificate;
        zString name = m_session->GetProperty(kPropPackageName);
        if (!GetCertKey(name.c_str(), certificate)) return FALSE;
        // A downloaded package is checked whether or not a certificate is named.
        if (!VerifyDownload(packagePath.c_str(), certificate.c_str(), TRUE)) {
            CloseSplash();
            return FALSE;
        }
    }

    MSILOG(L"Reboot needed: %s", rebootNeeded ? L"yes" : L"no");
    m_session->SetRebootNeeded(rebootNeeded != 0);
    m_session->SetRebootPending(rebootNeeded != 0);
    return TRUE;
}

int MsiAction::CheckMsiEngineVersion(const wchar_t* requiredVersion) {
    zString installed = InstalledMsiVersion();
    if (CompareVersions(requiredVersion, installed.c_str()) >= 0) return kEngineNewEnough;

    const bool needs3x = m_session->RequiredMsiVersionB();
    const OsInfo& os = m_session->GetOsInfo();
    const wchar_t* key;
    if (needs3x) {
        const bool is64 = g_engineFacts->is64BitOs();
        // A 64-bit system skips the 3.x redistributable whatever its version is, while a 32-bit
        // 5.2 skips it only from service pack 1 on. A 5.2 without a service pack, like a 5.1, goes
        // on to the SupportOSMsi30 list.
        if ((os.major == 5 && os.minor >= 2) || is64) {
            if (is64) return kEngineSkip;
            if (g_engineFacts->servicePackMajor() >= 1) return kEngineSkip;
        }
        key = L"SupportOSMsi30";
    } else {
        key = m_session->RequiredMsiVersionA() ? L"SupportOSMsi12" : L"SupportOS";
    }

    if (msiglue::MatchesOsList(m_session, key)) {
        // The administrator and disk space tests apply to kind 2 only; other kinds go straight to
        // the install.
        if (os.kind != 2) return kEngineInstall;
        if (!g_engineFacts->isAdministrator()) {
            g_ResultCode = 1202;
            ReportError(1202);
            return kEngineNoAdmin;
        }
        wchar_t folder[1024];
        // A return of 1024 or more is the size that would have been needed, not a usable path. In
        // that case, or on failure, the space test for the temporary folder is skipped and the one
        // for the Windows folder still follows.
        DWORD n = GetTempPathW(1024, folder);
        if (n > 0 && n < 1024 && !CheckDiskSpace(folder)) return kEngineNoSpace;
        n = GetWindowsDirectoryW(folder, 1024);
        if (n == 0 || n >= 1024) return kEngineInstall;
        if (!CheckDiskSpace(folder)) return kEngineNoSpace;
        return kEngineInstall;
    }

    if ((os.platformId == 2 && os.major == 4) || needs3x) {
        m_session->ReportUnsupportedOs();
        return kEngineUnsupportedOs;
    }
    if (!m_session->GetIniBool(kStartup, L"SuppressWrongOS", false)) return kEngineSkip;
    g_ResultCode = 1207;
    zString text = msiglue::LoadStringFormat(1207, installed.c_str());
    ShowErrorOverSplash(text.c_str());
    return kEngineSkip;
}

DWORD MsiAction::InstallMsiEngine(const wchar_t* path, int& rebootKind) {
    rebootKind = kRebootNone;
    MSILOG(L"Installing MSI engine %s", path);
    zString required = m_session->GetProperty(kPropMsiVersion);
    const bool below2600 = CompareVersions(required.c_str(), L"2.0.2600.0") > 0;
    const bool below29 = CompareVersions(required.c_str(), L"2.9.0.0") > 0;

    DWORD code;
    if (below29) {
        wchar_t command[260];
        int n = below2600 ? _snwprintf(command, 260, L"\"%s\" /q", path)
                          : _snwprintf(command, 260, L"\"%s\" /c:\"msiinst /delayrebootq\"", path);
        // _snwprintf returns a negative number when the text is cut, and exactly 260 when it fits
        // without its closing zero, so both cases have to be refused.
        if (n < 0 || n >= 260) {
            // A path too long for the command: fail rather than run a cut one.
            code = 0xCCCCCCCC;
        } else {
            code = LaunchAndWait(command, TRUE);
        }
    } else {
        code = msiglue::ShellExecuteAndWait(path, L"/quiet /norestart", m_session);
    }

    if (code == 0) return 0;
    if (code == ERROR_SUCCESS_REBOOT_REQUIRED) {
        // Engines required below 2.0.2600.0 need the restart before the package can be installed.
        // From that version on it can wait, and the process moves to the folder recorded as
        // InstallerLocation; if that cannot be read, the current folder stays.
        if (!below2600) {
            rebootKind = kRebootAfterInstall;
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer", 0,
                              KEY_READ, &key) == ERROR_SUCCESS) {
                wchar_t location[261] = L"";
                // The size leaves out the last of the 261 characters. Registry text may come
                // without a closing zero, and the one set at index 260 then ends it.
                DWORD size = 260 * sizeof(wchar_t), type = 0;
                if (RegQueryValueExW(key, L"InstallerLocation", nullptr, &type, reinterpret_cast<BYTE*>(location),
                                     &size) == ERROR_SUCCESS &&
                    type == REG_SZ) {
                    location[260] = 0;
                    SetCurrentDirectoryW(location);
                }
                RegCloseKey(key);
            }
        } else {
            rebootKind = kRebootNow;
        }
        return 0;
    }
    g_ResultCode = 1156;
    ReportErrorById(code);
    return code;
}

// The version text doubles as the mark that the file was read, so later calls reuse the stored
// answer. If the version cannot be read the text stays empty, the answer is FALSE, and the next
// call tries again.
BOOL MsiAction::IsWinInetRecent() {
    if (m_winInetVersion[0] == 0) {
        wchar_t languages[512] = L"";
        GetFileVersionAndLanguages(L"WinInet.dll", m_winInetVersion, 30, languages, 512);
        m_winInetRecent = m_winInetVersion[0] && CompareVersions(L"4.70.0.1300", m_winInetVersion) >= 0;
    }
    return m_winInetRecent;
}

// The values 1, 2 and 3 all count as script mode, but only 1 sets m_scriptDriven. Any other number
// gives FALSE, and without a log line unless it is 0.
BOOL MsiAction::GetScriptMode() {
    switch (m_session->GetIniInt(kStartup, L"ScriptDriven", 0, 10)) {
    case 0:
        MSILOG(L"Install does not use script");
        return FALSE;
    case 1:
        m_scriptDriven = 1;
        MSILOG(L"Install is script driven (TVMSI)");
        return TRUE;
    case 2:
        MSILOG(L"Install is basic with Vendra custom actions");
        return TRUE;
    case 3:
        MSILOG(L"Install is script driven MSI 4.5 style embedded UI (TVMSI)");
        return TRUE;
    default:
        return FALSE;
    }
}

// Only an explicit No gives FALSE; any other answer counts as consent. The text of id2 is appended
// as loaded, without filling in the product name or the argument.
BOOL MsiAction::AskYesNo(UINT id, const wchar_t* argument, int id2) {
    zString text = msiglue::LoadStringFormat(id, msiglue::ProductFamilyName().c_str(), argument);
    if (id2 > 0) text += msiglue::LoadString(static_cast<UINT>(id2));
    PauseProgress(true);
    HWND owner = msiglue::ProgressWindow();
    int answer = msiglue::Ask(owner, text, MB_YESNO | MB_ICONQUESTION, IDYES);
    if (answer == IDNO && owner && IsWindow(owner)) {
        HWND item = GetDlgItem(owner, 301);
        if (item) SendMessageW(item, WM_PAINT, 0, 0);
    }
    PauseProgress(false);
    return answer == IDNO ? FALSE : TRUE;
}

// Adds one option to a command line from a [Startup] entry. A missing or empty entry adds nothing,
// not even the prefix, and a space is put in front only when the line has text that does not
// already end with one.
void MsiAction::AppendStartupOption(zString& commandLine, const wchar_t* key, const wchar_t* prefix,
                                    const wchar_t* closing, const wchar_t* opening) {
    zString value = m_session->GetIniString(kStartup, key, L"");
    if (value.empty()) return;
    if (!commandLine.empty() && commandLine.LastChar() != L' ') commandLine += L" ";
    if ((opening && wcschr(opening, L'"')) || (closing && wcschr(closing, L'"'))) {
        // Backslashes before a quote, or before the closing one, are doubled:
        // "C:\dir\" would otherwise escape the quote that ends the value.
        zString escaped;
        size_t backslashes = 0;
        for (size_t i = 0; i < value.length(); ++i) {
            if (value[i] == L'\\') {
                ++backslashes;
                escaped += value[i];
                continue;
            }
            if (value[i] == L'"') {
                escaped += zString(backslashes, L'\\');
                escaped += L"\\\"";
            } else {
                escaped += value[i];
            }
            // Any character other than a backslash ends the run of them, so only those directly
            // before a quote or the end of the value are doubled.
            backslashes = 0;
        }
        escaped += zString(backslashes, L'\\');
        value = escaped;
    }
    commandLine += prefix ? prefix : L"";
    commandLine += opening ? opening : L"";
    commandLine += value;
    commandLine += closing ? closing : L"";
}
