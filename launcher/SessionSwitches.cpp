// The session's command-line switches: one switch text (without its "/" or
// "-") at a time, in command-line order.
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "launcher/TvSetup.h"
#include "foundation/SetupUtils.h"
#include "launcher/ArgumentList.h"
#include "launcher/ResumeValues.h"
#include <cwchar>
#include <cwctype>
#include <climits>
#include <cerrno>

namespace {

// The whole text must match, in any letter case; a longer word with the same beginning does not.
bool Is(const wchar_t* text, const wchar_t* word) { return _wcsicmp(text, word) == 0; }

// The length test keeps a lone quote from counting as both ends of a pair. Inner or doubled quotes
// stay: ""a"" becomes "a" with one pair left.
void StripOneQuotePair(zString& text) {
    if (text.length() >= 2 && text[0] == L'"' && text.LastChar() == L'"') text = text.Mid(1, text.length() - 2);
}

// "0x"/"0X" and hexadecimal digits, else decimal.
int ParseLanguageNumberImpl(const wchar_t* text, DWORD* out) {
    // "0x0409" and "1033" both give 1033, while "0409" has no prefix and is read as decimal 409.
    // Text without leading digits gives 0.
    if (text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        *out = ParseHexDigits(text + 2);
    else
        *out = static_cast<DWORD>(_wtoi(text));
    // The result is 1 for any text, so a caller cannot use it to detect a bad number.
    return 1;
}

} // namespace

int ParseLanguageNumber(const wchar_t* text, DWORD* out) { return ParseLanguageNumberImpl(text, out); }

// The first letter selects the case, and whole words that share that letter are tested before the
// letter's general meaning, which would otherwise swallow them. False stops on a bad switch: after
// the usage text, or after a path that does not fit. Calls build on each other: an operation stays
// once chosen, while a later switch can replace the run kind set by an earlier one.
bool Session::ParseSwitch(const wchar_t* text) {
    if (!text) text = L"";
    wchar_t first = text[0];
    const wchar_t* rest = first ? text + 1 : text;
    // For "f1C:\a.iss" rest is "1C:\a.iss" and rest2 is "C:\a.iss". When the text has fewer than
    // two characters, both stop at the terminating null and do not run past it.
    const wchar_t* rest2 = (first && text[1]) ? text + 2 : rest + (rest[0] ? 1 : 0);
    wchar_t second = first ? text[1] : 0;

    switch (towupper(first)) {
    case L'A':
        if (Is(text, L"auto")) {
            m_settings->SetAutomatic(true);
            AddEngineArgument(L"/auto", nullptr, false);
            return true;
        }
        // Only one of /a, /j and /x can be given: the second one finds the operation already set
        // and leads to the usage text.
        if (m_msiOperation != 0) break;
        m_msiOperation = kOpAdmin;
        AddEngineArgument(L"/a", nullptr, false);
        return true;
    case L'B':
        SetProperty(kPropCacheFolder, zString(rest), false);
        return true;
    case L'C':
        // Just the bare letter has an effect. Longer words such as clone_wait, which the launcher
        // reads itself, are accepted and change nothing here.
        if (text[1] == 0) {
            m_mediaKind = 1;
            m_existingExtraction = 1;
            m_resumeSwitch = 1;
        }
        return true;
    case L'D':
        // ReadDebugSwitch has already handled this switch, and the relaunch command repeats it for
        // the copy. Without this test it would reach the engine as a /d argument.
        if (StartsWithNoCase(text, L"debuglog")) return true;
        AddEngineArgument(L"/d", rest, true);
        return true;
    case L'E': {
        size_t n = wcslen(text);
        if (StartsWithNoCase(text, L"embed{") && text[n - 1] == L'}') return true;
        // Taken as a folder switch, this word would set the temporary folder to "prq".
        if (Is(text, L"eprq")) return true;
        zString folder;
        // The text can be a fixed marker in place of a path; the real folder is then taken from
        // the stored resume values. The marker is compared with exact letter case.
        if (wcscmp(rest, kResumeTempFolder) == 0) {
            if (!TakeResumeValue(kResumeTempFolder, folder)) {
                ShowUsage(this);
                return false;
            }
        } else {
            folder = rest;
        }
        StripOneQuotePair(folder);
        // A folder the run's files could not be put in is refused, never cut.
        if (!PathFitsMaxPath(folder.c_str(), L"the temporary folder")) return false;
        lstrcpynW(g_TempFolder, folder.c_str(), 1024);
        m_existingExtraction = 1;
        // g_TempFolder has to be filled first, as the path of Setup.INI is built from it.
        CombinePath(g_SetupIniPath, g_TempFolder, L"Setup.INI");
        SetPropertyFromIni(kPropPackageName, L"Startup", L"PackageName", L"");
        m_runKind = 2;
        return true;
    }
    case L'F':
        if (second == L'1') {
            AddEngineArgument(L"/f1", rest2, false);
            m_responseFile = 1;
        } else if (second == L'2') {
            AddEngineArgument(L"/f2", rest2, false);
        } else if (second == L'3') {
            m_transformFromSource = 1;
            SetSourcePath(rest2);
        } else {
            AddEngineArgument(L"/f", rest, false);
        }
        return true;
    case L'H':
        if (Is(text, L"hide_progress")) m_hideProgress = 1;
        return true;
    case L'I':
        if (StartsWithNoCase(text, L"instance=")) {
            const wchar_t* v = text + 9;
            // -3 stands until a usable value is read, so an empty value, "2x" and a number out of
            // range all leave it, while "5" gives 5 and "default" gives -1.
            m_instanceId = -3;
            if (Is(v, L"default")) {
                m_instanceId = -1;
            } else if (*v) {
                wchar_t* end = nullptr;
                // wcstol sets errno on overflow but does not clear it, so an old ERANGE would
                // reject a good number.
                errno = 0;
                long n = wcstol(v, &end, 10);
                if (end && *end == 0 && end != v && errno != ERANGE) m_instanceId = static_cast<int>(n);
            }
        }
        return true;
    case L'J':
        if (m_msiOperation != 0) break;
        m_msiOperation = kOpAdvertise;
        SetProperty(kPropOptionLetters, zString(rest), false);
        AddEngineArgument(L"/j", rest, false);
        return true;
    case L'L': {
        DWORD lang = 0;
        ParseLanguageNumberImpl(rest, &lang);
        // A language identifier has 16 bits, so higher bits are dropped: 0x10409 is taken as
        // 0x0409.
        m_settings->SetAskedLanguage(static_cast<LANGID>(lang & 0xFFFF));
        return true;
    }
    case L'M':
        if (second == L'1') AddEngineArgument(L"/m1", rest2, false);
        else if (second == L'2') AddEngineArgument(L"/m2", rest2, false);
        else AddEngineArgument(L"/m", rest, false);
        return true;
    case L'N':
        if (Is(text, L"noscript_uninst")) {
            AddEngineArgument(L"/noscript_uninst", nullptr, false);
            return true;
        }
        // Any other text after the letter is the package name, and the run then goes straight to
        // the installation action.
        SetProperty(kPropPackageName, zString(rest), false);
        m_runKind = 2;
        m_existingExtraction = 1;
        return true;
    case L'P':
        // A password longer than the buffer cannot be the stored one:
        // it is refused rather than cut to a shorter text.
        SecureZeroMemory(g_CommandLinePassword, sizeof(g_CommandLinePassword));
        // 99 characters still fit with the terminating null. From 100 on the buffer stays empty
        // after the wipe, which also removes the text of an earlier /p.
        if (wcslen(rest) < 100) lstrcpynW(g_CommandLinePassword, rest, 100);
        return true;
    case L'Q':
        // The launcher puts /q with its original path on the copy's command line, so the switch is
        // accepted here without further effect.
        return true;
    case L'R':
        if (Is(text, L"removeonly")) {
            AddEngineArgument(L"/removeonly", nullptr, false);
            return true;
        }
        // These words are for the launcher. Without this test each of them would be passed on as a
        // plain /r.
        if (Is(text, L"runas") || Is(text, L"runfromtemp") || Is(text, L"removeasmajorupgrade") ||
            StartsWithNoCase(text, L"reboot"))
            return true;
        AddEngineArgument(L"/r", nullptr, false);
        return true;
    case L'S':
        if (Is(text, L"SMS")) {
            AddEngineArgument(L"/SMS", nullptr, false);
        } else if (Is(text, L"show_reboot_msg")) {
            m_settings->SetShowRebootMessage(true);
        } else {
            // Any other text beginning with this letter means a silent run, not just the bare /s.
            m_settings->SetSilent(true);
            AddEngineArgument(L"/s", nullptr, false);
        }
        return true;
    case L'T':
        // BuildRelaunchCommand adds both of these to the copy's command line. Read as a setup
        // folder, "TV_temp" would give "V_temp".
        if (StartsWithNoCase(text, L"tempdisk1folder") || Is(text, L"TV_temp")) return true;
        if (wcscmp(rest, kResumeSetupFolder) == 0) {
            zString value;
            if (!TakeResumeValue(kResumeSetupFolder, value)) {
                ShowUsage(this);
                return false;
            }
            StripOneQuotePair(value);
            if (!PathFitsMaxPath(value.c_str(), L"the setup folder")) return false;
            SetSetupFolder(value.c_str());
        } else {
            if (!PathFitsMaxPath(rest, L"the setup folder")) return false;
            SetSetupFolder(rest);
        }
        m_setupFolderFromSwitch = 1;
        m_runKind = 3;
        m_existingExtraction = 1;
        return true;
    case L'U':
        if (second == L'A' || second == L'a') SetProperty(kPropEngineUrl9x, zString(rest2), false);
        else if (second == L'W' || second == L'w') SetProperty(kPropEngineUrlNt, zString(rest2), false);
        else if (second == L'M' || second == L'm') SetProperty(kPropPackageUrl, zString(rest2), false);
        else if (Is(text, L"uninst")) AddEngineArgument(L"/uninst", nullptr, false);
        return true;
    case L'V': {
        HKEY run = nullptr;
        // Any switch with this letter first removes the TVSetup entry, so Windows does not start
        // that command at a later sign-in. If the key cannot be opened for writing, the step is
        // passed over and the switch is still handled.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                          KEY_READ | KEY_WRITE, &run) == ERROR_SUCCESS) {
            RegDeleteValueW(run, L"TVSetup");
            RegCloseKey(run);
        }
        if (StartsWithNoCase(text, L"verbose")) {
            AddEngineArgument(L"/verbose", text + 7, true);
            return true;
        }
        if (wcscmp(rest, kResumeProperties) == 0) {
            zString value, ask;
            // Both stored values are required. If the first cannot be taken, the second is not
            // tried.
            if (!TakeResumeValue(kResumeProperties, value) || !TakeResumeValue(kResumeAskProperties, ask)) {
                ShowUsage(this);
                return false;
            }
            // The stored properties replace what the property held, whereas an ordinary /v below
            // adds to it: /vA=1 followed by /vB=2 gives "A=1 B=2".
            SetProperty(kPropMsiProperties, value, false);
            AddEngineArgument(L"/v", value.c_str(), true);
            // Properties the first run did not store: the run asks for them.
            std::vector<zString> names;
            ask.Split(L' ', 0, names);
            for (const zString& name : names)
                if (!name.empty()) m_askProperties.push_back(name);
            return true;
        }
        AppendProperty(kPropMsiProperties, zString(rest), L" ");
        AddEngineArgument(L"/v", rest, true);
        return true;
    }
    case L'W':
        return true;
    case L'X':
        if (m_msiOperation != 0) break;
        m_msiOperation = kOpUninstall;
        return true;
    case L'Z':
        AddEngineArgument(L"/z", rest, false);
        return true;
    default:
        break;
    }
    // Unknown letters arrive here, and so does a second operation switch that left its case with
    // break.
    ShowUsage(this);
    return false;
}
