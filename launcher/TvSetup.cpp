// Start-up object, usage message, exit-code mapping, language choice and
// the launcher's question box.
#include "launcher/TvSetup.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/Action.h"
#include "launcher/ArgumentList.h"
#include "launcher/SetupSettings.h"
#include "launcher/DeleteAction.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "foundation/ErrorReporting.h"
#include "foundation/RegistryValues.h"
#include <cwchar>

// Carries one launcher run from the command line to the exit code. Initialize has to come first:
// it creates the session that Run and MapExitCode work through, and on failure it leaves its code
// in g_ResultCode. The language functions work on the settings object and are reached through the
// disk step, which the usage message takes too. The question box functions all end in one function
// pointer.
TvSetup::TvSetup() {}

TvSetup::~TvSetup() {
    // Without a call to Initialize the pointer is null and the delete does nothing.
    // SecureZeroMemory is used because the compiler may not drop it, as it may a plain memset.
    delete m_session;
    SecureZeroMemory(g_CommandLinePassword, sizeof(g_CommandLinePassword));
}

// ForEachSwitch passes the context through untyped, so it must be the Session pointer that
// Initialize hands over; the cast cannot check it.
int TvSetup::UsageCallback(void* context) { return ShowUsage(static_cast<Session*>(context)); }

int TvSetup::ParseSwitchCallback(void* context, const wchar_t* text) {
    return static_cast<Session*>(context)->ParseSwitch(text) ? 1 : 0;
}

// Both failures come after the session has been created, so GetSession is not null even when this
// returns false.
bool TvSetup::Initialize(HINSTANCE instance, int argc, wchar_t** argv, const wchar_t* launcherPath,
                         SetupSettings* settings) {
    m_instance = instance;
    // Wiped before the switches are parsed; a later wipe would also erase a password taken from
    // them.
    SecureZeroMemory(g_CommandLinePassword, sizeof(g_CommandLinePassword));
    m_session = new Session(instance, settings);

    // The launcher the user started: a path another program must open.
    if (launcherPath && !PathFitsMaxPath(launcherPath, L"the launcher's path")) {
        g_ResultCode = 1203;
        return false;
    }
    m_session->SetLauncherPath(launcherPath);
    wchar_t folder[1024] = {}, name[1024] = {};
    // Read back from the session because the parameter may be null. The folder must be stored
    // before the default response path below is built from it.
    SplitPath(m_session->GetLauncherPath().c_str(), folder, name);
    m_session->SetLauncherFolder(folder);
    settings->SetSourceFolder(zString(folder));

    CommandLineInfo info(argc, argv);
    if (!info.ForEachSwitch(&TvSetup::ParseSwitchCallback, m_session, &TvSetup::UsageCallback)) {
        g_ResultCode = 1203;
        return false;
    }

    // A silent run without a response file gets the default one beside the launcher: started from
    // C:\Kit, the engine receives /f1 with C:\Kit\Setup.tvs. Whether that file exists is not
    // tested here.
    if (settings->GetSilent() && !m_session->HasResponseFile()) {
        wchar_t path[1024] = {};
        CombinePath(path, m_session->GetLauncherFolder(), L"Setup.tvs");
        // The value is quoted by the command-line builder.
        zString value(path);
        value.StripQuotes();
        m_session->AddEngineArgument(L"/f1", value.c_str(), true);
    }
    return true;
}

// The result is true even without a session, so it says nothing about how the run ended.
bool TvSetup::Run() {
    if (m_session) m_session->Run();
    return true;
}

// Needs a session, which MapExitCode tests for before it calls. A missing key reads as empty text
// and so falls back to the result as well.
int TvSetup::GetCustomRetCode(const DWORD& result, const wchar_t* key) {
    // An empty key leaves the result as it is.
    zString value = m_session->GetIniString(L"Startup", key, L"");
    return ParseIntegerText(value.c_str(), static_cast<int>(result));
}

