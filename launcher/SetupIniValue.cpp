// The utilities that read the run's "Setup.INI" path (set by the session).
#include "launcher/SetupIniValue.h"
#include "foundation/SetupUtils.h"

#include "launcher/IniFile.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "launcher/SetupStream.h"

#include <cwchar>

// ---- Setup.INI without a session ---------------------------------------

BOOL GetSetupIniValue(const wchar_t* section, const wchar_t* key, wchar_t* out, DWORD outChars) {
    // Cleared before the checks, so that a usable buffer is empty after every failure below.
    if (out && outChars) out[0] = 0;
    if (!section || !key || !out || outChars == 0) return FALSE;
    wchar_t module[SETUP_PATH_CHARS];
    DWORD n = GetModuleFileNameW(nullptr, module, SETUP_PATH_CHARS);
    // A result equal to the buffer size means the path was cut off.
    if (n == 0 || n >= SETUP_PATH_CHARS) return FALSE;

    wchar_t iniPath[SETUP_PATH_CHARS] = {};
    wchar_t tempFile[MAX_PATH + 1] = {};
    {
        // The block ends the stream's life before the INI file is read and the temporary copy is
        // deleted.
        STREAM stream(module);
        if (StreamHasEntry(&stream, L"Setup.INI")) {
            // The stream's copy wins; it goes to a fresh temporary file that
            // is removed again below.
            wchar_t tempDir[MAX_PATH + 1];
            DWORD t = GetTempPathW(MAX_PATH + 1, tempDir);
            // GetTempFileNameW with 0 creates the file at once, so from here on tempFile has to be
            // deleted even if Extract fails.
            if (t == 0 || t > MAX_PATH || !GetTempFileNameW(tempDir, L"~", 0, tempFile)) return FALSE;
            // If Extract fails, iniPath stays empty and the result is FALSE; the other two places
            // are not tried.
            if (stream.Extract(zString(L"Setup.INI"), zString(tempFile), nullptr) == 1)
                wcscpy(iniPath, tempFile);
        } else if (g_SetupIniPath[0]) {
            // A path too long for the buffer leaves iniPath empty, with no second try beside the
            // launcher.
            if (wcslen(g_SetupIniPath) < SETUP_PATH_CHARS) wcscpy(iniPath, g_SetupIniPath);
        } else {
            wchar_t folder[SETUP_PATH_CHARS];
            if (SplitPath(module, folder, nullptr)) CombinePath(iniPath, folder, L"Setup.INI");
        }
    }
    BOOL found = FALSE;
    if (iniPath[0]) {
        IniFile ini(iniPath);
        if (ini.Load()) found = ini.GetValue(section, key, L"", out, outChars) ? TRUE : FALSE;
    }
    if (tempFile[0]) DeleteFileW(tempFile);
    return found;
}

// ---- Language string files ---------------------------------------------

BOOL GetLanguageIniPathFor(wchar_t* path, wchar_t* name, LANGID lang) {
    return BuildLanguageIniPath(g_SetupIniPath, lang, path, name);
}

// Without a settings object the language is 0x0409.
BOOL GetLanguageIniPath(wchar_t* path, wchar_t* name) {
    return GetLanguageIniPathFor(path, name, g_Settings ? g_Settings->GetLanguage() : 0x0409);
}
