// The body of a run: initialisation (facts, disk step, language, password),
// installation (checks, then the installation action), and the end of the run
// (restart question, deferred deletion, Setup.INI dump).
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/Action.h"
#include "launcher/TvSetup.h"
#include "launcher/SetupSettings.h"
#include "launcher/DeleteAction.h"
#include "launcher/InstanceManager.h"
#include "ui/SplashWindow.h"
#include "ui/TvSetupDlg.h"
#include "ui/LocalizedStrings.h"
#include "ui/SessionDialogs.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "foundation/FileSystem.h"
#include "foundation/OsRequirements.h"
#include "foundation/ErrorReporting.h"
#include "foundation/DelayLoad.h"
#include "msiaction/MsiAction.h"
#include "resource.h"
#include <cwchar>

// These methods carry one setup run from its first checks to the closing clean-up. Run picks the
// path by m_runKind: the full path gathers facts, settles instance, language and password in
// Initialize, and then lets Install check for an upgrade, pick the language transform, open the
// dialog and start the MsiAction. A false result from a step ends that path early, often with
// g_ResultCode set, yet Run still goes through its closing steps. The steps share state through
// Session members and g_ globals, so their order matters: the splash result shapes the dialog, and
// the action's resume flag decides whether files are deleted.
bool IsWin9x() { return GetVersion() > 0x80000000u; }

// The results of Initialize, Install and the direct action are dropped, because a failed or
// cancelled run needs the same ending as a good one. With m_runKind 2, which the /e and /n
// switches set, the action runs without Initialize or Install, so there is no language or password
// step. Any other kind goes straight to the ending.
bool Session::Run() {
    if (m_runKind == 1) {
        if (Initialize()) Install();
    } else if (m_runKind == 2) {
        MsiAction action(1105, this);
        action.Execute();
    }
    int answer = PromptReboot();
    // The files on the deletion list stay in place while a restart or a resumed run is still due,
    // since that later run may need them.
    if (!m_rebootNeeded && !m_resumePending) {
        DeleteAction del;
        del.Run(m_instance);
    }
    // Only a real Yes from the message box restarts the machine: without a question PromptReboot
    // returns 5 or 1, and IDYES is 6.
    if (answer == IDYES) Reboot();
    DumpSetupIniToLog();
    return true;
}

void Session::DumpSetupIniToLog() {
    if (!LogWanted()) return;
    Log(L"Dumping setup.ini...", L"session", __LINE__);
    for (const auto& section : m_setupIni.AllSections()) {
        LogF(L"session", __LINE__, L"Section: %s", section.first.c_str());
        for (const auto& kv : section.second) {
            // The setup password never reaches the log.
            if (_wcsicmp(kv.first.c_str(), L"Password") == 0) continue;
            LogF(L"session", __LINE__, L"%s=%s", kv.first.c_str(), kv.second.c_str());
        }
    }
}

