// Building the installation command line and handing the package over.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "msiaction/EngineModule.h"
#include <cwchar>

namespace {

const wchar_t kStartup[] = L"Startup";
const UINT kPidTemplate = 7;  // summary information: platform and languages

bool ContainsNoCase(const zString& text, const wchar_t* what) {
    return zStringI(text.c_str()).Find(what) != zStringI::npos;
}

typedef int(WINAPI* ExternalUiInstallFn)(const wchar_t*, const wchar_t*, bool, int);

} // namespace

// ---- Helpers -------------------------------------------------------------------

zString QuotePath(const zString& path) {
    const bool lead = path.CharAt(L'"', 0);
    const bool trail = path.length() >= (lead ? 2u : 1u) && path.LastChar() == L'"';
    zString q;
    if (!lead) q += L"\"";
    q += path;
    if (!trail) q += L"\"";
    return q;
}

zString BuildMsiCommandLine(const zString& msiexec, int operation, const zString& optionLetters,
                            const zString& package, const zString& properties) {
    zString sw;
    switch (operation) {
    case 1: sw = L" /a "; break;
    case 2: sw = L" /f"; sw += optionLetters; sw += L" "; break;
    case 3: sw = L" /j"; sw += optionLetters; sw += L" "; break;
    case 4: sw = L" /x "; break;
    case 5: sw = L" /p "; break;
    default: sw = L" /i "; break;
    }
    zString cmd = QuotePath(msiexec);
    cmd += sw;
    cmd += QuotePath(package);
    cmd += L" ";
    cmd += properties;
    return cmd;
}

void AddTransformToCommandLine(const zString& transform, zString& commandLine) {
    zStringI text(commandLine.c_str());
    bool quoted = true;
    size_t match = text.Find(L"TRANSFORMS=\"");
    if (match == zStringI::npos) {
        quoted = false;
        match = text.Find(L"TRANSFORMS=");
    }
    if (match == zStringI::npos) {
        commandLine += L" TRANSFORMS=\"";
        commandLine += transform;
        commandLine += L"\"";
        return;
    }
    size_t valueStart = text.Find(L'=', match) + 1 + (quoted ? 1 : 0);
    // Only the property's own value is searched: a ".mst" in another
    // property before or behind it is not a listed transform.
    size_t valueEnd = quoted ? text.Find(L'"', valueStart) : text.FindFirstOf(L" \t", valueStart);
    if (valueEnd == zStringI::npos) valueEnd = text.length();
    zStringI value = text.Mid(0, valueEnd);
    size_t last = value.ReverseFind(L".mst");
    if (last == zStringI::npos || last < valueStart) {
        commandLine.Replace(valueStart, 0, transform);
        return;
    }
    size_t end = last + 4;
    size_t slash = transform.ReverseFind(L'\\');
    zStringI fileName(L"\\");
    fileName += (slash == zString::npos ? transform : transform.Mid(slash + 1)).c_str();
    size_t already = text.Find(fileName, valueStart);
    if (already != zStringI::npos && already < end) return;

    zString insert(L";");
    insert += transform;
    commandLine.Replace(end, 0, insert);
}

