#pragma once
// The one settings object of a run: launcher switches, the [Startup] and
// [Languages] sections of Setup.INI and the session switches, in that order
// of precedence (a later stage replaces an earlier one). It also carries the
// localized-string operations (ui/LocalizedStrings.cpp), so every text the
// launcher shows goes through it.
#include <windows.h>
#include <set>
#include "foundation/zString.h"

// windows.h maps LoadString to LoadStringW; the settings' own LoadString is
// the program's one string source and keeps its plain name.
#ifdef LoadString
#undef LoadString
#endif

class inifilex;
class GifPicture;

typedef std::set<LANGID> LanguageSet;  // each LANGID once, ascending

class SetupSettings {
public:
    explicit SetupSettings(HINSTANCE instance);
    ~SetupSettings();
    SetupSettings(const SetupSettings&) = delete;
    SetupSettings& operator=(const SetupSettings&) = delete;

    // Reads [Startup] and [Languages] of the settings file (GetIniPath).
    // False, with nothing changed, when the file cannot be loaded.
    bool ReadStartup();
    // Reads the language keys from a loaded model; with none it loads the
    // settings file itself (false when that fails).
    bool ReadLanguages(inifilex* model);
    // Applies the launcher switches found in text and leaves in text what
    // remains (unconsumed arguments joined by blanks, trimmed).
    void ParseLauncherSwitches(zString& text);
    bool IsUIAllowed() const { return !m_silent && !m_automatic; }

    void SetTempFolder(const zString& folder) { m_tempFolder = folder; }
    void SetSourceFolder(const zString& folder) { m_sourceFolder = folder; }
    void SetIniPath(const zString& path) { m_iniPath = path; }

    // Launcher module path and folder, and the launcher keys of a command
    // line (implemented with the argument list).
    void ParseCommandLine(const zString& modulePath, const zString& commandLine);

    // --- Localized strings and fonts (ui/LocalizedStrings.cpp) -------------
    // The text of a message id: the language string file of the language in
    // use first, the string table second; "" when neither has it.
    zString LoadString(DWORD id) const;
    // LoadString, then FormatLocalized with the arguments given.
    zString LoadStringFormat(DWORD id, const wchar_t* a1 = nullptr, const wchar_t* a2 = nullptr,
                             DWORD n = 0) const;
    zString GetFontName(LANGID language) const;
    zString GetCurrentFontName() const { return GetFontName(m_language); }
    WORD GetFontSize(LANGID language) const;
    zString GetProductName() const;
    void GetProductNameCopy(zString& out) const { out = GetProductName(); }
    zString GetIniPath() const { return m_iniPath; }
    bool IsRTLLanguage(LANGID language) const { return m_rtlLanguages.count(language) != 0; }
    // Caption for the launcher's windows; always names the product family.
    zString GetWindowTitle(bool plain = false) const;
    // Name of a language's string file, "0x%04x.ini"; the stream entry and
    // the file beside Setup.INI carry the same name.
    static zString LanguageFileName(LANGID language);
    // Name of a language's transform, the language in decimal ("1033.MST").
    static zString LanguageTransformName(LANGID language);
    // A language as [Languages] and "/l" give it: hexadecimal after "0x"
    // (either case of x), else decimal.
    static LANGID ParseLanguage(const zString& text);
    // Path of the language string file beside Setup.INI; "" when no
    // settings file is known.
    zString GetLanguageFilePath(LANGID language) const;

