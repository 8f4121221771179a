// Operating-system facts and the disk step: temporary location, where the
// setup files come from, Setup.INI and the language files, the settings.
#include "launcher/Action.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "foundation/OsRequirements.h"
#include "foundation/ErrorReporting.h"
#include <cwchar>

// Execute sets this as its last step, so a run that fails part way leaves it false and a later
// DiskAction repeats the whole sequence.
bool g_DiskActionDone = false;

// The status text goes up when the object is built, not when it executes. A null session is
// accepted here, but both Execute methods need a real one.
Action::Action(UINT statusId, Session* session) : m_session(session) {
    if (session) session->ShowActionStatus(statusId);
}

Action::~Action() {}

// Fills an OsInfo with defaults, refines it by platform and hands it to the session. An
// unsupported system is only recorded in the facts: the step itself still returns TRUE.
BOOL OSAction::Execute() {
    SetExecuted();
    OsInfo facts;
    facts.kind = 1;
    facts.supported = 0;
    OSVERSIONINFOW vi = {};
    // GetVersionExW requires the structure size to be set before the call.
    vi.dwOSVersionInfoSize = sizeof(vi);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExW(&vi);
#pragma GCC diagnostic pop
    facts.major = vi.dwMajorVersion;
    facts.minor = vi.dwMinorVersion;
    facts.build = vi.dwBuildNumber;
    facts.platformId = vi.dwPlatformId;
    switch (vi.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        facts.kind = 7;
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        facts.supported = 1;
        // Windows 9x keeps the major and minor version in the high word, so only the low word is
        // the build: 0x040A08AE becomes 0x08AE, which is 2222.
        facts.build &= 0xFFFF;
        break;
    case VER_PLATFORM_WIN32_NT: {
        facts.kind = 2;
        SYSTEM_INFO si = {};
        GetSystemInfo(&si);
        // Other processor types, Intel among them, keep kind 2.
        if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_MIPS) facts.kind = 4;
        else if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ALPHA) facts.kind = 3;
        else if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_PPC) facts.kind = 5;
        facts.supported = vi.dwMajorVersion >= 4 ? 1 : 0;
        break;
    }
    default:
        break;
    }
    m_session->SetOsInfo(facts);
    return TRUE;
}

BOOL IsUsableTempFolder(const wchar_t* folder, DWORD kbNeeded) {
    // The space check comes first, so a folder that is too small is never tested for writing.
    return HasEnoughDiskSpace(folder, kbNeeded) && IsFolderWritable(folder);
}

// Tries the system's temporary folder, then the Windows directory, then a search over drives. The
// first one that passes leaves its path in buffer.
BOOL DiskAction::ChooseTempFolder(wchar_t* buffer, DWORD size) {
    DWORD kb = m_session->GetRequiredSpace() >> 10;
    if (GetTempPathW(size, buffer)) {
        // Keeps Windows from stopping the run with its own error boxes while folders are probed.
        // The mode is process-wide and stays set after this method returns.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
        if (IsUsableTempFolder(buffer, kb)) return TRUE;
    }
    if (GetWindowsDirectoryW(buffer, size) > 0 && IsUsableTempFolder(buffer, kb)) return TRUE;
    // Drops the path of the rejected Windows directory, so the drive search starts with an empty
    // buffer.
    buffer[0] = 0;
    if (FindDriveWithFreeSpace(3, kb, buffer) >= 0) return TRUE;
    if (FindDriveWithFreeSpace(4, kb, buffer) >= 0) return TRUE;
    return FALSE;
}

namespace {
// Puts back the earlier value rather than false, so a nested scope does not clear the outer one's
// flag. The destructor covers every early return in Execute.
struct DiskActionScope {
    Session* s;
    bool was;
    explicit DiskActionScope(Session* session) : s(session), was(session->InDiskAction()) { s->SetInDiskAction(true); }
    ~DiskActionScope() { s->SetInDiskAction(was); }
};
} // namespace