bool Session::Initialize() {
    {
        // The inner block destroys each action before the next one starts. g_Cancelled is tested
        // as well as the result, so a cancel during an action that itself succeeded still stops
        // the run.
        OSAction os(1103, this);
        if (!os.Execute() || g_Cancelled) return false;
    }
    {
        DiskAction disk(1106, this);
        if (!disk.Execute() || g_Cancelled) return false;
    }
    // A missing Source entry counts as 1, and any non-zero number is reduced to 1, so the flag
    // holds just 0 or 1.
    m_sourceFlag = GetIniFileInt(m_setupIni, L"Startup", L"Source", 1) != 0 ? 1 : 0;
    m_instancesInUse = m_instanceManager->HasInstances() ? 1 : 0;
    // A broken instance list stops the run instead of installing the default product.
    if (m_instanceManager->StopIfRefused()) return false;

    ChooseLanguage(m_settings, GetProductLanguage());
    if (m_instancesInUse) {
        bool changed = false;
        if (!m_instanceManager->ChooseInstance(m_instanceId, changed)) return false;
        // Another instance can bring another product language, so the choice made above is
        // repeated with GetProductLanguage read afresh.
        if (changed) ChooseLanguage(m_settings, GetProductLanguage());
    }
    CombinePath(g_SetupIniPath, GetFilesFolder().c_str(), L"Setup.INI");

    if (ShouldShowLanguageDialog(m_settings)) {
        HRESULT r = RunLanguageDialog(m_settings);
        // The cancel code has its own test before FAILED, so that a user who backs out gets no
        // system error message.
        if (r == kLanguageDialogCancelled) return false;
        if (FAILED(r)) {
            ShowSystemErrorMessage(L"", static_cast<DWORD>(r));
            return false;
        }
    }

    if (m_settings->GetShowRebootMessage()) {
        // PromptReboot asks only while the pending flag is set, and clears it. The flag is
        // therefore forced to 1 for this one message and then put back, so the question at the end
        // of the run depends on the earlier value. The answer given here is not used.
        int kept = m_rebootPromptPending;
        m_rebootPromptPending = 1;
        PromptReboot();
        m_rebootPromptPending = kept;
    }

    // The run's parsed Setup.INI is the file the value would be read from.
    {
        zString stored = GetIniString(L"KEY", L"PASSWORD", L"");
        lstrcpynW(m_setupPassword, stored.c_str(), 100);
    }
    bool ok = true;
    // With no stored password the whole check is skipped. Otherwise a matching /p text passes
    // without a dialog, a silent run fails with 1209, and a run with a user interface gets the
    // dialog.
    if (m_setupPassword[0]) {
        PasswdDlg dlg(m_setupPassword);
        bool match = dlg.Check(g_CommandLinePassword);
        if (!match) {
            if (!m_settings->IsUIAllowed()) {
                g_ResultCode = 1209;
                Log(L"The setup password is missing or wrong: a silent run needs the right /p", L"session", __LINE__);
                ok = false;
            } else {
                INT_PTR r = dlg.DoModal(m_instance, m_settings);
                if (dlg.IsCancelled()) {
                    g_ResultCode = static_cast<DWORD>(-1);
                    Log(L"The password dialog was cancelled", L"session", __LINE__);
                    ok = false;
                } else if (!dlg.IsAccepted()) {
                    // Only a matching password goes on, never a dialog that did not run.
                    g_ResultCode = 1209;
                    LogF(L"session", __LINE__, L"The password dialog could not be shown (%d, error %lu)",
                         static_cast<int>(r), GetLastError());
                    ok = false;
                }
            }
        }
    }
    // The typed password is not needed after the check.
    SecureZeroMemory(g_CommandLinePassword, sizeof(g_CommandLinePassword));
    // The outcome is carried in ok instead of being returned from the branches, so the wipe above
    // also happens when the check fails.
    return ok;
}

// UpgradeCheck comes first so that a refused upgrade shows no splash and extracts nothing. The
// splash must precede CreateSetupDialog, which reads m_splashShown to choose its window.
bool Session::Install() {
    if (!UpgradeCheck()) return false;
    m_splashShown = ShowSplash() ? 1 : 0;

    LANGID lang = m_settings->GetLanguage();
    UINT cp = 0;
    // The code page goes into the log line and nowhere else: a failed lookup is logged as 0 and
    // does not stop the run. The locale test below is the one that can.
    if (!GetAnsiCodePageOfLocale(lang, &cp)) cp = 0;
    LogF(L"session", __LINE__, L"Default language: %d, got code page %d", static_cast<int>(lang), static_cast<int>(cp));
    if (!IsValidLocale(lang, LCID_INSTALLED)) {
        g_ResultCode = 1208;
        ReportError(1208, GetLanguageName(m_settings, lang).c_str());
        return false;
    }

    // A transform is needed only when the package has more than one language to choose from; a
    // patch run takes none.
    if (m_settings->GetSupportedLanguages().size() > 1 && m_msiOperation != kOpPatch) {
        const zString transformName = SetupSettings::LanguageTransformName(lang);
        const wchar_t* name = transformName.c_str();
        if (StreamHasFile(name)) {
            Log(L"Language transforms in stream", L"session", __LINE__);
            wchar_t path[1024] = {};
            CombinePath(path, g_TempFolder, name);
            // The property is set before the extraction and read back after it, so the engine gets
            // the path as the property then holds it, not the local buffer.
            SetProperty(kPropLangTransform, zString(path), false);
            if (!ExtractLanguageTransform()) return false;
            // A script-driven engine takes the path with its own quotes.
            zString t = GetProperty(kPropLangTransform);
            if (GetIniInt(L"Startup", L"ScriptDriven", 0, 10) == 3) t = zString(L"\"") + t + L"\"";
            AddEngineArgument(L"/LangTransform", t.c_str(), true);
        } else {
            // This flag comes from the /f3 switch. Of the three cases without a transform in the
            // stream, this is the one that also passes the path to the engine; the other two set
            // just the property.
            if (m_transformFromSource) {
                wchar_t path[1024] = {};
                CombinePath(path, m_sourceFolder, name);
                SetProperty(kPropLangTransform, zString(path), false);
                AddEngineArgument(L"/LangTransform", path, true);
            } else if (IsWin9x() && IsWebInstallPackage()) {
                SetProperty(kPropLangTransform, GetLocation(name), false);
            } else {
                SetProperty(kPropLangTransform, zString(name), false);
            }
            Log(L"Using language transforms from setup.exe location", L"session", __LINE__);
        }
    }

    CreateSetupDialog();
    ShowActionStatus(1103);
    if (!IsOsSupported()) return false;
    return RunInstallationAction();
}

