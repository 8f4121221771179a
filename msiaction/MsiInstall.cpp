// Building the installation command line and handing the package over.
#include "msiaction/MsiAction.h"
#include "msiaction/MsiActionGlue.h"
#include "msiaction/EngineModule.h"
#include <cwchar>

namespace {

// Turns a package path and the session's settings into an installer command line, then picks a
// route to run it. InstallMsi grows one property string step by step and builds the msiexec
// command line from it. A needed reboot ends the call before any route starts; otherwise the
// script engine, the billboard DLL or a plain msiexec process takes over. The engine and billboard
// routes keep the outcome in g_ResultCode, so TRUE means that a route was taken, not that the
// product was installed.
const wchar_t kStartup[] = L"Startup";

} // namespace

// ---- The hand-over ---------------------------------------------------------------

bool MsiAction::LocateEngineDll(zString& path) {
    // When extraction yields no file, the DLL is looked for beside the running module. The cut at
    // slash + 1 keeps the backslash, so C:\Setup\setup.exe leads to C:\Setup\TVSetup.dll.
    if (!ExtractFile(L"TVSetup.dll", path, FALSE, FALSE)) {
        wchar_t module[1024];
        DWORD n = GetModuleFileNameW(nullptr, module, 1024);
        zString folder(n > 0 && n < 1024 ? module : L"");
        size_t slash = folder.ReverseFind(L'\\');
        folder = slash == zString::npos ? zString() : folder.Mid(0, slash + 1);
        path = folder + L"TVSetup.dll";
    }
    // Checked whichever way path was set. On false, path still holds the place that was tried,
    // which RunEngineRoute logs.
    return PathExists(path.c_str(), 4);
}

// Whatever msiexec has to see must be in properties before BuildMsiCommandLine runs; a later
// change would reach only Reboot, the engine route and the billboard DLL. FALSE comes only from
// the engine route.
BOOL MsiAction::InstallMsi(const zString& package, int rebootNeeded) {
    zString properties = m_session->GetProperty(kPropMsiProperties);
    const int operation = m_session->GetMsiOperation();
    // The installer reads every quote as opening or closing a value: one the
    // user's properties leave open would take in what is appended here.
    size_t quotes = 0;
    for (const wchar_t* p = properties.c_str(); *p; ++p) quotes += *p == L'"' ? 1 : 0;
    // A="x y holds one quote and gets a closing one. A doubled quote counts as two and leaves the
    // parity as it was.
    if (quotes % 2) properties += L"\"";

    if (msiglue::SupportedLanguageCount() >= 2 && !m_session->HasExistingExtraction() && operation != kOpPatch)
        AddTransformToCommandLine(m_session->GetProperty(kPropLangTransform), properties);

    zString launcher = m_session->GetLauncherPath();
    size_t slash = launcher.ReverseFind(L'\\');
    // The folder keeps its backslash until it is made absolute: "C:" alone
    // would name the drive's current folder, not its root.
    zString folder = slash == zString::npos ? zString() : launcher.Mid(0, slash + 1);
    zString name = slash == zString::npos ? launcher : launcher.Mid(slash + 1);
    {
        wchar_t full[1024];
        DWORD n = GetFullPathNameW(folder.c_str(), 1024, full, nullptr);
        // A return of 1024 or more means that full was too small and holds no usable path; folder
        // then keeps the text it had.
        if (n > 0 && n < 1024) folder = full;
        if (folder.LastChar() == L'\\' && !IsRootPath(folder.c_str())) folder = folder.Mid(0, folder.length() - 1);
    }

    // Properties that already carry TVSCRIPTCMDLINE keep their own value, so it is not given
    // twice.
    if (GetScriptMode() && !ContainsNoCase(properties.c_str(), L"TVSCRIPTCMDLINE") &&
        !m_session->GetScriptCommandLine().empty()) {
        if (!properties.empty()) properties += L" ";
        // Quotes inside a quoted property value are doubled, or a quoted
        // switch (/d"x y") would end the value and spill onto msiexec's line.
        const zString& script = m_session->GetScriptCommandLine();
        properties += L"TVSCRIPTCMDLINE=\"";
        // The switch /d"x y" ends up as TVSCRIPTCMDLINE="/d""x y""".
        for (const wchar_t* p = script.c_str(); *p; ++p) {
            if (*p == L'"') properties += L'"';
            properties += *p;
        }
        properties += L"\"";
    }

    // C:\Setup\setup.exe gives SETUPEXEDIR="C:\Setup" SETUPEXENAME="setup.exe". With a reboot due,
    // properties goes only to Reboot, which stores it for the resumed run, so the launcher's
    // present place is left out.
    if (!rebootNeeded) {
        zString exe;
        exe.Format(L"%s=\"%s\" %s=\"%s\"", L"SETUPEXEDIR", folder.c_str(), L"SETUPEXENAME", name.c_str());
        m_session->AddEngineArgument(L"/v", exe.c_str(), true);
        if (!properties.empty()) properties += L" ";
        properties += exe;
    }

    // For an advertisement msiexec takes transforms through its /t switch, not as a property:
    // TRANSFORMS=a.mst becomes /t a.mst.
    if (operation == kOpAdvertise) {
        size_t t = FindPropertyName(properties, L"TRANSFORMS=");
        if (t != zStringI::npos) properties.Replace(t, wcslen(L"TRANSFORMS="), zString(L"/t "));
    }

    zString commandLine = BuildMsiCommandLine(msiglue::MsiexecPath(), operation,
                                              m_session->GetProperty(kPropOptionLetters), package, properties);
    // For a patch RunEngineRoute hands the engine a product code instead of the package, so the
    // patch file and the properties travel in this argument.
    if (operation == kOpPatch) {
        zString patch(L"/p");
        patch += QuotePath(package);
        patch += L" ";
        patch += properties;
        m_session->AddEngineArgument(L"/v", patch.c_str(), true);
    }

    // Nothing is installed in this run. TRUE is returned even if Reboot could register no resume
    // command; g_ResultCode then holds that failure.
    if (rebootNeeded) {
        MSILOG(L"MsiAction::InstallMsi - calling Reboot");
        Reboot(properties.c_str(), FALSE);
        return TRUE;
    }

    if (operation == kOpInstall || operation == kOpUninstall) ExtractEngineFromPackage(package);

    if (m_scriptDriven) return RunEngineRoute(package, properties);

    BOOL result = TRUE;
    if (operation == kOpInstall && !m_session->IsProductInstalled() && msiglue::IsUIAllowed() &&
        !ContainsNoCase(properties.c_str(), L"/qb") && !ContainsNoCase(properties.c_str(), L"/qn") &&
        !ContainsNoCase(properties.c_str(), L"/quiet") && !ContainsNoCase(properties.c_str(), L"/passive") &&
        m_session->GetBillboardType() != 0) {
        // False means that the billboard DLL could not be used and nothing was started, so the
        // plain route can still run.
        if (RunBillboardRoute(package, properties, result)) return result;
    }
    RunPlainRoute(package, commandLine);
    return TRUE;
}

