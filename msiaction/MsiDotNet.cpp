// The .NET Framework and J# prerequisites: whether they are installed, the
// optional-install questions, the redistributable and its companions, its
// command line, and what its exit code means for the run.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "launcher/DeleteAction.h"
#include <oleauto.h>
#include <cwchar>

namespace {

const wchar_t kStartup[] = L"Startup";
const wchar_t kDotNetRoot[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
const wchar_t kJSharpRoot[] = L"SOFTWARE\\Microsoft\\Visual JSharp Setup\\Redist";
const wchar_t kDotNetSection[] = L"dotnetfx.exe";
const wchar_t kDotNetFile[] = L"tvnetfx.exe";
const DWORD kDotNetError = 1645;   // "Error installing Microsoft(R) .NET Framework, Return Code: %d"
const DWORD kEngineTooOld = 1210;
// ERROR_CANCELLED (1223, hex 4C7) in its HRESULT form; a redistributable may end with this or with
// 1602 when the user cancels.
const DWORD kCancelledHresult = 0x800704C7;
const UINT kCancelButton = 2;

// The id is a short because it is compared with the VT_I2 value that GetDotNetLangPackKey converts
// the language text to.
struct LanguageComponent {
    short language;
    const wchar_t* component;
};
// The .NET 1.0 language components (Active Setup) by language id.
const LanguageComponent kLanguageComponents[] = {
    {1028, L"{6741C120-01BA-87F9-8734-5FB9DA8A4445}"}, {1031, L"{F279058C-50B2-4BE4-60C9-369CACF06821}"},
    {1033, L"{78705f0d-e8db-4b2d-8193-982bdda15ecd}"}, {1034, L"{9B29D757-088E-E8C9-2535-AA319B92C00A}"},
    {1036, L"{F1B13231-13BE-1231-5401-486BA763DEB6}"}, {1040, L"{1C370964-514B-321C-7237-2B4FD86D8568}"},
    {1041, L"{021122EA-49DC-4aeb-9D15-DCEAD9BAB1BC}"}, {1042, L"{7E76A8D6-33D1-0032-16C3-4593092861D0}"},
    {2052, L"{E7E2C871-090A-C372-F9AE-C3C6A988D260}"},
};

// The version keys in the registry begin with "v": "1.1.4322" becomes "v1.1.4322", and a text that
// already starts with "v" or "V" is returned as it is.
zString WithV(const zString& version) {
    if (!version.empty() && (version[0] == L'v' || version[0] == L'V')) return version;
    return zString(L"v") + version;
}

// A missing value, another type or a wrong size all read as 0, which the callers take as "not
// installed" or "no service pack".
DWORD ReadDword(HKEY key, const wchar_t* name) {
    DWORD value = 0, type = 0, size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return 0;
    return value;
}

bool IsServer2003() {
    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) return false;
#pragma GCC diagnostic pop
    // Version 5.2 is also that of the 64-bit Windows XP, so the product type has to rule out
    // workstations.
    return ex.dwMajorVersion == 5 && ex.dwMinorVersion == 2 && ex.wProductType != VER_NT_WORKSTATION;
}

void EnableCancel(bool enable) {
    HWND dlg = msiglue::ProgressWindow();
    if (dlg && IsWindow(dlg)) {
        HWND button = GetDlgItem(dlg, kCancelButton);
        if (button) EnableWindow(button, enable ? TRUE : FALSE);
    }
}

std::vector<zString> SplitList(const zString& list) {
    std::vector<zString> items;
    // An empty list gives no items at all, so loops over it do nothing and the language pack
    // checks pass.
    if (!list.empty()) list.Split(L',', 0, items);
    return items;
}

} // namespace

// ---- Detection -------------------------------------------------------------------

zString IntToString(int value, const wchar_t* suffix) { return IntToStringRadix(value, 10) + (suffix ? suffix : L""); }

