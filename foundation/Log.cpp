/*
 * Builds log lines and appends them to one UTF-16 text file. A LogF call formats its text in LogV
 * and hands it to Log, which settles the on/off question at the first line, masks secrets and
 * calls WriteLogLine; that adds date, time and source, and AppendLogText writes the result to the
 * file. The switches and the explicit path are shared by the whole process, and the path is worked
 * out anew for each append, so a path set later applies from the next line on.
 */
#include "foundation/Log.h"
#include "foundation/FileSystem.h"

namespace {

// True until Log has asked the registry once; EnableLogging leaves it alone.
bool s_undecided = true;
bool s_enabled = false;
bool s_lineSuffix = true;
bool s_bomChecked = false;

// Built on the first call, so the path can be used even while static objects of other files are
// still being constructed.
zString& ExplicitPath() {
    static zString path;
    return path;
}

// Keeps the thread's last error across a logging call.
class KeepLastError {
public:
    // Declare it first in a function: it is then destroyed last, after the handles and strings
    // whose clean-up could change the error. Nested ones do no harm, since each puts back what it
    // found.
    KeepLastError() : m_saved(GetLastError()) {}
    ~KeepLastError() { SetLastError(m_saved); }

private:
    DWORD m_saved;
};


// The folder of VerboseLogPath; empty when missing, not a string or too long.
zString RegistryLogFolder() {
    RegKeyHolder key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, TV_LOG_REGISTRY_KEY, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return zString();
    wchar_t buffer[261] = {0};
    DWORD type = 0;
    DWORD bytes = 260 * sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), L"VerboseLogPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return zString();
    // The registry does not promise a terminator, so one is set behind the bytes read: "C:\Logs"
    // stored without one gives 14 bytes and the zero goes to index 7. The buffer has one character
    // more than the query may fill, which keeps index 260 valid.
    buffer[bytes / sizeof(wchar_t) < 260 ? bytes / sizeof(wchar_t) : 260] = 0;
    return zString(buffer);
}

zString JoinName(const zString& folder, const wchar_t* name) {
    zString r(folder);
    // An empty folder gives the bare name, which the system then takes relative to the current
    // folder.
    if (!r.empty() && r.LastChar() != L'\\') r += L'\\';
    r += name;
    return r;
}

bool IsNameChar(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'.';
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// End of a property value starting at pos: "..." (doubled quotes inside),
// \"...\" (as written inside a quoted /v text), or up to a blank or quote.
unsigned ValueEnd(const wchar_t* s, unsigned n, unsigned pos) {
    // For "a""b" followed by a blank, the doubled quote in the middle is stepped over as a pair
    // and the end is just past the last quote.
    if (pos < n && s[pos] == L'"') {
        unsigned i = pos + 1;
        while (i < n) {
            if (s[i] == L'"') {
                if (i + 1 < n && s[i + 1] == L'"') {
                    i += 2;
                    continue;
                }
                return i + 1;
            }
            ++i;
        }
        // Without a closing quote the value runs to the end of the text, so too much is hidden
        // rather than too little.
        return n;
    }
    if (pos + 1 < n && s[pos] == L'\\' && s[pos + 1] == L'"') {
        unsigned i = pos + 2;
        while (i + 1 < n && !(s[i] == L'\\' && s[i + 1] == L'"')) ++i;
        return i + 1 < n ? i + 2 : n;
    }
    unsigned i = pos;
    while (i < n && !IsBlank(s[i]) && s[i] != L'"') ++i;
    return i;
}

// Finds word anywhere in the range, so DBPASSWORD2 matches too. Only the text is folded to upper
// case; word must be given in upper case.
bool NameHasWord(const wchar_t* s, unsigned from, unsigned to, const wchar_t* word) {
    const unsigned wl = static_cast<unsigned>(wcslen(word));
    for (unsigned i = from; i + wl <= to; ++i) {
        unsigned k = 0;
        while (k < wl && tv::ascii_upper(s[i + k]) == word[k]) ++k;
        if (k == wl) return true;
    }
    return false;
}

// Passwords, and the product key the installer takes as PIDKEY.
bool NameIsSecret(const wchar_t* s, unsigned from, unsigned to) {
    return NameHasWord(s, from, to, L"PASSWORD") || NameHasWord(s, from, to, L"PIDKEY");
}

} // namespace

bool IsSecretPropertyName(const wchar_t* name, unsigned length) {
    return name && NameIsSecret(name, 0, length);
}

// Stays true while undecided, or the first line would never reach Log, where the decision is made.
bool LogWanted() { return s_enabled || s_undecided; }

void EnableLogging() { s_enabled = true; }

void SetLogFilePath(const zString& path) {
    KeepLastError keep;
    ExplicitPath() = path;
}

void SetLogFileLineOutput(bool withSourceSuffix) { s_lineSuffix = withSourceSuffix; }

void ResetLogState() {
    s_undecided = true;
    s_enabled = false;
    s_lineSuffix = true;
    s_bomChecked = false;
    ExplicitPath() = L"";
}