    // --- Fields ------------------------------------------------------------
    bool GetReboot() const { return m_reboot; }
    void SetReboot(bool v) { m_reboot = v; }
    bool GetSilent() const { return m_silent; }
    void SetSilent(bool v) { m_silent = v; }
    bool GetAutomatic() const { return m_automatic; }
    void SetAutomatic(bool v) { m_automatic = v; }
    bool GetNoEngine() const { return m_noEngine; }
    void SetNoEngine(bool v) { m_noEngine = v; }
    bool GetLanguageDialogEnabled() const { return m_languageDialogEnabled; }
    void SetLanguageDialogEnabled(bool v) { m_languageDialogEnabled = v; }
    bool GetHideProgress() const { return m_hideProgress; }
    void SetHideProgress(bool v) { m_hideProgress = v; }
    bool GetHideSplash() const { return m_hideSplash; }
    void SetHideSplash(bool v) { m_hideSplash = v; }
    bool GetHideUsd() const { return m_hideUsd; }
    void SetHideUsd(bool v) { m_hideUsd = v; }
    bool GetSmallProgress() const { return m_smallProgress; }
    void SetSmallProgress(bool v) { m_smallProgress = v; }
    bool GetPackageGiven() const { return m_packageGiven; }
    void SetPackageGiven(bool v) { m_packageGiven = v; }
    bool GetShowPasswordDialog() const { return m_showPasswordDialog; }
    void SetShowPasswordDialog(bool v) { m_showPasswordDialog = v; }
    bool GetCheckMD5() const { return m_checkMD5; }
    void SetCheckMD5(bool v) { m_checkMD5 = v; }
    bool GetLanguageFromSwitch() const { return m_languageFromSwitch; }
    void SetLanguageFromSwitch(bool v) { m_languageFromSwitch = v; }
    bool GetLanguageFixed() const { return m_languageFixed; }
    void SetLanguageFixed(bool v) { m_languageFixed = v; }
    bool GetAllUsers() const { return m_allUsers; }
    void SetAllUsers(bool v) { m_allUsers = v; }
    bool GetNoDeleter() const { return m_noDeleter; }
    void SetNoDeleter(bool v) { m_noDeleter = v; }
    bool GetNoSelfDeleter() const { return m_noSelfDeleter; }
    void SetNoSelfDeleter(bool v) { m_noSelfDeleter = v; }
    bool GetRunFromTemp() const { return m_runFromTemp; }
    void SetRunFromTemp(bool v) { m_runFromTemp = v; }
    bool GetCloneWait() const { return m_cloneWait; }
    void SetCloneWait(bool v) { m_cloneWait = v; }
    bool GetFromWeb() const { return m_fromWeb; }
    void SetFromWeb(bool v) { m_fromWeb = v; }
    bool GetTempFolderGiven() const { return m_tempFolderGiven; }
    void SetTempFolderGiven(bool v) { m_tempFolderGiven = v; }
    bool GetExtractAllGiven() const { return m_extractAllGiven; }
    void SetExtractAllGiven(bool v) { m_extractAllGiven = v; }
    bool GetShowErrorDialog() const { return m_showErrorDialog; }
    void SetShowErrorDialog(bool v) { m_showErrorDialog = v; }
    bool GetShowErrorMessage() const { return m_showErrorMessage; }
    void SetShowErrorMessage(bool v) { m_showErrorMessage = v; }
    bool GetShowInvalidIdentityMessage() const { return m_showInvalidIdentityMessage; }
    void SetShowInvalidIdentityMessage(bool v) { m_showInvalidIdentityMessage = v; }
    bool GetShowRebootMessage() const { return m_showRebootMessage; }
    void SetShowRebootMessage(bool v) { m_showRebootMessage = v; }
    bool GetCustomReturnCode() const { return m_customReturnCode; }
    void SetCustomReturnCode(bool v) { m_customReturnCode = v; }

    HINSTANCE GetInstance() const { return m_instance; }
    int GetSplashTime() const { return m_splashTime; }
    void SetSplashTime(int v) { m_splashTime = v; }
    int GetMediaFormat() const { return m_mediaFormat; }
    void SetMediaFormat(int v) { m_mediaFormat = v; }
    int GetLogMode() const { return m_logMode; }
    void SetLogMode(int v) { m_logMode = v; }
    int GetDelayedStart() const { return m_delayedStart; }
    void SetDelayedStart(int v) { m_delayedStart = v; }
    int GetScriptMode() const { return m_scriptMode; }
    void SetScriptMode(int v) { m_scriptMode = v; }
    int GetCustomSuccessCode() const { return m_customSuccessCode; }
    void SetCustomSuccessCode(int v) { m_customSuccessCode = v; }
    int GetCustomFailureCode() const { return m_customFailureCode; }
    void SetCustomFailureCode(int v) { m_customFailureCode = v; }
    int GetCustomAbortCode() const { return m_customAbortCode; }
    void SetCustomAbortCode(int v) { m_customAbortCode = v; }

    // The language in use: 0 until the language choice has run.
    LANGID GetLanguage() const { return m_language; }
    void SetLanguage(LANGID v) { m_language = v; }
    LANGID GetAskedLanguage() const { return m_askedLanguage; }
    void SetAskedLanguage(LANGID v) { m_askedLanguage = v; }
    LANGID GetDefaultLanguage() const { return m_defaultLanguage; }
    void SetDefaultLanguage(LANGID v) { m_defaultLanguage = v; }
    const LanguageSet& GetSupportedLanguages() const { return m_supportedLanguages; }
    LanguageSet& GetSupportedLanguages() { return m_supportedLanguages; }
    const LanguageSet& GetExactMatchLanguages() const { return m_exactMatchLanguages; }
    LanguageSet& GetExactMatchLanguages() { return m_exactMatchLanguages; }
    const LanguageSet& GetRTLLanguages() const { return m_rtlLanguages; }
    LanguageSet& GetRTLLanguages() { return m_rtlLanguages; }
    bool GetAllLanguagesExact() const { return m_allLanguagesExact; }
    void SetAllLanguagesExact(bool v) { m_allLanguagesExact = v; }

