// A restart before the installation can go on: the command that resumes the
// run after it, the values that command reads, the package taken from the
// temporary folder next time, the restart itself; and the restart entries
// the Windows Installer leaves, rewritten so that the launcher runs them.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "foundation/SetupUtils.h"
#include "foundation/AccessCheck.h"
#include "launcher/ArgumentList.h"
#include "launcher/DeleteAction.h"
#include "launcher/IniFile.h"
#include "launcher/ResumeValues.h"
#include <cwchar>

namespace {

const wchar_t kStartup[] = L"Startup";
const wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const wchar_t kRunOnceEx[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx";
const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kInstallerEntries[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\RunOnceEntries";
const wchar_t kResumeValueName[] = L"TVSetup";
// The numbered group of RunOnceEx that receives the command.
const wchar_t kRunOnceExGroup[] = L"0001";
// Stored when no resume command could be registered ("Failed to complete installation.").
const DWORD kNotRegistered = 1628;


zString ModulePath() {
    wchar_t module[1024];
    DWORD n = GetModuleFileNameW(nullptr, module, 1024);
    return (n > 0 && n < 1024) ? zString(module) : zString();
}

bool IsNameChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'.';
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The key of NoSuppressRebootKey that receives the command; null for 3 and
// for values that name no key.
const wchar_t* RunKeyFor(DWORD k) {
    switch (k) {
    case 0: return kRunOnce;
    case 1: return kRunOnceEx;
    case 2: return kRun;
    default: return nullptr;
    }
}

} // namespace

// ---- The resume command ------------------------------------------------------

zString ResumeOperationSwitch(int operation, const zString& optionLetters) {
    switch (operation) {
    case kOpAdmin: return zString(L"/a");
    case kOpRepair: return zString(L"/f") + optionLetters;
    case kOpAdvertise: return zString(L"/j") + optionLetters;
    case kOpUninstall: return zString(L"/x");
    case kOpPatch: return zString(L"/p");
    default: return zString();
    }
}

void BuildResumeCommand(const ResumeCommandParts& p, zString& full, zString& stored) {
    zString language;
    language.Format(L"%d", static_cast<int>(p.language));
    const zString setup = L"\"" + p.setupFolder + L"\"";
    const zString temp = L"\"" + p.tempFolder + L"\"";
    const zString tail = p.useResumeSwitch ? zString(L"/c") : zString();

    // Form A starts the launcher through its "/k" entry and carries "/w";
    // form B starts it directly.
    auto build = [&](const zString& t, const zString& e, const zString& v) {
        zString cmd = QuoteCommandLineValue(p.launcher, true) + L" ";
        if (p.formA) cmd += L"/k ";
        cmd += p.operationSwitch + L" /l" + language + L" /t" + t + L" /e" + e;
        if (p.formA) cmd += L" /w";
        cmd += L" /v\"" + v + L"\" " + tail;
        if (!p.logPath.empty()) cmd += L" /debuglog" + QuoteCommandLineValue(p.logPath, true);
        return cmd;
    };
    full = build(setup, temp, p.properties);
    stored = build(zString(kResumeSetupFolder), zString(kResumeTempFolder),
                   p.properties.empty() ? zString() : zString(kResumeProperties));
}

zString RemoveSecretProperties(const zString& properties, std::vector<zString>& removed) {
    removed.clear();
    const wchar_t* s = properties.c_str();
    const size_t n = properties.length();
    zString kept;
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        while (i < n && IsBlank(s[i])) ++i;
        const size_t token = i;
        // One argument as the installer splits it: blanks inside quotes
        // ("" is a quote inside them) do not end it.
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(s[i]))) {
            if (s[i] == L'"') quoted = !quoted;
            ++i;
        }
        size_t name = token;
        while (name < i && IsNameChar(s[name])) ++name;
        if (name > token && name < i && s[name] == L'=' &&
            IsSecretPropertyName(s + token, static_cast<unsigned>(name - token))) {
            removed.push_back(properties.Mid(static_cast<zString::size_type>(token),
                                             static_cast<zString::size_type>(name - token)));
            continue;
        }
        kept.Append(properties, static_cast<zString::size_type>(start), static_cast<zString::size_type>(i - start));
    }
    if (removed.empty()) return properties;
    size_t lead = 0;
    while (lead < kept.length() && IsBlank(kept[lead])) ++lead;
    return kept.Mid(static_cast<zString::size_type>(lead));
}

// ---- Which launcher the registered commands start ------------------------------

zString MsiAction::LauncherCopyInTempFolder() {
    zString module = ModulePath();
    if (module.empty() || !g_TempFolder[0]) return zString();
    if (IsInTempFolder(module.c_str())) return module;
    // This process did not start from the run's folder: put a copy there.
    zString copy = JoinPath(zString(g_TempFolder), FileNameOfPath(module).c_str());
    DeleteAction deletion;
    deletion.AddFile(copy.c_str());
    if (!CopyFileW(module.c_str(), copy.c_str(), FALSE)) {
        MSILOG(L"Could not copy the launcher to '%s' (error %u)", copy.c_str(), static_cast<unsigned>(GetLastError()));
        return zString();
    }
    return copy;
}

