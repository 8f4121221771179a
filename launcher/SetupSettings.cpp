// Settings of the run: the [Startup] and [Languages] sections of Setup.INI
// and the launcher switches written into [Startup] cmdline.
#include "launcher/SetupSettings.h"
#include "launcher/ArgumentList.h"
#include "launcher/IniFile.h"
#include "foundation/IniFileX.h"
#include "foundation/SystemFacts.h"
#include "foundation/zpath.h"
#include "ui/GifPicture.h"
#include <cwchar>
#include <memory>

namespace {

const wchar_t kStartup[] = L"Startup";
const wchar_t kLanguages[] = L"Languages";
// Where a vendor's error reports go unless [Startup] ErrorReportURL says.
const wchar_t kDefaultErrorReportUrl[] =
    L"https://support.talvenor.example/setup/error?ErrorCode=%d : 0x%x&ErrorInfo=%s";

// Adds to the set without clearing it, so languages already there stay and duplicates merge:
// "1033,0x0409" yields one entry, because both pieces parse to 1033.
void AddLanguages(const zString& list, LanguageSet& set) {
    if (list.empty()) return;
    std::vector<zString> pieces;
    list.Split(L',', 1, pieces);
    for (const zString& piece : pieces) set.insert(SetupSettings::ParseLanguage(piece));
}

// One lookup of the launcher-switch table; value is freed on every way out.
struct Switch {
    BSTR value = nullptr;
    ~Switch() { SysFreeString(value); }
    zString Text() const { return zString(value ? value : L""); }
};

// Writes *value only when the switch is found; a miss leaves the earlier text in it, so callers
// read it only after a true result. consume takes the argument out of args and so decides what
// Remaining returns later.
bool Find(ArgumentList& args, const wchar_t* name, bool exact, bool consume, zString* value = nullptr) {
    Switch s;
    if (!args.FindSwitch(name, value ? &s.value : nullptr, exact, consume)) return false;
    if (value) *value = s.Text();
    return true;
}

// "Setup.INI" is read by the one reader both processes use (the session's
// and the outer process's); the ini model's typed getters then work on what
// it read, so the settings and the session never see two different files.
bool LoadSettingsFile(const zString& path, inifilex& model) {
    if (path.empty()) return false;
    IniFile file(path.c_str());
    if (!file.Load()) return false;
    for (const auto& section : file.AllSections()) {
        model[section.first];
        for (const auto& entry : section.second) model.SetString(section.first, entry.first, entry.second);
    }
    model.SetModified(false);
    return true;
}

}  // namespace

// A signed conversion that stops at the first character that is no digit.
LANGID SetupSettings::ParseLanguage(const zString& text) {
    // "0x0409" skips two characters and reads 0409 in base 16, giving 1033; "1033" gives the same
    // in base 10. Text without leading digits gives 0. The mask keeps the low 16 bits, so 65537
    // becomes 1.
    const wchar_t* s = text.c_str();
    long v;
    if (s[0] == L'0' && (s[1] == L'x' || s[1] == L'X'))
        v = wcstol(s + 2, nullptr, 16);
    else
        v = wcstol(s, nullptr, 10);
    return static_cast<LANGID>(v & 0xFFFF);
}

zString SetupSettings::LanguageTransformName(LANGID language) {
    wchar_t name[16];
    swprintf(name, 16, L"%u.MST", static_cast<unsigned>(language));
    return zString(name);
}

// The picture made here belongs to this object until the destructor destroys it. The class cannot
// be copied, so no second object destroys the same pointer.
SetupSettings::SetupSettings(HINSTANCE instance) : m_instance(instance) {
    GifPicture::Create(&m_splashPicture);
}

SetupSettings::~SetupSettings() {
    if (m_splashPicture) GifPicture::Destroy(m_splashPicture);
    m_splashPicture = nullptr;
}