bool Session::RunInstallationAction() {
    MsiAction action(1105, this);
    if (!action.Execute()) return false;
    // The flag is copied while the action still exists, because Run decides about the deletion
    // after this method has returned.
    m_resumePending = action.IsResumePending() ? 1 : 0;
    TvSetupDlg::Destroy();
    return true;
}

// True means that the installation may go on, not that an upgrade was found. Mode 2 marks that no
// upgrade handling is needed: it skips the check at the start, and is set here when the installed
// package code equals this one.
bool Session::UpgradeCheck() {
    if (m_upgradeMode == 2 || m_msiOperation == kOpPatch || m_msiOperation == kOpAdmin) return true;
    zString product = GetProductCode();
    LogF(L"session", __LINE__, L"Upgrade check: checking product code %s", product.c_str());
    wchar_t installed[50] = {};
    UINT r = MsiProductInfo(product.c_str(), L"PackageCode", installed, 50);
    // No readable package code is treated as a product that is not installed, so the run continues
    // as a first installation without upgrade arguments.
    if (r != ERROR_SUCCESS) {
        if (r == ERROR_MOD_NOT_FOUND) m_upgradeMode = 2;
        return true;
    }
    zString package = GetPackageCode();
    LogF(L"session", __LINE__, L"Upgrade check: obtained package code %s from machine, current package code is %s",
         installed, package.c_str());
    if (_wcsicmp(installed, package.c_str()) == 0) {
        m_upgradeMode = 2;
        return true;
    }
    wchar_t version[50] = {};
    MsiProductInfo(product.c_str(), L"VersionString", version, 50);
    bool later = CompareVersions(GetProductVersion().c_str(), version) == 1;
    if (later) Log(L"Upgrade check: later product version already installed", L"session", __LINE__);

    // In mode 0 the user is asked first, and a later installed version is refused only after a
    // Yes. In the remaining modes nothing is asked, and a later version ends the run without a
    // message.
    if (m_upgradeMode == 0) {
        wchar_t name[1024] = {};
        MsiProductInfo(product.c_str(), L"InstalledProductName", name, 1024);
        zString question = m_settings->LoadStringFormat(1128, name);
        int answer = ShowMessage(nullptr, question, MB_YESNO | MB_ICONQUESTION, IDYES);
        if (answer != IDYES) return false;
        if (later) {
            zString refused = m_settings->LoadStringFormat(1129, name);
            ShowMessage(nullptr, refused, MB_OK | MB_ICONEXCLAMATION, IDOK);
            return false;
        }
        AddMinorUpgradeArgs();
        return true;
    }
    if (later) return false;
    AddMinorUpgradeArgs();
    return true;
}