// A language listed twice becomes one entry: "1031,1036,1031" gives two entries, both zeroed until
// the registry is read.
DotNetLanguageMap SplitLanguagePacks(const zString& langPacks) {
    DotNetLanguageMap map;
    for (const zString& item : SplitList(langPacks)) map[zStringI(item.c_str())] = DotNetInstall();
    return map;
}

// On FALSE the result is left as the caller had it, so callers zero it beforehand.
BOOL ReadDotNetInstallValues(HKEY key, const wchar_t* subkey, DotNetInstall& result) {
    RegKeyHolder version;
    if (RegOpenKeyExW(key, subkey, 0, KEY_READ, version.Receive()) != ERROR_SUCCESS) return FALSE;
    result.install = ReadDword(version.Get(), L"Install");
    result.sp = ReadDword(version.Get(), L"SP");
    return TRUE;
}

BOOL EnumDotNetVersions(const wchar_t* root, const zString& version, DotNetInstall& result,
                        DotNetLanguageMap& languages) {
    // Zeroed before anything can fail, so a caller that ignores the return value still sees
    // install == 0 for a missing version. The language entries are not touched on the early
    // returns; look at them only after result.install has been found nonzero.
    result = DotNetInstall();
    RegKeyHolder rootKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, rootKey.Receive()) != ERROR_SUCCESS) return FALSE;
    zString versionKey = WithV(version);
    if (!ReadDotNetInstallValues(rootKey.Get(), versionKey.c_str(), result)) return FALSE;
    RegKeyHolder versionHolder;
    if (RegOpenKeyExW(rootKey.Get(), versionKey.c_str(), 0, KEY_READ, versionHolder.Receive()) != ERROR_SUCCESS)
        return FALSE;
    for (auto& entry : languages) {
        entry.second = DotNetInstall();
        // Language packs are subkeys of the version key, such as "v1.1.4322\1031". The return
        // value is not needed: without the subkey the entry keeps the zeros set just above.
        ReadDotNetInstallValues(versionHolder.Get(), entry.first.c_str(), entry.second);
    }
    return TRUE;
}

BOOL FindDotNetVersions(const zString& version, DotNetInstall& result, DotNetLanguageMap& languages) {
    return EnumDotNetVersions(kDotNetRoot, version, result, languages);
}

zString GetDotNetLangPackKey(const zString& language) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(language.c_str());
    const wchar_t* component = L"";
    // The text is converted to a 16-bit number to search the table: "1031" becomes 1031 and finds
    // the German component. Text that is no such number, or a language not in the table, leaves
    // the component empty and the key path ends in the backslash.
    if (in.bstrVal && SUCCEEDED(VariantChangeType(&out, &in, 0, VT_I2))) {
        for (const auto& c : kLanguageComponents)
            if (c.language == out.iVal) component = c.component;
    }
    VariantClear(&in);
    VariantClear(&out);
    zString key;
    key.Format(L"Software\\Microsoft\\Active Setup\\Installed Components\\%s", component);
    return key;
}

zString GetDotNetLangPackVersion(const zString& language) {
    RegKeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GetDotNetLangPackKey(language).c_str(), 0, KEY_READ, key.Receive()) !=
        ERROR_SUCCESS)
        return zString();
    wchar_t version[261] = L"";
    // One character of the buffer is held back, since a registry string need not end in a null.
    DWORD type = 0, bytes = 260 * sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), L"Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return zString();
    // The size comes back in bytes: 22 bytes are 11 characters, so the null goes to index 11. The
    // cap at 260 keeps the index inside the 261 characters.
    version[bytes / sizeof(wchar_t) < 260 ? bytes / sizeof(wchar_t) : 260] = 0;
    // Active Setup writes versions with commas; "1,0,3705,3" becomes "1.0.3705.3" for
    // CompareVersions.
    for (wchar_t* p = version; *p; ++p)
        if (*p == L',') *p = L'.';
    return zString(version);
}