bool IsVerboseLoggingEnabled() {
    KeepLastError keep;
    RegKeyHolder key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, TV_LOG_REGISTRY_KEY, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, bytes = sizeof(value);
    if (RegQueryValueExW(key.Get(), L"DoVerboseLogging", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
        ERROR_SUCCESS)
        return false;
    // Only a REG_DWORD of exactly 1 turns logging on; a text "1" or the number 2 does not.
    return type == REG_DWORD && bytes == sizeof(DWORD) && value == 1;
}

zString GetLogFilePath() {
    KeepLastError keep;
    if (!ExplicitPath().empty()) return ExplicitPath();
    zString folder = RegistryLogFolder();
    if (!folder.empty()) return JoinName(folder, TV_LOG_FILE_NAME);
    wchar_t module[MAX_PATH + 1] = {0};
    DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
    // GetModuleFileNameW answers the buffer size when the path did not fit.
    if (n >= MAX_PATH) n = 0; // cut: no folder of ours
    module[n] = 0;
    zString path(module);
    unsigned p = path.ReverseFind(L'\\');
    zString dir = p == zString::npos ? zString() : path.Mid(0, p);
    return JoinName(dir, TV_LOG_FILE_NAME);
}

zString LogSourcePart(const zString& sourcePath) {
    unsigned p = sourcePath.ReverseFind(L'\\');
    if (p == zString::npos) return sourcePath;
    zString name = sourcePath.Mid(p + 1);
    zString dir = sourcePath.Mid(0, p);
    unsigned q = dir.ReverseFind(L'\\');
    zString last = q == zString::npos ? dir : dir.Mid(q + 1);
    // A path such as "\Setup" has nothing in front of its only backslash, so just the name is
    // left.
    if (last.empty()) return name;
    return last + L"\\" + name;
}

// Copies the text in pieces around the hidden values. In "DBPASSWORD=abc X=1" the sign is at 10,
// the name starts at 0 and the value ends at 14: "DBPASSWORD=" and the stars go out, copying
// resumes at 14, and the result is "DBPASSWORD=*** X=1".
zString MaskSecrets(const zString& text) {
    const wchar_t* s = text.c_str();
    const unsigned n = text.length();
    zString out;
    unsigned copied = 0; // s[copied, i) still to be copied
    unsigned i = 0;
    while (i < n) {
        if (s[i] == L'=' && i > 0 && IsNameChar(s[i - 1])) {
            unsigned b = i;
            while (b > 0 && IsNameChar(s[b - 1])) --b;
            if (NameIsSecret(s, b, i)) {
                unsigned e = ValueEnd(s, n, i + 1);
                // An empty value gets no stars and the text stays as it was.
                if (e > i + 1) {
                    out.Append(text, copied, i + 1 - copied);
                    out += L"***";
                    copied = e;
                }
                // Goes on behind the value, so an equals sign inside a hidden value is not taken
                // for another property.
                i = e;
                continue;
            }
        }
        ++i;
    }
    if (copied < n) out.Append(text, copied, n - copied);
    return out;
}

void AppendLogText(const wchar_t* text) {
    KeepLastError keep;
    if (!text) return;
    zString path = GetLogFilePath();
    HANDLE file = INVALID_HANDLE_VALUE;
    // The relaunched copy may hold the file for a moment: wait briefly for it.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Sharing for reading only keeps a second writer out while this handle is open. Only that
        // sharing conflict is worth another try; after 20 tries with 5 ms pauses the text is
        // dropped without an error.
        file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(5);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    FileHandleHolder holder(file);

    LARGE_INTEGER size;
    // A size that could not be read must not look like an empty file, or a mark would be written
    // over existing text.
    size.QuadPart = -1;
    GetFileSizeEx(file, &size);
    if (!s_bomChecked || size.QuadPart == 0) {
        // A mark only into an empty file: an existing file is never rewritten.
        if (size.QuadPart == 0) {
            const BYTE bom[2] = {0xFF, 0xFE};
            DWORD written = 0;
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            WriteFile(file, bom, 2, &written, nullptr);
        }
        s_bomChecked = true;
    }
    // A newly opened file is positioned at its start, so without this the text would overwrite the
    // oldest lines.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD bytes = static_cast<DWORD>(wcslen(text) * sizeof(wchar_t));
    DWORD written = 0;
    WriteFile(file, text, bytes, &written, nullptr);
}

// Writes whether or not logging is on and leaves the message unmasked; Log does both checks before
// it comes here.
void WriteLogLine(const wchar_t* message, const wchar_t* sourcePath, int line) {
    KeepLastError keep;
    wchar_t date[128] = {0};
    wchar_t time[128] = {0};
    GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, L"M-d-yyyy", date, 128);
    GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, nullptr, L"hh':'mm':'ss tt", time, 128);
    zString text;
    if (s_lineSuffix) {
        zString source = LogSourcePart(zString(sourcePath ? sourcePath : L""));
        text.Format(L"%s[%s]: %s  --  File: %s, Line: %d\r\n", date, time, message ? message : L"", source.c_str(),
                    line);
    } else {
        text.Format(L"%s[%s]: %s\r\n", date, time, message ? message : L"");
    }
    AppendLogText(text.c_str());
}

void Log(const zString& message, const zString& sourceFile, int line) {
    KeepLastError keep;
    if (s_undecided) {
        // After EnableLogging the registry is not read at all, so it cannot turn logging off
        // again.
        s_enabled = s_enabled || IsVerboseLoggingEnabled();
        s_undecided = false;
    }
    if (!s_enabled) return;
    WriteLogLine(MaskSecrets(message).c_str(), sourceFile.c_str(), line);
}

namespace {

void LogV(const wchar_t* sourceFile, int line, const wchar_t* format, va_list args) {
    KeepLastError keep;
    // Spares the formatting when logging is known to be off.
    if (!LogWanted()) return;
    zString message;
    message.FormatV(format, args);
    if (!LogWanted()) return;
    Log(message, zString(sourceFile), line);
}

} // namespace

// Both overloads only collect their arguments: va_start and va_end must stand in the function that
// has the ellipsis, while LogV does the shared work.
void LogF(LogLocation location, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(location.file, location.line, format, args);
    va_end(args);
}

void LogF(const wchar_t* sourceFile, int line, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(sourceFile, line, format, args);
    va_end(args);
}