zString MsiAction::ResumeLauncherPath() {
    zString original = m_session->GetLauncherPath();
    if (!original.empty() && !CanUsersChange(FolderOfPath(original).c_str()) && !CanUsersChange(original.c_str()))
        return original;
    // Where users can put another file in its place, the command must not
    // start it: the copy in the run's own folder starts instead.
    MSILOG(L"'%s' lies where users can change it; the resume command starts the launcher's copy in the "
           L"temporary folder",
           original.c_str());
    return LauncherCopyInTempFolder();
}

// ---- Reboot --------------------------------------------------------------------------

bool MsiAction::RegisterResumeCommand(DWORD k, const zString& properties, zString& why) {
    const wchar_t* runKey = RunKeyFor(k);
    if (!runKey) {
        why.Format(L"NoSuppressRebootKey %u names no key", static_cast<unsigned>(k));
        return false;
    }
    RegKeyHolder run;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, runKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                        nullptr, run.Receive(), nullptr) != ERROR_SUCCESS) {
        why.Format(L"'%s' cannot be opened for writing", runKey);
        return false;
    }
    RegKeyHolder group;
    HKEY target = run.Get();
    if (k == 1) {
        if (RegCreateKeyExW(run.Get(), kRunOnceExGroup, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, group.Receive(), nullptr) != ERROR_SUCCESS) {
            why.Format(L"'%s\\%s' cannot be created", runKey, kRunOnceExGroup);
            return false;
        }
        target = group.Get();
    }

    ResumeCommandParts parts;
    parts.launcher = ResumeLauncherPath();
    if (parts.launcher.empty()) {
        why = L"no launcher to start";
        return false;
    }
    parts.operationSwitch =
        ResumeOperationSwitch(m_session->GetMsiOperation(), m_session->GetProperty(kPropOptionLetters));
    parts.language = msiglue::LanguageInUse();
    parts.setupFolder = m_session->GetSetupFolder();
    parts.tempFolder = zString(g_TempFolder);
    if (parts.tempFolder.LastChar() != L'\\') parts.tempFolder += L"\\";
    parts.formA = m_session->UsesTempFolder() && !m_redistReboot;
    parts.useResumeSwitch = m_session->UsesTempFolder();
    parts.logPath = GetDebugLogPath();

    // Values that may be secret are never stored: the resumed run asks again.
    std::vector<zString> secrets;
    zString kept = RemoveSecretProperties(properties, secrets);
    parts.properties = properties;
    zString full, stored;
    BuildResumeCommand(parts, full, stored);
    MSILOG(L"MsiAction::Reboot command line %s", full.c_str());

    HKEY values = nullptr;
    if (!OpenResumeValuesForWriting(values)) {
        why = L"the resume values cannot be stored where only administrators can read them";
        return false;
    }
    RegKeyHolder valuesHolder(values);
    zString names;
    for (const zString& name : secrets) {
        if (!names.empty()) names += L" ";
        names += name;
        MSILOG(L"The value of %s is not stored for the resumed run; it is asked for again", name.c_str());
    }
    bool ok = WriteResumeValue(values, kResumeSetupFolder, L"\"" + parts.setupFolder + L"\"") &&
              WriteResumeValue(values, kResumeTempFolder, L"\"" + parts.tempFolder + L"\"");
    if (ok && !properties.empty()) ok = WriteResumeValue(values, kResumeProperties, kept);
    if (ok && !names.empty()) ok = WriteResumeValue(values, kResumeAskProperties, names);
    valuesHolder.Release();
    if (!ok || !WriteResumeValue(target, kResumeValueName, stored)) {
        DeleteResumeValues();
        why = L"the resume command cannot be written";
        return false;
    }
    return true;
}