// Answers 0 to install without asking, 1 to leave the component out and 2 to ask the user. The
// silent key counts only when the component is optional and no user interface is allowed; there it
// turns 1 into 0.
int MsiAction::GetStartupOption(const wchar_t* key, const wchar_t* silentKey) {
    if (!m_session->GetIniBool(kStartup, key, false)) return 0;
    if (msiglue::IsUIAllowed()) return 2;
    return m_session->GetIniBool(kStartup, silentKey, false) ? 0 : 1;
}

LANGID MsiAction::GetDotNetUiLanguage(LANGID language) {
    int type = static_cast<int>(m_session->GetIniInt(kDotNetSection, L"Type", 0, 10));
    if (type == kLocationWebDownload) return language;
    // When the redistributable in the wanted language is not at hand, English (1033) is used: for
    // 1031 without "1031dotnetredist.exe" the answer is 1033.
    return CheckDotNetRedist(language, type) ? language : 1033;
}

// Looks for names such as "1031dotnetredist.exe". A web download cannot be looked into beforehand
// and is taken as present; every kind but web download and stream is looked up in the setup
// folder.
BOOL MsiAction::CheckDotNetRedist(LANGID language, int locationKind) {
    if (locationKind == kLocationWebDownload) return TRUE;
    zString name = IntToString(language, L"dotnetredist.exe");
    if (locationKind == kLocationStream) return m_session->StreamHasFile(name.c_str()) ? TRUE : FALSE;
    zString path = zString(m_session->GetSetupFolder());
    if (!path.empty() && path.LastChar() != L'\\') path += L"\\";
    path += name;
    return PathExists(path.c_str(), 4) ? TRUE : FALSE;
}

BOOL MsiAction::NeedDotNet(BOOL& quiet, LANGID& language, const zString& langPacks) {
    zString required = m_session->GetProperty(kPropDotNetVersion);
    // Without a required version, quiet and language keep the values the caller gave them.
    if (required.empty()) return FALSE;
    // Without a user interface the redistributable is quiet whatever UseDotNetUI says.
    quiet = msiglue::IsUIAllowed() ? !m_session->GetIniBool(kStartup, L"UseDotNetUI", false) : TRUE;

    if (m_session->IsDotNet10()) {
        // Only version 1.0 changes the caller's language. The choice is made before the registry
        // check because the same language later names the files to extract and goes into the "/l"
        // switch.
        language = GetDotNetUiLanguage(msiglue::LanguageInUse());
        zString installed = GetDotNetLangPackVersion(IntToString(language, L""));
        return (installed.empty() || CompareVersions(required.c_str(), installed.c_str()) < 0) ? TRUE : FALSE;
    }
    DotNetLanguageMap languages = SplitLanguagePacks(langPacks);
    DotNetInstall result;
    FindDotNetVersions(required, result, languages);
    DWORD requiredSp = m_session->IsDotNet11() ? 1 : 0;
    const int asked = m_session->GetDotNetServicePack();
    // The setting can raise the service pack but not lower it: for 1.1 a setting of 0 still
    // requires 1, while for 2.0 a setting of 2 requires 2. The test for -1 (none set) must come
    // before the cast, which would turn it into 4294967295 and make every installed version look
    // too old.
    if (asked != -1 && static_cast<DWORD>(asked) > requiredSp) requiredSp = static_cast<DWORD>(asked);
    if (result.install == 0 || result.sp < requiredSp) return TRUE;
    // Reached only when the framework itself is good enough, so one missing language pack is
    // sufficient to run the redistributable again. 1033 is passed over: its absence never forces
    // an installation.
    for (const auto& entry : languages)
        if (entry.first != zStringI(L"1033") && entry.second.install == 0) return TRUE;
    return FALSE;
}

