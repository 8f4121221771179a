// Localized strings and fonts: every text comes from the language string
// file "0x%04x.ini" beside Setup.INI first and the string table second.
// Files are read anew on every call, so a file extracted during the run or
// a change of language takes effect at once.
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "ui/LocalizedStrings.h"
#include "foundation/IniFileX.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "foundation/DelayLoad.h"
#include "resource.h"
#include <cwchar>
#include <exception>

namespace {

const wchar_t kFamily[] = L"Talvenor";
const WORD kDefaultFontSize = 8;
const int kMinFontSize = 6, kMaxFontSize = 36;
// "0x0409": the language file's name and its section.
zString LanguageText(LANGID language) {
    wchar_t buf[16];
    FormatLanguageFileName(language, buf);
    return zString(buf);
}

}  // namespace

zString FormatLocalized(const zString& text, const wchar_t* a1, const wchar_t* a2, DWORD n) {
    if (text.empty()) return zString();
    try {
        // All three arguments are built up front, and the count passed to FormatSafe decides how
        // many of them the text may use.
        FormatArg args[3] = {FormatArg::Text(a1), FormatArg::Text(a2), FormatArg::Number(n)};
        if (!a1 && !a2 && !n) return text;
        if (a1 && !a2 && !n) return FormatSafe(text.c_str(), args, 1);
        if (a1 && a2 && !n) return FormatSafe(text.c_str(), args, 2);
        if (a1 && a2 && n) return FormatSafe(text.c_str(), args, 3);
        // Reached when an earlier argument is missing, for example a number with only one text:
        // (a1, none, 5) gives an empty string, not a partly filled one.
        return zString();
    } catch (const std::exception&) {
        return zString();
    }
}

zString GetProductFamilyName(bool wizardSuffix) {
    zString name(kFamily);
    if (wizardSuffix) name.Append(L" Wizard");
    return name;
}

zString SetupSettings::LanguageFileName(LANGID language) {
    zString name = LanguageText(language);
    name.Append(L".ini");
    return name;
}

zString SetupSettings::GetLanguageFilePath(LANGID language) const {
    wchar_t path[SETUP_PATH_CHARS];
    // Callers take an empty path to mean that there is no language file and go on to their next
    // source.
    if (!BuildLanguageIniPath(m_iniPath.c_str(), language, path, nullptr)) return zString();
    return zString(path);
}

zString SetupSettings::LoadString(DWORD id) const {
    zString text;
    zString path = GetLanguageFilePath(m_language);
    if (!path.empty()) {
        wchar_t key[16];
        // The key is the id in decimal. Id 1707 in language 0x0409 is read from key 1707 of
        // section 0x0409 in 0x0409.ini.
        swprintf(key, 16, L"%ld", static_cast<long>(id));
        text = ReadIniString(path, LanguageText(m_language), zString(key), zString());
    }
    // A key that is present but empty counts as missing, so it too falls through to the string
    // table.
    if (text.empty()) FindStringResource(text, id, m_language, m_instance);
    return text;
}

zString SetupSettings::LoadStringFormat(DWORD id, const wchar_t* a1, const wchar_t* a2, DWORD n) const {
    return FormatLocalized(LoadString(id), a1, a2, n);
}

zString SetupSettings::GetFontName(LANGID language) const {
    zString path = GetLanguageFilePath(language);
    zString face;
    if (!path.empty()) face = ReadIniString(path, zString(L"Properties"), zString(L"FontName"), zString(L"Tahoma"));
    // An empty face would hand the dialog to whatever the system picks.
    if (face.empty()) face = L"Tahoma";
    return face;
}

WORD SetupSettings::GetFontSize(LANGID language) const {
    zString path = GetLanguageFilePath(language);
    if (path.empty()) return kDefaultFontSize;
    int size = ReadIniValue(path, zString(L"Properties"), zString(L"FontSize"), kDefaultFontSize);
    // Only the low 16 bits count, taken as signed, and the result is then held to 6..36. So 65546
    // becomes 10, 65535 becomes -1 and then 6, and 100 becomes 36.
    size = static_cast<short>(size & 0xFFFF);
    if (size < kMinFontSize) size = kMinFontSize;
    if (size > kMaxFontSize) size = kMaxFontSize;
    return static_cast<WORD>(size);
}

zString SetupSettings::GetProductName() const {
    // In script mode 4 the stored name is final. In other modes the name of the installed product
    // with this code comes first, and the stored name is used only when that lookup gives nothing.
    if (m_scriptMode == 4) return m_productName;
    zString name;
    if (!m_productCode.empty()) GetInstalledProductName(name, m_productCode);
    if (name.empty()) name = m_productName;
    return name;
}

zString SetupSettings::GetWindowTitle(bool plain) const {
    zString name = GetProductName();
    zString title;
    if (!plain && !name.empty())
        title = LoadStringFormat(IDS_WIZARD_TITLE, name.c_str());
    else
        title = LoadString(IDS_WIZARD);
    // The title must carry the family name in any letter case. A title "Abc Setup" becomes "Abc
    // Setup Talvenor Wizard", while an empty one becomes "Talvenor Wizard" without a leading
    // space.
    if (title.empty() || !ContainsNoCase(title.c_str(), kFamily)) {
        if (!title.empty()) title.Append(L" ");
        title.Append(GetProductFamilyName(true));
    }
    return title;
}

zString GetLanguageName(const SetupSettings* settings, LANGID language) {
    zString key = LanguageText(language);
    zString name;
    if (settings) {
        // The file belongs to the language in use, not to the one being named, so the name comes
        // out in the user's language.
        zString file = settings->GetLanguageFilePath(settings->GetLanguage());
        if (!file.empty()) name = ReadIniString(file, zString(L"Languages"), key, zString());
        zString ini = settings->GetIniPath();
        // Setup.INI is asked twice: for language 0x0407, key 0x0407 is read from section 0x0407
        // first and then from section 0x0409.
        if (name.empty() && !ini.empty()) name = ReadIniString(ini, key, key, zString());
        if (name.empty() && !ini.empty()) name = ReadIniString(ini, zString(L"0x0409"), key, zString());
    }
    // Without settings the lookup starts here. If the system does not know the language either,
    // the result is empty.
    if (name.empty()) {
        wchar_t buf[260] = {};
        if (tv::version::VerLanguageNameW(language, buf, 260)) name = buf;
    }
    return name;
}

zString GetLanguageName(LANGID language) { return GetLanguageName(g_Settings, language); }