// FALSE means that the engine did not run, TRUE that it did, whatever came of it. The properties
// serve only the restart case here; the engine gets its arguments through the session.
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
    // 0, 1641 (restart begun) and 3010 (restart required) are the Windows Installer's success
    // codes and need no message; -3 passes without one too.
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
        // Set before the call because Reboot puts it back to 0 when it registers nothing; the
        // other order would undo that.
        m_resumePending = 1;
        // Nothing registered: the failure stored there is the run's result.
        if (!Reboot(properties.c_str(), TRUE)) return TRUE;
        break;
    default:
        ReportError(1628);
        break;
    }
    // The engine's own code is kept, not the message number: -4 shows message 1629 but is stored
    // as 4294967292.
    g_ResultCode = static_cast<DWORD>(r);
    return TRUE;
}

// True means that the run is dealt with and result is set; on false result is untouched and the
// caller goes on to the plain route.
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
    // Ends the run without installing. Returning true keeps InstallMsi from starting the plain
    // route instead.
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
    // The start time and the snapshot must precede the launch, or DeleteNewTransforms could not
    // tell new transforms from those already there.
    TransformSnapshot before;
    before.Take();

    bool redirectionOff = false;
    if (IsWow64() && IsPackage64Bit(package.c_str())) {
        MSILOG(L"Disabling WOW64 file system redirection to prevent issues with 64-bit MSI packages (costing "
               L"error 2324)");
        redirectionOff = Wow64FsRedirection(0);
    }
    DWORD r = LaunchAndWait(commandLine.c_str(), TRUE);
    // Turned back on only if this method turned it off, and only after the wait has ended.
    if (redirectionOff) Wow64FsRedirection(1);

    if (r == 0xCCCCCCCC) g_ResultCode = 1157;
    if (m_session->IsRebootScheduled() && r == ERROR_INSTALL_USEREXIT) m_session->SetRebootPending(true);
    if (IsInTempFolder(package.c_str())) {
        // This call may rewrite a restart entry to start the launcher from the temporary folder.
        // The transforms must then outlast the restart, so they are deleted only when no such
        // entry was found.
        m_resumePending = HasPendingInstallerRunOnce(package) ? 1 : 0;
        if (!m_resumePending) DeleteNewTransforms(start, before);
    }
}