// Uses the same language list as the framework, checked under the J# registry root. Without a
// J#Version there is nothing to install, and the languages are looked at only once J# itself was
// found.
BOOL MsiAction::NeedJSharp(const zString& langPacks) {
    zString version = m_session->GetIniString(kStartup, L"J#Version", L"");
    if (version.empty()) return FALSE;
    DotNetLanguageMap languages = SplitLanguagePacks(langPacks);
    DotNetInstall result;
    EnumDotNetVersions(kJSharpRoot, version, result, languages);
    if (result.install == 0) EnumDotNetVersions(kJSharpRoot, zString(L"v") + version, result, languages);
    if (result.install == 0) return TRUE;
    for (const auto& entry : languages)
        if (entry.first != zStringI(L"1033") && entry.second.install == 0) return TRUE;
    return FALSE;
}

// ---- Installing -------------------------------------------------------------------

BOOL MsiAction::InstallDotNet(int& rebootKind, int& rebootNeeded, int& redistRan) {
    // Cleared here so that each early return reports that no redistributable ran;
    // HandleRedistResult sets it once one has been started.
    redistRan = 0;
    if (m_session->GetMsiOperation() == kOpAdmin) return TRUE;

    zString langPacks;
    if (!m_session->IsDotNet10()) langPacks = m_session->GetIniString(kStartup, L"DotNetLangPacks", L"");
    LANGID language = 1033;
    BOOL quiet = TRUE;

    BOOL needNet = NeedDotNet(quiet, language, langPacks);
    // Stays 1 while the framework is not needed. Besides choosing the question below, it decides
    // at the end whether a cancelled redistributable is accepted: with 1 the cancel is a failure.
    int netOpt = 1;
    if (needNet) {
        netOpt = GetStartupOption(L"DotNetOptional", L"DotNetOptionalInstallIfSilent");
        if (netOpt == 1) needNet = FALSE;
    }
    BOOL needJ = FALSE;
    int jOpt = 1;
    if (!m_session->IsDotNet10()) {
        needJ = NeedJSharp(langPacks);
        if (needJ) {
            jOpt = GetStartupOption(L"J#Optional", L"J#InstallOptionIfSilent");
            if (jOpt == 1) needJ = FALSE;
        }
    }
    // Leaving before the engine check means an old engine matters only when something is really to
    // be installed.
    if (!needNet && !needJ) return TRUE;

    // Only 2.0 depends on the engine's version. The outcome is just noted here and reported after
    // the questions, so a user who declines the installation sees no engine error.
    bool engineOk = true;
    if (m_session->IsDotNet20()) {
        if (IsWin9x()) {
            // Positive answers mean the engine cannot be installed here (no administrator, no
            // space, unsupported system), 0 that it would have to be installed, negative ones that
            // nothing stands in the way. With 0 the version the package asks for is tested too,
            // and if that is also 0 only a full setup will do.
            int r = CheckMsiEngineVersion(L"2.0.0.0");
            if (r > 0) {
                engineOk = false;
            } else if (r == 0) {
                r = CheckMsiEngineVersion(m_session->GetProperty(kPropMsiVersion).c_str());
                if (r > 0) engineOk = false;
                else if (r == 0) engineOk = m_session->IsFullSetup();
            }
        } else {
            int r = CheckMsiEngineVersion(L"3.0.0.0");
            if (r > 0) engineOk = false;
            else if (r == 0) engineOk = m_session->RequiredMsiVersionB();
        }
    }

    // A resumed run does not ask again: whatever is still optional and missing is installed.
    const bool resumed = m_session->HasResumeSwitch();
    if (needJ && jOpt == 2 && !resumed) {
        needJ = AskYesNo(1649, m_session->IsDotNet20() ? L"2.0" : L"1.1", needNet ? 1650 : 0);
        // The answer is folded back into jOpt, so that 2 no longer stands for an open question
        // when the framework's turn comes.
        jOpt = needJ ? 0 : 1;
    }
    // J# brings the framework along: when J# is going in, jOpt is 0 and needJ is true, so the
    // framework is not asked about and stays selected. After a "no" to J# needJ is FALSE and the
    // framework gets its own question.
    if (needNet && (jOpt == 2 || !needJ) && netOpt == 2 && !resumed) {
        const wchar_t* version = m_session->IsDotNet10()   ? L"1.0"
                                 : m_session->IsDotNet11() ? L"1.1"
                                 : m_session->IsDotNet20() ? L"2.0"
                                                           : nullptr;
        // For a version other than these three no question is put; RunDotNetRedist then refuses it
        // with 1645.
        if (version) needNet = AskYesNo(1646, version, 0);
    }
    if (!needNet && !needJ) return TRUE;

    if (!engineOk) {
        const wchar_t* v = IsWin9x() ? L"2.0" : L"3.0";
        g_ResultCode = kEngineTooOld;
        ReportError(static_cast<int>(kEngineTooOld), v, v);
        CloseSplash();
        return FALSE;
    }
    DWORD code = 0;
    if (!RunDotNetRedist(quiet, language, langPacks, needNet, needJ, code)) {
        CloseSplash();
        return FALSE;
    }
    // RunDotNetRedist's TRUE means only that the program was run; what its exit code means is
    // settled here.
    return HandleRedistResult(code, rebootKind, rebootNeeded, redistRan, netOpt == 0 || netOpt == 2);
}