int Session::PromptReboot() {
    if (m_rebootPromptPending) {
        m_rebootPromptPending = 0;
        return ShowMessage(nullptr, m_settings->LoadString(1127), MB_YESNO | MB_ICONQUESTION, IDYES);
    }
    return m_rebootScheduled ? 5 : 1;
}

bool Session::ShowSplash() {
    if (!m_settings->IsUIAllowed() || m_existingExtraction) return false;
    wchar_t path[1024] = {};
    // The search goes from the bitmap of the chosen language to the entry for language 0, and then
    // to the plain Setup.bmp, extracted or loose.
    if (!FindSplashBitmap(m_settings->GetLanguage(), path) && !FindSplashBitmap(0, path)) {
        if (UsesTempFolder()) {
            if (!ExtractFile(L"Setup.bmp", false, false, nullptr, true)) return false;
            CombinePath(path, g_TempFolder, L"Setup.bmp");
        } else {
            CombinePath(path, g_SetupFolder, L"Setup.bmp");
            if (!PathExists(zString(path), PathFile)) return false;
        }
    }
    return m_splash->ShowSplashWindow(path);
}

bool Session::FindSplashBitmap(LANGID language, wchar_t* path) {
    int type = GetIniFileInt(m_setupIni, L"Setup.bmp", L"Type", 0);
    wchar_t formatted[16];
    swprintf(formatted, 16, L"%#x", static_cast<unsigned>(language));
    // "%#x" of 0 is "0": the key is then empty.
    const wchar_t* key = language ? formatted + 2 : L"";
    zString file = GetIniString(L"Setup.bmp", key, key);
    if (type == 0) {
        CombinePath(path, g_SetupFolder, file.c_str());
        return PathExists(zString(path), PathFile) != 0;
    }
    if (type == 1) {
        if (!ExtractFile(file.c_str(), false, false, nullptr, true)) return false;
        CombinePath(path, g_TempFolder, file.c_str());
        if (PathExists(zString(path), PathFile)) return true;
        // A bitmap that is not in the temporary folder after the extraction may still lie beside
        // the setup, so that folder is tried second.
        CombinePath(path, g_SetupFolder, file.c_str());
        return PathExists(zString(path), PathFile) != 0;
    }
    return true;
}

bool Session::CreateSetupDialog() {
    UINT templ = IDD_PROGRESS_SMALL;
    // When a splash is up, the small template is kept and no progress dialog object is made. An
    // existing object is not replaced either.
    if (!m_splashShown && !m_progressDialog) {
        templ = GetIniInt(L"Startup", L"UI", IDD_PROGRESS_LARGE, 10);
        // Only a progress window template makes a progress window: another
        // id would build another dialog, or none at all.
        if (templ != IDD_PROGRESS_SMALL && templ != IDD_PROGRESS_LARGE) {
            LogF(L"session", __LINE__, L"[Startup] UI %u is no progress window template, using %u", templ,
                 static_cast<UINT>(IDD_PROGRESS_LARGE));
            templ = IDD_PROGRESS_LARGE;
        }
        m_progressDialog = new TvSetupDlg();
    }
    Log(L"Creating setup dialog...", L"session", __LINE__);
    TvSetupDlg::Create(m_instance, this, templ, m_splashShown != 0);
    zString family = GetProductFamilyName(true);
    zString product = m_settings->GetProductName();
    // The array borrows the text of both strings, so product and family must stay alive and
    // unchanged until ReplacePlaceholders is done. The product name is the first value and the
    // family name the second.
    const wchar_t* args[2] = {product.c_str(), family.c_str()};
    zString text = m_settings->LoadString(1102);
    text.ReplacePlaceholders(args, 2);
    SetDialogTitle(text.c_str());
    return true;
}

bool Session::IsOsSupported() {
    if (!m_osInfo.supported) ReportUnsupportedOs();
    return m_osInfo.supported != 0;
}

void Session::ReportUnsupportedOs() {
    // The first requirement that holds wins, so 1648 is reported even if the second one holds too,
    // and 1150 is left for neither. The message number doubles as the run's result code.
    UINT id = RequiredMsiVersionA() ? 1648 : (RequiredMsiVersionB() ? 1651 : 1150);
    g_ResultCode = id;
    ReportError(id);
}