bool IsPackage64Bit(const wchar_t* package) {
    MSILOG(L"Checking package platform...");
    MsiHandle database;
    UINT r = tv::CallMsiGuarded(
        [&] { return tv::msi::MsiOpenDatabaseW(package, MSIDBOPEN_READONLY, &database); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r != ERROR_SUCCESS) return false;

    MsiHandle summary;
    r = tv::CallMsiGuarded(
        [&] { return tv::msi::MsiGetSummaryInformationW(database, nullptr, 0, &summary); },
        static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    MSILOG(L"Status returned from summary info: %d", static_cast<int>(r));
    if (r != ERROR_SUCCESS) return false;

    std::vector<wchar_t> buffer(260);
    DWORD size = 260;
    UINT type = 0;
    INT intValue = 0;
    FILETIME ft = {};
    auto read = [&] {
        return tv::msi::MsiSummaryInfoGetPropertyW(summary, kPidTemplate, &type, &intValue, &ft, buffer.data(),
                                                   &size);
    };
    r = tv::CallMsiGuarded([&] { return read(); }, static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    if (r == ERROR_MORE_DATA) {
        size += 1;
        buffer.assign(size, 0);
        r = tv::CallMsiGuarded([&] { return read(); }, static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    }
    MSILOG(L"Status returned obtaining PID_TEMPLATE property: %d", static_cast<int>(r));
    if (r != ERROR_SUCCESS) return false;
    buffer.back() = 0;
    zStringI templ(buffer.data());
    MSILOG(L"Template summary for current package: %s", templ.c_str());
    if (templ.Find(L"Intel64") != zStringI::npos || templ.Find(L"x64") != zStringI::npos ||
        templ.Find(L"AMD64") != zStringI::npos) {
        MSILOG(L"Package is 64-bit");
        return true;
    }
    MSILOG(L"Package is 32-bit");
    return false;
}

bool IsInTempFolder(const wchar_t* file) {
    if (!file || !g_TempFolder[0]) return false;
    zStringI path(file);
    size_t slash = path.ReverseFind(L'\\');
    if (slash == zStringI::npos) return false;
    zStringI folder = path.Mid(0, slash);
    zStringI temp(g_TempFolder);
    while (!temp.empty() && temp.LastChar() == L'\\') temp = temp.Mid(0, temp.length() - 1);
    return folder == temp;
}

void TransformSnapshot::Take() {
    m_names.clear();
    wchar_t temp[1024];
    DWORD n = GetTempPathW(1024, temp);
    if (n == 0 || n >= 1024) return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((zString(temp) + L"*.mst").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) m_names.insert(zStringI(fd.cFileName));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

bool TransformSnapshot::Contains(const zString& name) const { return m_names.count(zStringI(name.c_str())) != 0; }

void DeleteNewTransforms(const FILETIME& start, const TransformSnapshot& before) {
    wchar_t temp[1024];
    DWORD n = GetTempPathW(1024, temp);
    if (n == 0 || n >= 1024) return;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((zString(temp) + L"*.mst").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // Only what appeared during the installation: another program's
        // transforms in the same folder are left alone.
        if (before.Contains(zString(fd.cFileName))) continue;
        if (CompareFileTime(&fd.ftCreationTime, &start) < 0) continue;
        DeleteFileW((zString(temp) + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

zString MaskProperties(const zString& properties) { return msiglue::MaskSecrets(properties); }

// ---- The hand-over ---------------------------------------------------------------

bool MsiAction::LocateEngineDll(zString& path) {
    if (!ExtractFile(L"TVSetup.dll", path, FALSE, FALSE)) {
        wchar_t module[1024];
        DWORD n = GetModuleFileNameW(nullptr, module, 1024);
        zString folder(n > 0 && n < 1024 ? module : L"");
        size_t slash = folder.ReverseFind(L'\\');
        folder = slash == zString::npos ? zString() : folder.Mid(0, slash + 1);
        path = folder + L"TVSetup.dll";
    }
    return PathExists(path.c_str(), 4);
}

BOOL MsiAction::InstallMsi(const zString& package, int rebootNeeded) {
    zString properties = m_session->GetProperty(kPropMsiProperties);
    const int operation = m_session->GetMsiOperation();

    if (msiglue::SupportedLanguageCount() >= 2 && !m_session->HasExistingExtraction() && operation != kOpPatch)
        AddTransformToCommandLine(m_session->GetProperty(kPropLangTransform), properties);

    zString launcher = m_session->GetLauncherPath();
    size_t slash = launcher.ReverseFind(L'\\');
    zString folder = slash == zString::npos ? zString() : launcher.Mid(0, slash);
    zString name = slash == zString::npos ? launcher : launcher.Mid(slash + 1);
    {
        wchar_t full[1024];
        DWORD n = GetFullPathNameW(folder.c_str(), 1024, full, nullptr);
        if (n > 0 && n < 1024) folder = full;
        if (folder.LastChar() == L'\\') folder = folder.Mid(0, folder.length() - 1);
    }

    if (GetScriptMode() && !ContainsNoCase(properties, L"TVSCRIPTCMDLINE") &&
        !m_session->GetScriptCommandLine().empty()) {
        if (!properties.empty()) properties += L" ";
        properties += L"TVSCRIPTCMDLINE=\"";
        properties += m_session->GetScriptCommandLine();
        properties += L"\"";
    }

    if (!rebootNeeded) {
        zString exe;
        exe.Format(L"%s=\"%s\" %s=\"%s\"", L"SETUPEXEDIR", folder.c_str(), L"SETUPEXENAME", name.c_str());
        if (exe.length() > 1024) exe = exe.Mid(0, 1024);
        m_session->AddEngineArgument(L"/v", exe.c_str(), true);
        if (!properties.empty()) properties += L" ";
        properties += exe;
    }

    if (operation == kOpAdvertise) {
        size_t t = zStringI(properties.c_str()).Find(L"TRANSFORMS=");
        if (t != zStringI::npos) properties.Replace(t, wcslen(L"TRANSFORMS="), zString(L"/t "));
    }

    zString commandLine = BuildMsiCommandLine(msiglue::MsiexecPath(), operation,
                                              m_session->GetProperty(kPropOptionLetters), package, properties);
    if (operation == kOpPatch) {
        zString patch(L"/p");
        patch += QuotePath(package);
        patch += L" ";
        patch += properties;
        m_session->AddEngineArgument(L"/v", patch.c_str(), true);
    }

    if (rebootNeeded) {
        MSILOG(L"MsiAction::InstallMsi - calling Reboot");
        Reboot(properties.c_str(), FALSE);
        return TRUE;
    }

    if (operation == kOpInstall || operation == kOpUninstall) ExtractEngineFromPackage(package);

    if (m_scriptDriven) return RunEngineRoute(package, properties);

    BOOL result = TRUE;
    if (operation == kOpInstall && !m_session->IsProductInstalled() && msiglue::IsUIAllowed() &&
        !ContainsNoCase(properties, L"/qb") && !ContainsNoCase(properties, L"/qn") &&
        !ContainsNoCase(properties, L"/quiet") && !ContainsNoCase(properties, L"/passive") &&
        m_session->GetBillboardType() != 0) {
        if (RunBillboardRoute(package, properties, result)) return result;
    }
    RunPlainRoute(package, commandLine);
    return TRUE;
}

BOOL MsiAction::RunEngineRoute(const zString& package, const zString& properties) {
    zString dll;
    if (!LocateEngineDll(dll)) {
        MSILOG(L"Failed to locate TVSetup.dll (%s)", dll.c_str());
        g_ResultCode = static_cast<DWORD>(-1);
        return FALSE;
    }
    // The engine brings its own installer calls: no msi.dll of ours stays mapped.
    bool unloaded = tv::dl::Unload(tv::dl::Msi);
    MSILOG(L"Attempted unloaded of msi.dll: %d", unloaded ? 1 : 0);

    EngineModule engine(dll);
    if (!engine.HasEntryPoint()) return FALSE;
    zString text = m_session->GetMsiOperation() == kOpPatch ? m_session->GetIniString(kStartup, L"ProductCode", L"")
                                                            : package;
    int r = engine.Run(m_session, text);
    switch (r) {
    case 0:
    case 1641:
    case 3010:
    case -3:
        break;
    case 7001:
        ReportError(7001);
        break;
    case -4:
        ReportError(1629);
        break;
    case -7:
        ReportError(1644);
        break;
    case -8:
        m_resumePending = 1;
        Reboot(properties.c_str(), TRUE);
        break;
    default:
        ReportError(1628);
        break;
    }
    g_ResultCode = static_cast<DWORD>(r);
    return TRUE;
}

bool MsiAction::RunBillboardRoute(const zString& package, const zString& properties, BOOL& result) {
    MSILOG(L"First time install uses billboard support");
    zString dll;
    if (!ExtractFile(L"TVExternalUI.dll", dll, FALSE, TRUE)) {
        MSILOG(L"Failed to get UI DLL from setup.exe for billboard support. This installation will run without "
               L"billboards.");
        return false;
    }
    MSILOG(L"Loading TVExternalUI.dll from '%s'", dll.c_str());
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) {
        MSILOG(L"Failed to load UI DLL, last error %x, install will run without billboards",
               static_cast<unsigned>(GetLastError()));
        return false;
    }
    auto install = reinterpret_cast<ExternalUiInstallFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "TVExternalUIInstall")));
    if (!install) {
        FreeLibrary(module);
        return false;
    }
    if (msiglue::WaitSplashTime()) {
        FreeLibrary(module);
        result = TRUE;
        return true;
    }
    msiglue::HideProgressWindow();
    CloseSplash();
    bool rtl = msiglue::IsRightToLeft();
    int r = install(package.c_str(), properties.c_str(), rtl, static_cast<int>(m_session->GetBillboardType()));
    g_ResultCode = static_cast<DWORD>(r);
    FreeLibrary(module);
    result = TRUE;
    return true;
}

void MsiAction::RunPlainRoute(const zString& package, const zString& commandLine) {
    HWND dlg = msiglue::ProgressWindow();
    if (dlg && IsWindow(dlg)) {
        if (msiglue::WaitSplashTime()) return;
        msiglue::HideProgressWindow();
    }
    CloseSplash();

    FILETIME start;
    GetSystemTimeAsFileTime(&start);
    TransformSnapshot before;
    before.Take();

    bool redirectionOff = false;
    if (IsWow64() && IsPackage64Bit(package.c_str())) {
        MSILOG(L"Disabling WOW64 file system redirection to prevent issues with 64-bit MSI packages (costing "
               L"error 2324)");
        redirectionOff = Wow64FsRedirection(0);
    }
    DWORD r = LaunchAndWait(commandLine.c_str(), TRUE);
    if (redirectionOff) Wow64FsRedirection(1);

    if (r == 0xCCCCCCCC) g_ResultCode = 1157;
    if (m_session->IsRebootScheduled() && r == ERROR_INSTALL_USEREXIT) m_session->SetRebootPending(true);
    if (IsInTempFolder(package.c_str())) {
        m_resumePending = HasPendingInstallerRunOnce(package) ? 1 : 0;
        if (!m_resumePending) DeleteNewTransforms(start, before);
    }
}