zString MsiAction::BuildDotNetCommandLine(BOOL quiet, LANGID language, BOOL needNet, BOOL needJ) {
    zString cmd;
    // Version 1.0 has its own switches and takes no other options: quiet with 1031 gives ' /q:a
    // /c:"install /q" /l1031'.
    if (m_session->IsDotNet10()) {
        if (quiet) cmd += L" /q:a /c:\"install /q\"";
        cmd += L" /l" + IntToString(language, L"");
        return cmd;
    }
    const wchar_t* const langPackPrefix = L" /langcmd:\"/q:a /c:\\\"";
    if (needNet) {
        cmd += L" /q:a";
        AppendStartupOption(cmd, L"DotNetVersion", L" /ver:", L" ", nullptr);
        // No blank in front here, because the "/ver:" option before it closes with one. The
        // J#-only branch below has no such option and writes the blank itself.
        cmd += quiet ? L"/redistui:S" : L"/redistui:F";
        AppendStartupOption(cmd, L"DotNetFxCmd", nullptr, L"\" ", L" /c:\"");
        AppendStartupOption(cmd, L"DotNetLangPackCmd", langPackPrefix, L"\"\"", nullptr);
    }
    if (needNet || needJ) {
        AppendStartupOption(cmd, L"DotNetCoreSetupUILang", L" /coreui:", nullptr, nullptr);
        AppendStartupOption(cmd, L"DotNetLangPacks", L" /langs:", nullptr, nullptr);
    }
    if (needJ) {
        AppendStartupOption(cmd, L"J#Version", L"/jsharpver:", nullptr, nullptr);
        // The user interface switch and the language pack command are already there when the
        // framework is installed too, so they are added only for J# alone.
        if (!needNet) {
            cmd += quiet ? L" /redistui:S" : L" /redistui:F";
            AppendStartupOption(cmd, L"DotNetLangPackCmd", langPackPrefix, L"\"\"", nullptr);
        }
        AppendStartupOption(cmd, L"J#CmdLine", L"/jscmd:", L"\\\"\"", L"\"/q:a /c:\\\"");
    }
    return cmd;
}