// The order matters: the required space must be known before a folder is chosen, Setup.INI must be
// in place before it is read, and the operation must be settled before the patch test.
BOOL DiskAction::Execute() {
    if (g_DiskActionDone) return TRUE;
    SetExecuted();
    DiskActionScope scope(m_session);
    {
        // The block ends the OSAction's life before the disk work starts.
        OSAction os(1103, m_session);
        if (!os.Execute()) return FALSE;
    }
    // Kind 1 is assumed until the stream turns out to have no Setup.INI. Kind 2 then skips the
    // extraction of the language files.
    m_session->SetMediaKind(1);
    // A resumed run keeps the setup folder "/t" named: its launcher may be
    // a copy in the temporary folder, away from the setup files.
    if (!m_session->HasSetupFolderFromSwitch()) m_session->SetSetupFolder(m_session->GetLauncherFolder());
    // ChooseTempFolder reads this value back, so it is set first. Without a stream nothing needs
    // unpacking and the requirement is 0.
    m_session->SetRequiredSpace(m_session->GetStream() ? m_session->GetStream()->GetTotalSize() : 0);

    wchar_t folder[1024] = {};
    if (!ChooseTempFolder(folder, 1024)) {
        g_ResultCode = 1151;
        ShowError(1151);
        return FALSE;
    }

    if (m_session->StreamHasFile(L"Setup.INI")) {
        if (!m_session->ExtractSetupIni()) return FALSE;
    } else {
        m_session->SetMediaKind(2);
    }

    SetupSettings* settings = m_session->GetSettings();
    wchar_t iniPath[1024] = {};
    CombinePath(iniPath, m_session->GetFilesFolder().c_str(), L"Setup.INI");
    settings->SetIniPath(zString(iniPath));
    // Needs the path set just above.
    settings->ReadStartup();

    if (m_session->GetMediaKind() != 2) {
        if (!m_session->ExtractLanguageIni()) return FALSE;
    }
    // Optional: the run goes on whatever ExtractFile returns.
    if (m_session->StreamHasFile(L"setup.tvn")) m_session->ExtractFile(L"setup.tvn", true, false, nullptr, true);

    if (!ReadSetupIni()) {
        g_ResultCode = 1153;
        ShowError(1153);
        return FALSE;
    }
    // Tested only now because ReadSetupIni may take the operation from the Mode key.
    if (m_session->GetMsiOperation() == kOpPatch) {
        if (!m_session->ExtractAllFiles()) return FALSE;
    }
    g_DiskActionDone = true;
    return TRUE;
}