// Needs SetIniPath first, since an empty path fails the load. The mode is read early because it
// picks the product code key and decides whether the larger group of keys is read; in other modes
// those fields keep their values. The cmdline switches run after the keys, so "/ig" there replaces
// InstallGUID.
bool SetupSettings::ReadStartup() {
    inifilex ini;
    if (!LoadSettingsFile(m_iniPath, ini)) return false;

    m_scriptMode = ini.GetInt(kStartup, L"ScriptDriven", 4);
    m_productName = ini.GetString(kStartup, L"Product", L"");
    m_productCode = ini.GetString(kStartup, m_scriptMode == 4 ? L"ProductGUID" : L"ProductCode", L"");
    if (m_scriptMode == 4) {
        m_mediaFormat = ini.GetInt(kStartup, L"MediaFormat", 0);
        m_logMode = ini.GetInt(kStartup, L"LogMode", 1);
        m_splashTime = ini.GetInt(kStartup, L"SplashTime", 5);
        m_allUsers = ini.GetBool(kStartup, L"AllUsers", IsAdmin());
        m_smallProgress = ini.GetBool(kStartup, L"SmallProgress", false);
        m_showPasswordDialog = ini.GetBool(kStartup, L"ShowPasswordDialog", false);
        m_checkMD5 = ini.GetBool(kStartup, L"CheckMD5", true);
        m_companyName = ini.GetString(kStartup, L"CompanyName", L"");
        m_companyUrl = ini.GetString(kStartup, L"CompanyURL", L"");
        m_skin = ini.GetString(kStartup, L"Skin", L"");
        m_errorReportUrl = ini.GetString(kStartup, L"ErrorReportURL", kDefaultErrorReportUrl);
        // The current value is the default, so a file without InstallGUID keeps a GUID set
        // earlier.
        m_installGuid = ini.GetString(kStartup, L"InstallGUID", m_installGuid);
        m_launcherName = ini.GetString(kStartup, L"LauncherName", L"setup.exe");
        m_customReturnCode = ini.GetBool(kStartup, L"CustomRetCode", false);
        if (m_customReturnCode) {
            m_customSuccessCode = ini.GetInt(kStartup, L"CustomRetCodeOnSuccess", -1);
            m_customFailureCode = ini.GetInt(kStartup, L"CustomRetCodeOnFail", -1);
            m_customAbortCode = ini.GetInt(kStartup, L"CustomRetCodeOnAbort", -1);
        }
        zString cmdline = ini.GetString(kStartup, L"cmdline", L"");
        if (!cmdline.empty()) {
            // The call cuts cmdline down to what it did not consume. "/s /hide_splash" sets both
            // fields and leaves "/s", which is appended with a blank in front to keep it apart
            // from text already there.
            ParseLauncherSwitches(cmdline);
            if (!cmdline.empty()) {
                m_extraCommandLine.Append(L" ");
                m_extraCommandLine.Append(cmdline);
            }
        }
    }
    return ReadLanguages(&ini);
}

// own keeps a self-loaded model alive until the return, while a model passed in stays the
// caller's. The language sets only gain entries here; nothing is removed from them.
bool SetupSettings::ReadLanguages(inifilex* model) {
    std::unique_ptr<inifilex> own;
    if (!model) {
        own.reset(new inifilex());
        if (!LoadSettingsFile(m_iniPath, *own)) return false;
        model = own.get();
    }
    m_defaultLanguage = static_cast<LANGID>(model->GetInt(kLanguages, L"Default", 9) & 0xFFFF);
    m_languageDialogEnabled = model->GetBool(kStartup, L"EnableLangDlg", false);
    AddLanguages(model->GetString(kLanguages, L"Supported", L""), m_supportedLanguages);
    zString exact = model->GetString(kLanguages, L"RequireExactLangMatch", L"");
    // "ALL" in any case sets the flag and leaves the exact-match set alone; other text is taken as
    // a language list, so "1033,1031" adds two entries.
    if (exact.CompareNoCase(L"ALL") == 0)
        m_allLanguagesExact = true;
    else
        AddLanguages(exact, m_exactMatchLanguages);
    AddLanguages(model->GetString(kLanguages, L"RTLLangs", L""), m_rtlLanguages);
    return true;
}