int TvSetup::MapExitCode(const DWORD& result) {
    if (!m_session) return static_cast<int>(result);
    if (!m_session->GetIniBool(L"Startup", L"CustomRetCode", false)) return static_cast<int>(result);
    bool scriptRule = m_session->GetIniInt(L"Startup", L"ScriptDriven", 0, 10) == 1;
    // A run that still needs a restart or a resume keeps its own code, so that a custom value
    // cannot hide it.
    if (m_session->IsRebootNeeded() || m_session->IsResumePending()) return static_cast<int>(result);
    // The installer's successes that need a restart are no failure, and the
    // caller must learn of the restart: they pass as they are.
    if (result == ERROR_SUCCESS_REBOOT_REQUIRED || result == ERROR_SUCCESS_REBOOT_INITIATED)
        return static_cast<int>(result);
    // The signed view makes the negative codes comparable: 0xFFFFFFFD becomes -3. With
    // ScriptDriven=1 only -3 counts as an abort and 1602 takes the failure key; otherwise -1 and
    // 1602 are aborts and -3 is a failure.
    int r = static_cast<int>(result);
    bool abort = scriptRule ? (r == -3) : (r == -1 || r == 1602);
    const wchar_t* key = abort ? L"CustomRetCodeOnAbort"
                               : (r == 0 ? L"CustomRetCodeOnSuccess" : L"CustomRetCodeOnFail");
    return GetCustomRetCode(result, key);
}

void TvSetup::RunDiskStep(Session* session) {
    DiskAction disk(1106, session);
    if (!disk.Execute()) return;
    SetupSettings* settings = session->GetSettings();
    // Language 0 means that none has been chosen yet. With any other value the step leaves the
    // choice and g_SetupIniPath alone, so it can run again from ShowUsage.
    if (settings->GetLanguage() != 0) return;
    zString folder = session->UsesTempFolder() ? zString(g_TempFolder) : zString(session->GetSetupFolder());
    CombinePath(g_SetupIniPath, folder.c_str(), L"Setup.INI");
    ChooseLanguage(settings, session->GetProductLanguage());
}

int RunDeleteAction() {
    DeleteAction del;
    return del.Run(g_Instance);
}

int ShowUsage(Session* session) {
    TvSetup::RunDiskStep(session);
    static const UINT ids[] = {1203, 1204, 1205, 1206, 1630, 1631, 1632, 1633};
    SetupSettings* settings = session->GetSettings();
    zString text;
    for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i) {
        // The break goes in front of each string but the first, so the text neither starts nor
        // ends with an empty line.
        if (i) text.Append(L"\r\n");
        text.Append(settings->LoadString(ids[i]));
    }
    ShowErrorText(text.c_str());
    return RunDeleteAction();
}

// --- language choice ---------------------------------------------------------

bool IsLanguageAvailable(SetupSettings* settings, LANGID& language) {
    // The language is input and output: on true it may have been replaced by the supported variant
    // that stands in for it, on false it is unchanged. Callers therefore pass a copy they can
    // store afterwards.
    const auto& supported = settings->GetSupportedLanguages();
    if (supported.count(language)) return true;
    const auto& exact = settings->GetExactMatchLanguages();
    bool allExact = settings->GetAllLanguagesExact();
    LANGID primary = language & 0x3FF;
    for (LANGID s : supported) {
        // The low ten bits are the primary language, and 0x400 adds its default variant. For
        // 0x0C07 the primary is 0x07, so 0x0407 is tried before other variants.
        if (s == (primary | 0x400)) {
            // An exact-match language serves only a request for that very id, never a sibling. If
            // 0x0407 is barred this way, the second loop may still accept 0x0807.
            if (!allExact && !exact.count(s)) {
                language = s;
                return true;
            }
            break;
        }
    }
    for (LANGID s : supported) {
        if ((s & 0x3FF) == primary && !allExact && !exact.count(s)) {
            language = s;
            return true;
        }
    }
    return false;
}