BOOL MsiAction::RunDotNetRedist(BOOL quiet, LANGID language, const zString& langPacks, BOOL needNet, BOOL needJ,
                                DWORD& code) {
    if (!needNet && !needJ) return TRUE;
    code = 0;
    const bool v10 = m_session->IsDotNet10(), v11 = m_session->IsDotNet11(), v20 = m_session->IsDotNet20();
    if (!v10 && !v11 && !v20) {
        // No redistributable of this launcher installs another version.
        MSILOG(L"No .NET Framework redistributable is known for version '%s'",
               m_session->GetProperty(kPropDotNetVersion).c_str());
        g_ResultCode = kDotNetError;
        return FALSE;
    }

    zString path;
    int kind = 0;
    // The location kind decides below whether companion files have to be extracted as well.
    if (!GetFile(kDotNetFile, kDotNetSection, path, FALSE, kind, TRUE, TRUE)) return FALSE;
    if (EndsWithNoCase(path.c_str(), L"dotnetfx.exe")) {
        // Run as tvnetfx.exe from the temporary folder; the source media keeps its file.
        zString target = zString(g_TempFolder);
        if (!target.empty() && target.LastChar() != L'\\') target += L"\\";
        target += kDotNetFile;
        DeleteAction deletion;
        // The target is listed for deletion before the copy is made, so the entry exists even if
        // copying stops halfway.
        deletion.AddFile(target.c_str());
        // A copy even from the temporary folder: a run resumed after a
        // restart finds the extracted file where it was.
        if (CopyFileW(path.c_str(), target.c_str(), FALSE)) path = target;
    }

    // The redistributable needs its companions, and with a setup stream each must be extracted by
    // name first. One that fails to come out ends the step, except the Server 2003 service packs,
    // whose absence GetDotNetFxSp ignores.
    if (kind == kLocationStream) {
        zString out;
        bool ok;
        if (v10) {
            ok = ExtractFile(IntToString(language, L"dotnetredist.exe").c_str(), out, TRUE, FALSE) &&
                 GetDotNetRedistSp(language);
        } else if (v11) {
            zString core = m_session->GetIniString(kStartup, L"DotNetCoreSetupUILang", L"1033");
            ok = ExtractFile((core + L"dotnetfx.exe").c_str(), out, TRUE, FALSE);
            if (ok && !langPacks.empty()) ok = GetLanguagePack(1, langPacks, needJ) && GetDotNetFxSp(langPacks);
            // Both calls are needed, as each acts on a different system: "0" fetches
            // "dotnetfxsp1.exe" everywhere but on Server 2003, and "1033" fetches
            // "1033dotnetfxsp1.exe" only there.
            ok = ok && GetDotNetFxSp(zString(L"0")) && GetDotNetFxSp(zString(L"1033"));
            if (ok && needJ) ok = ExtractFile(L"vjredist.exe", out, TRUE, FALSE);
        } else {
            ok = ExtractFile(L"dotnetfx20.exe", out, TRUE, FALSE);
            if (ok && !langPacks.empty()) ok = GetLanguagePack(2, langPacks, needJ);
            if (ok && needJ) ok = ExtractFile(L"vjredist20.exe", out, TRUE, FALSE);
        }
        if (!ok) return FALSE;
    }

    zString parameters = BuildDotNetCommandLine(quiet, language, needNet, needJ);
    m_session->SetStatusText(msiglue::LoadStringFormat(1106, L"Microsoft(R) .NET Framework").c_str());
    // Cancel is disabled just for the blocking call, and must be enabled again before any return
    // that might be added in between.
    EnableCancel(false);
    MSILOG(L"Running the .NET Framework redistributable '%s' with '%s'", path.c_str(), parameters.c_str());
    code = ::ShellExecuteAndWait(path.c_str(), parameters.c_str(), msiglue::IsUIAllowed() ? 1 : 0, m_session);
    EnableCancel(true);
    return TRUE;
}