BOOL DiskAction::ReadSetupIni() {
    Session* s = m_session;
    LogF(L"diskaction", __LINE__, L"Reading setup.ini from %s", g_SetupIniPath);
    IniFile& ini = s->GetSetupIni();
    // The reference makes this replace the session's own IniFile, not a local copy.
    ini = IniFile(g_SetupIniPath);
    ini.Load();

    s->SetPropertyFromIni(kPropPackageName, L"Startup", L"PackageName", L"");
    if (!s->HasProperty(kPropPackageName)) {
        LogF(L"diskaction", __LINE__, L"Failed to read setup package: %s name from Setup.ini", L"PackageName");
        return FALSE;
    }
    if (!ChooseEngineVersion()) {
        Log(L"Failed to get MSI Engine Version", L"diskaction", __LINE__);
        return FALSE;
    }
    s->SetRequiredDiskSpaceKb(s->GetIniInt(L"Info", L"DiskSpace", 8000, 10));

    // A missing key counts as 1, which gives mode 0 when UI is allowed and 1 when it is not. The
    // value 2 gives mode 1 in both cases, and other values give mode 2.
    DWORD onUpgrade = s->GetIniInt(L"Startup", L"OnUpgrade", 1, 10);
    if (onUpgrade == 1) s->SetUpgradeMode(s->GetSettings()->IsUIAllowed() ? 0 : 1);
    else if (onUpgrade == 2) s->SetUpgradeMode(1);
    else s->SetUpgradeMode(2);

    s->SetPropertyFromIni(kPropProductCode, L"Startup", L"ProductCode", L"");
    s->SetPropertyFromIni(kPropPackageCode, L"Startup", L"PackageCode", L"");
    s->SetPropertyFromIni(kPropUpgradeCode, L"Startup", L"UpgradeCode", L"");
    s->SetPropertyFromIni(kPropProductVersion, L"Startup", L"ProductVersion", L"");

    // Properties set earlier win: CmdLine is read only when there are none.
    if (s->GetProperty(kPropMsiProperties).length() == 0) {
        zString cmd = s->GetIniString(L"Startup", L"CmdLine", L"");
        // Ask for the size needed first; the text may grow on expansion.
        DWORD need = ExpandEnvironmentStringsW(cmd.c_str(), nullptr, 0);
        zString expanded = cmd;
        if (need > 0) {
            std::vector<wchar_t> buf(need + 1);
            DWORD got = ExpandEnvironmentStringsW(cmd.c_str(), buf.data(), need + 1);
            // A result of 0 is a failure, and one above the buffer size means the text did not
            // fit. Both keep the unexpanded text.
            if (got > 0 && got <= need + 1) expanded = buf.data();
        }
        s->SetProperty(kPropMsiProperties, expanded, false);
        if (s->GetMsiOperation() != kOpPatch)
            s->AddEngineArgument(L"/v", s->GetProperty(kPropMsiProperties).c_str(), true);
    }
    s->SetPropertyFromIni(kPropBillboardType, L"Startup", L"BillboardType", L"0");
    // An operation set earlier wins over Mode, which counts only while the value is still 0.
    if (s->GetMsiOperation() == 0)
        s->SetMsiOperation(static_cast<int>(s->GetIniInt(L"Startup", L"Mode", 0, 10)));

    s->SetPropertyFromIni(kPropDotNetVersion, L"Startup", L"DotNetVersion", L"");
    zString dn = s->GetProperty(kPropDotNetVersion);
    // Only the first characters are compared, so "2.0.50727" sets the third flag. A text of three
    // characters or fewer is ignored.
    if (dn.length() > 3) {
        const wchar_t* v = dn.c_str();
        if (_wcsnicmp(v, L"1.0", 3) == 0) s->SetDotNetFlags(true, false, false);
        else if (_wcsnicmp(v, L"1.1", 3) == 0 || _wcsnicmp(v, L"v1.1", 4) == 0) s->SetDotNetFlags(false, true, false);
        else if (_wcsnicmp(v, L"2.0", 3) == 0 || _wcsnicmp(v, L"v2.0", 4) == 0) s->SetDotNetFlags(false, false, true);
        // A missing key yields 0xFFFFFFFF, which is stored as -1.
        s->SetDotNetServicePack(static_cast<int>(s->GetIniInt(L"Startup", L"DotNetSPRequired", 0xFFFFFFFF, 10)));
    }
    return TRUE;
}

// An insertion sort: each key goes before the first one for which CompareVersions returns -1, or
// at the end if there is none.
void SortVersionKeys(std::vector<zString>& out, Session* session, const wchar_t* section) {
    std::vector<zString> keys;
    session->GetIniSectionKeys(section, keys);
    for (const auto& k : keys) {
        auto pos = out.end();
        for (auto it = out.begin(); it != out.end(); ++it) {
            if (CompareVersions(k.c_str(), it->c_str()) == -1) {
                pos = it;
                break;
            }
        }
        // The insertion invalidates the iterators, so the search for the next key starts again
        // from begin().
        out.insert(pos, k);
    }
}

BOOL DiskAction::ChooseEngineVersion() {
    std::vector<zString> keys;
    SortVersionKeys(keys, m_session, L"MsiVersion");
    // A missing or empty section is no error: the step succeeds and leaves the version property
    // alone.
    if (keys.empty()) return TRUE;
    for (const auto& k : keys) {
        // Keys and values longer than 19 characters are not versions or
        // section names this launcher knows: they are passed over.
        if (k.length() > 19) continue;
        zString condition = m_session->GetIniString(L"MsiVersion", k.c_str(), L"");
        if (condition.length() > 19) continue;
        m_session->SetProperty(kPropMsiVersion, k, false);
        SessionOsSource source(m_session);
        if (MatchesAnyOsRequirement(condition.c_str(), source)) break;
    }
    return m_session->HasProperty(kPropMsiVersion);
}