void SetupSettings::ParseLauncherSwitches(zString& text) {
    ArgumentList args(text.c_str());
    zString value;
    // A switch only ever sets a field; the first argument that qualifies counts.
    if (Find(args, L"l", false, true, &value)) m_askedLanguage = ParseLanguage(value);
    if (Find(args, L"ig", false, true, &value)) m_installGuid = value.StripQuotes();
    // Where consume is false, the switch acts here and also stays in the remaining line, which
    // ReadStartup passes on to the extra command line.
    if (Find(args, L"no_engine", true, false)) m_noEngine = true;
    if (Find(args, L"s", true, false)) m_silent = true;
    if (Find(args, L"auto", true, false)) m_automatic = true;
    if (Find(args, L"hide_progress", true, true)) m_hideProgress = true;
    if (Find(args, L"hide_splash", true, true)) m_hideSplash = true;
    if (Find(args, L"hide_usd", true, true)) m_hideUsd = true;
    if (Find(args, L"reboot", false, false)) m_reboot = true;
    if (Find(args, L"package:", false, false)) m_packageGiven = true;
    if (Find(args, L"f2", false, false, &value)) m_secondResponseFile = value.StripQuotes();
    if (Find(args, L"no_deleter", true, true)) m_noDeleter = true;
    if (Find(args, L"no_selfdeleter", true, true)) m_noSelfDeleter = true;
    if (Find(args, L"clone_wait", true, true)) m_cloneWait = true;
    if (Find(args, L"show_err_dlg", true, true)) m_showErrorDialog = true;
    // The exact match keeps this name apart from the next one, which begins with the same
    // characters.
    if (Find(args, L"show_err_msg", true, true)) m_showErrorMessage = true;
    if (Find(args, L"show_err_msg_invalid_identity", true, true)) m_showInvalidIdentityMessage = true;
    // Switches of the program entry: taken out of the line, values dropped.
    for (const wchar_t* name : {L"delayedstart:", L"tempdisk1folder:", L"extract_all:", L"media_path:",
                                L"installfromweb:"})
        Find(args, name, false, true);
    Find(args, L"runfromtemp", true, true);
    Find(args, L"TV_temp", true, true);
    Find(args, L"TV_OriginalLauncher:", false, true);

    // text is overwritten only now, after the last lookup. If no argument remains it becomes
    // empty, and ReadStartup then appends nothing.
    Switch rest;
    args.Remaining(&rest.value);
    text = rest.Text();
    text.Trim(L"\n\t ");
}

// Works on its own argument list, so consuming a switch affects later lookups here but not the
// caller's commandLine. The source folder starts as the module's folder; media_path: and then
// installfromweb: can replace it, so the second wins when both carry a value.
void SetupSettings::ParseCommandLine(const zString& modulePath, const zString& commandLine) {
    m_modulePath = modulePath;
    m_sourceFolder = zpath::GetDirectory(modulePath, false, false);
    ArgumentList args(commandLine.c_str());
    zString value;
    if (Find(args, L"delayedstart:", false, true, &value)) m_delayedStart = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
    if (Find(args, L"tempdisk1folder:", false, true, &value)) {
        m_tempFolder = value.StripQuotes();
        m_tempFolderGiven = true;
    }
    // Shares m_tempFolder with tempdisk1folder:. With both given, this folder wins and both flags
    // are set.
    if (Find(args, L"extract_all:", false, true, &value)) {
        m_tempFolder = value.StripQuotes();
        m_extractAllGiven = true;
    }
    if (Find(args, L"runfromtemp", true, true)) m_runFromTemp = true;
    Find(args, L"TV_temp", true, true);
    if (Find(args, L"s", true, false)) m_silent = true;
    if (Find(args, L"auto", true, false)) m_automatic = true;
    if (Find(args, L"no_engine", true, false)) m_noEngine = true;
    // An empty value (also "" in quotes) leaves the source folder as it is.
    if (Find(args, L"media_path:", false, true, &value) && !value.StripQuotes().empty()) m_sourceFolder = value;
    if (Find(args, L"installfromweb:", false, true, &value)) {
        if (!value.StripQuotes().empty()) m_sourceFolder = value;
        // Set even for an empty value: the source folder then stays, but the run still counts as
        // started from the web.
        m_fromWeb = true;
    }
    if (Find(args, L"TV_OriginalLauncher:", false, true, &value) && !value.StripQuotes().empty())
        m_originalLauncher = value;
    // If the flag is not set yet, the folder itself decides, so this has to follow the source
    // folder changes above.
    if (!m_fromWeb) m_fromWeb = IsInternetUrl(m_sourceFolder);
    // A file URL becomes a path, yet m_fromWeb stays true.
    if (m_fromWeb && IsFileUrl(m_sourceFolder)) m_sourceFolder = FileUrlToPath(m_sourceFolder);
}