// Finds the language an installed product was set up with from the /l switch in its registered
// uninstall command. 0 stands for not found at every step.
LANGID GetUninstallLanguage(SetupSettings* settings) {
    zString code = settings->GetInstallGuid();
    if (code.length() == 0) code = settings->GetProductCode();
    if (code.length() == 0) return 0;
    zString braced = EnsureBraces(code);
    zString subkey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
    subkey.Append(braced);
    HKEY root = settings->GetAllUsers() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    zString value = ReadRegistryString(root, subkey, zString(L"UninstallString"), zString(), KEY_READ);
    if (value.empty()) return 0;

    ArgumentList args(value.c_str());
    BSTR v = nullptr;
    if (!args.FindSwitch(L"l", &v, false, false)) return 0;
    const wchar_t* t = v ? v : L"";
    unsigned long n;
    // Both notations are read: 0x0409 and 1033 give the same id. Text without digits gives 0.
    if (_wcsnicmp(t, L"0x", 2) == 0) n = wcstoul(t + 2, nullptr, 16);
    else n = static_cast<unsigned long>(wcstol(t, nullptr, 10));
    // Freed only after the number is read, because t may point into this string.
    SysFreeString(v);
    return static_cast<LANGID>(n & 0xFFFF);
}

void ChooseLanguage(SetupSettings* settings, LANGID suggested) {
    // Both flags are cleared first, so a repeated call keeps nothing from an earlier choice. At
    // most one of them is set again below.
    settings->SetLanguageFromSwitch(false);
    settings->SetLanguageFixed(false);
    LANGID asked = settings->GetAskedLanguage();
    if (IsLanguageAvailable(settings, asked)) {
        settings->SetLanguage(asked);
        settings->SetLanguageFromSwitch(true);
        return;
    }
    LANGID candidate = suggested;
    // The installed product is consulted only in script mode 4 and only when the caller suggests
    // nothing.
    if (suggested == 0 && settings->GetScriptMode() == 4) candidate = GetUninstallLanguage(settings);
    settings->SetLanguage(candidate);
    if (IsLanguageAvailable(settings, candidate)) {
        settings->SetLanguage(candidate);
        settings->SetLanguageFixed(true);
        return;
    }
    LANGID tries[3] = {GetUserDefaultLangID(), GetSystemDefaultLangID(), GetUserInterfaceLanguage()};
    for (LANGID t : tries) {
        if (IsLanguageAvailable(settings, t)) {
            settings->SetLanguage(t);
            return;
        }
    }
    // The default is taken without an availability check, and both flags stay false.
    settings->SetLanguage(settings->GetDefaultLanguage());
}

// --- question box ------------------------------------------------------------

namespace {
// Must not be null, since MessageBoxRtl calls it unchecked; SetMessageBoxRunner keeps that rule.
MessageBoxRunner g_messageBox = MessageBoxW;
} // namespace

MessageBoxRunner SetMessageBoxRunner(MessageBoxRunner runner) {
    MessageBoxRunner previous = g_messageBox;
    g_messageBox = runner ? runner : MessageBoxW;
    return previous;
}

int MessageBoxRtl(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style, bool rtl) {
    if (rtl) style |= MB_RTLREADING | MB_RIGHT;
    return g_messageBox(owner, text, caption, style);
}

int MessagePrompt::Show(HWND owner, const zString& text, UINT style, int answerWithoutUi, int flags) {
    // Flags is a bit mask, so 3 forces the box just as 2 does. Without the box, neither the title
    // nor the language is looked up.
    if (!(flags & 2) && !m_settings->IsUIAllowed()) return answerWithoutUi;
    zString caption = m_settings->GetWindowTitle();
    bool rtl = m_settings->IsRTLLanguage(m_settings->GetLanguage());
    return MessageBoxRtl(owner, text.c_str(), caption.c_str(), style, rtl);
}

int ShowMessage(HWND owner, const zString& text, UINT style, int answerWithoutUi, int flags) {
    MessagePrompt prompt(g_Settings);
    return prompt.Show(owner, text, style, answerWithoutUi, flags);
}