    GifPicture* GetSplashPicture() const { return m_splashPicture; }

    const zString& GetExtraCommandLine() const { return m_extraCommandLine; }
    void SetExtraCommandLine(const zString& v) { m_extraCommandLine = v; }
    const zString& GetErrorReportUrl() const { return m_errorReportUrl; }
    void SetErrorReportUrl(const zString& v) { m_errorReportUrl = v; }
    const zString& GetSourceFolder() const { return m_sourceFolder; }
    const zString& GetSecondResponseFile() const { return m_secondResponseFile; }
    void SetSecondResponseFile(const zString& v) { m_secondResponseFile = v; }
    const zString& GetInstallGuid() const { return m_installGuid; }
    void SetInstallGuid(const zString& v) { m_installGuid = v; }
    // The raw [Startup] Product (or the chosen instance's name); the name to
    // show is GetProductName.
    const zString& GetProductNameField() const { return m_productName; }
    void SetProductName(const zString& v) { m_productName = v; }
    const zString& GetCompanyName() const { return m_companyName; }
    void SetCompanyName(const zString& v) { m_companyName = v; }
    const zString& GetCompanyUrl() const { return m_companyUrl; }
    void SetCompanyUrl(const zString& v) { m_companyUrl = v; }
    const zString& GetSkin() const { return m_skin; }
    void SetSkin(const zString& v) { m_skin = v; }
    const zString& GetProductCode() const { return m_productCode; }
    void SetProductCode(const zString& v) { m_productCode = v; }
    const zString& GetLauncherName() const { return m_launcherName; }
    void SetLauncherName(const zString& v) { m_launcherName = v; }
    const zString& GetModulePath() const { return m_modulePath; }
    void SetModulePath(const zString& v) { m_modulePath = v; }
    const zString& GetTempFolder() const { return m_tempFolder; }
    // "TV_OriginalLauncher:" of the launcher keys; kept, read by nobody.
    const zString& GetOriginalLauncher() const { return m_originalLauncher; }
    void SetOriginalLauncher(const zString& v) { m_originalLauncher = v; }

private:
    bool m_reboot = false;
    bool m_silent = false;
    bool m_automatic = false;
    bool m_noEngine = false;
    bool m_languageDialogEnabled = false;
    bool m_hideProgress = false;
    bool m_hideSplash = false;
    bool m_hideUsd = false;
    bool m_smallProgress = false;
    bool m_packageGiven = false;
    bool m_showPasswordDialog = false;
    bool m_checkMD5 = false;
    bool m_languageFromSwitch = false;
    bool m_languageFixed = false;
    bool m_allUsers = false;
    bool m_noDeleter = false;
    bool m_noSelfDeleter = false;
    bool m_runFromTemp = false;
    bool m_cloneWait = false;
    bool m_fromWeb = false;
    bool m_tempFolderGiven = false;
    bool m_extractAllGiven = false;
    bool m_showErrorDialog = false;
    bool m_showErrorMessage = false;
    bool m_showInvalidIdentityMessage = false;
    bool m_showRebootMessage = false;
    bool m_customReturnCode = false;
    HINSTANCE m_instance;
    int m_splashTime = 5;
    int m_mediaFormat = 0;
    int m_logMode = 1;
    int m_delayedStart = 0;
    int m_scriptMode = -1;
    int m_customSuccessCode = -1;
    int m_customFailureCode = -1;
    int m_customAbortCode = -1;
    LANGID m_language = 0;
    LANGID m_askedLanguage = 0;
    LANGID m_defaultLanguage = 0;
    LanguageSet m_supportedLanguages;
    LanguageSet m_exactMatchLanguages;
    LanguageSet m_rtlLanguages;
    bool m_allLanguagesExact = false;
    GifPicture* m_splashPicture = nullptr;
    zString m_extraCommandLine;
    zString m_errorReportUrl;
    zString m_iniPath;
    zString m_sourceFolder;
    zString m_secondResponseFile;
    zString m_installGuid;
    zString m_productName;
    zString m_companyName;
    zString m_companyUrl;
    zString m_skin;
    zString m_productCode;
    zString m_launcherName;
    zString m_modulePath;
    zString m_tempFolder;
    zString m_originalLauncher;
};