BOOL MsiAction::Reboot(const wchar_t* properties, BOOL afterReboot) {
    zString props(properties ? properties : L"");
    if (afterReboot) props += L" AFTERREBOOT=1";

    // 1. The settings the resumed run reads: beside the launcher's files only
    // when they lie loose, so copies go into the temporary folder.
    zString settingsFile(g_SetupIniPath);
    if (!m_session->UsesTempFolder()) {
        DeleteAction deletion;
        zString copy = JoinPath(zString(g_TempFolder), L"Setup.INI");
        deletion.AddFile(copy.c_str());
        CopyFileW(g_SetupIniPath, copy.c_str(), FALSE);
        SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        wchar_t language[1024] = L"", name[16] = L"";
        if (BuildLanguageIniPath(g_SetupIniPath, msiglue::LanguageInUse(), language, name)) {
            zString target = JoinPath(zString(g_TempFolder), (zString(name) + L".ini").c_str());
            deletion.AddFile(target.c_str());
            CopyFileW(language, target.c_str(), FALSE);
        }
        settingsFile = copy;
    }

    // 2-6. The resume command.
    const DWORD k = m_session->GetIniInt(kStartup, L"NoSuppressRebootKey", 0, 10);
    zString why;
    const bool registered = k != 3 && RegisterResumeCommand(k, props, why);
    if (k != 3 && !registered) {
        // Nothing would resume the run after a restart: no restart, and the
        // run's folder goes at its end like any other.
        MSILOG(L"MsiAction::Reboot: no resume command was registered (%s); the system is not restarted",
               why.c_str());
        g_ResultCode = kNotRegistered;
        ReportError(static_cast<int>(kNotRegistered));
        m_resumePending = 0;
        m_session->SetRebootNeeded(false);
        m_session->SetRebootPending(false);
        return FALSE;
    }

    // 7. The resumed run takes the package from the temporary folder.
    const zString package = m_session->GetProperty(kPropPackageName);
    const DWORD type = m_session->GetIniInt(package.c_str(), L"Type", 0, 10);
    if (m_session->HasProperty(kPropPackageUrl) || type == kLocationStream || type == kLocationWebDownload) {
        IniFile ini(settingsFile.c_str());
        // A file that cannot be read is not replaced by one of a single key.
        if (ini.Load()) {
            ini.SetValue(package.c_str(), L"Type", L"4");
            // What came from the web is checked again before the resumed run installs it.
            if (m_session->HasProperty(kPropPackageUrl) || type == kLocationWebDownload)
                ini.SetValue(package.c_str(), kDownloadedKey, L"Y");
            ini.Save(settingsFile.c_str());
        } else {
            MSILOG(L"Cannot read '%s'; the package's location stays as it is", settingsFile.c_str());
        }
    }

    // 8. The restart.
    if (k == 3) {
        MSILOG(L"NoSuppressRebootKey is 3: nothing is registered and the system is not restarted");
        m_session->SetRebootPending(false);
        return TRUE;
    }
    SetupSettings* settings = g_Settings;
    if (settings && settings->GetSilent() && !settings->GetAutomatic())
        ::Reboot();
    else
        ShowErrorWithRestart(1107);
    return TRUE;
}

// ---- Restart entries of the Windows Installer ------------------------------------

BOOL MsiAction::MatchRunOnceEntry(HKEY key, const wchar_t* name) {
    wchar_t value[261] = L"";
    DWORD bytes = 520, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return FALSE;
    value[bytes / sizeof(wchar_t) < 260 ? bytes / sizeof(wchar_t) : 260] = 0;

    // The program ends at its closing quote, or else at the first blank.
    const wchar_t* programEnd;
    const wchar_t* programStart = value;
    if (value[0] == L'"') {
        programStart = value + 1;
        programEnd = wcschr(programStart, L'"');
        if (!programEnd) return FALSE;
        if (programEnd[1] != L' ') return FALSE;
    } else {
        programEnd = wcschr(value, L' ');
        if (!programEnd) return FALSE;
    }
    // Only the installer's own program is replaced: another command of that
    // name would otherwise be handed to msiexec.
    zString program(programStart, static_cast<zString::size_type>(programEnd - programStart));
    zStringI file(FileNameOfPath(program).c_str());
    if (file != zStringI(L"msiexec.exe") && file != zStringI(L"msiexec")) {
        MSILOG(L"Restart entry '%s' does not start the Windows Installer; left as it is", name);
        return FALSE;
    }
    const wchar_t* rest = value[0] == L'"' ? programEnd + 1 : programEnd;

    zString launcher = LauncherCopyInTempFolder();
    if (launcher.empty()) return FALSE;
    zString entry = QuoteCommandLineValue(launcher, true) + L" /%" + rest;
    MSILOG(L"Restart entry '%s' now runs '%s'", name, entry.c_str());
    return WriteResumeValue(key, name, entry) ? TRUE : FALSE;
}

BOOL MsiAction::HasPendingInstallerRunOnce(const zString&) {
    RegKeyHolder entries;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerEntries, 0, KEY_READ | KEY_WRITE, entries.Receive()) !=
        ERROR_SUCCESS)
        return FALSE;
    for (DWORD index = 0;; ++index) {
        wchar_t name[520];
        DWORD size = 520, type = 0;
        if (RegEnumValueW(entries.Get(), index, name, &size, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            return FALSE;
        for (const wchar_t* runKey : {kRunOnce, kRunOnceEx}) {
            RegKeyHolder run;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, runKey, 0, KEY_READ | KEY_WRITE, run.Receive()) != ERROR_SUCCESS)
                continue;
            if (MatchRunOnceEntry(run.Get(), name)) return TRUE;
        }
    }
}