BOOL MsiAction::HandleRedistResult(DWORD code, int& rebootKind, int& rebootNeeded, int& redistRan,
                                   BOOL acceptCancel) {
    // Set for every outcome, a failure included, except the accepted cancel below, which clears it
    // again.
    redistRan = 1;
    if (code == 8192 || code == ERROR_SUCCESS_REBOOT_REQUIRED) {
        const bool delay = m_session->GetIniBool(kStartup, L"DotNetDelayReboot", false);
        MSILOG(L"Redist return value (%d) indicates a reboot is required, DotNetDelayReboot is %x",
               static_cast<int>(code), delay ? 1u : 0u);
        // On Windows NT 8192 always defers the restart, while 3010 does so only with
        // DotNetDelayReboot. So 3010 without that setting, or either code on Windows 9x, restarts
        // at once, and only then is rebootNeeded set.
        if (!IsWin9x() && (code == 8192 || delay)) {
            MSILOG(L"Reboot will be deferred");
            rebootKind = kRebootAfterInstall;
        } else {
            MSILOG(L"System is Win9x or reboot is not being suppressed, reboot will be immediate");
            rebootKind = kRebootNow;
            rebootNeeded = 1;
        }
        m_redistReboot = 1;
        // Best effort: the current directory moves to the folder registered as InstallerLocation,
        // and stays where it is when the key or a string value cannot be read.
        RegKeyHolder key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Installer", 0,
                          KEY_READ, key.Receive()) == ERROR_SUCCESS) {
            wchar_t location[261] = L"";
            DWORD size = 260 * sizeof(wchar_t), type = 0;
            if (RegQueryValueExW(key.Get(), L"InstallerLocation", nullptr, &type, reinterpret_cast<BYTE*>(location),
                                 &size) == ERROR_SUCCESS &&
                type == REG_SZ) {
                // The size is in bytes and the stored text may lack its null, so one is written at
                // the counted end, at most at index 260.
                location[size / sizeof(wchar_t) < 260 ? size / sizeof(wchar_t) : 260] = 0;
                SetCurrentDirectoryW(location);
            }
        }
        return TRUE;
    }
    // An accepted cancel lets the installation go on as if the redistributable had never run.
    // Otherwise the same codes fall through to the failure below.
    if ((code == kCancelledHresult || code == ERROR_INSTALL_USEREXIT) && acceptCancel) {
        redistRan = 0;
        return TRUE;
    }
    if (code == 0 || code == 4104) return TRUE;
    MSILOG(L"The .NET Framework redistributable failed with %d", static_cast<int>(code));
    g_ResultCode = kDotNetError;
    // The message shows the redistributable's own code, while the launcher's result is 1645.
    ReportError(static_cast<int>(kDotNetError), static_cast<int>(code));
    CloseSplash();
    return FALSE;
}

// ---- Companions from the setup stream --------------------------------------------

BOOL MsiAction::GetLanguagePack(int kind, const zString& langPacks, BOOL withJ) {
    // Kind 1 stands for the 1.1 names and any other for 2.0: "1031" with J# gives
    // "1031langpack.exe" and "1031vjredist-LP.exe", or "1031langpack20.exe" and
    // "1031vjredist20-LP.exe". The first failure ends the loop, and files already extracted are
    // left in place.
    for (const zString& item : SplitList(langPacks)) {
        zString out;
        bool ok = ExtractFile((item + (kind == 1 ? L"langpack.exe" : L"langpack20.exe")).c_str(), out, TRUE, FALSE);
        if (ok && withJ)
            ok = ExtractFile((item + (kind == 1 ? L"vjredist-LP.exe" : L"vjredist20-LP.exe")).c_str(), out, TRUE,
                             FALSE);
        if (!ok) {
            CloseSplash();
            return FALSE;
        }
    }
    return TRUE;
}

BOOL MsiAction::GetDotNetRedistSp(LANGID language) {
    zString out;
    return ExtractFile(IntToString(language, L"dotnetredistSp3.exe").c_str(), out, TRUE, FALSE);
}

BOOL MsiAction::GetDotNetFxSp(const zString& languages) {
    // "0" is no language but asks for the service pack file without a language prefix.
    const bool single = languages == zString(L"0");
    if (IsServer2003()) {
        if (single) return TRUE;
        for (const zString& item : SplitList(languages)) {
            zString out;
            // Neither reported nor checked: on Server 2003 a language without a service pack file
            // in the stream is no error.
            ExtractFile((item + L"dotnetfxsp1.exe").c_str(), out, FALSE, FALSE);
        }
        return TRUE;
    }
    // Elsewhere the one file covers all languages, so a list needs nothing, but here a missing
    // file does end the step.
    if (!single) return TRUE;
    zString out;
    if (!ExtractFile(L"dotnetfxsp1.exe", out, TRUE, FALSE)) {
        CloseSplash();
        return FALSE;
    }
    return TRUE;
}
