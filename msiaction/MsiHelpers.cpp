// Helpers of the installation hand-over that need no run: the TRANSFORMS
// property, the command line, the package platform, the transform clean-up
// and the small utilities shared with the engine extraction.
#include "msiaction/MsiAction.h"
#include "foundation/DelayLoad.h"
#include "foundation/Log.h"
#include "foundation/SehGuard.h"
#include "launcher/Setup.h"
#include <cwchar>

#define MSILOG(...) LogF(L"msiaction", __LINE__, __VA_ARGS__)

namespace {
const UINT kPidTemplate = 7;  // summary information: platform and languages
}

// ---- Helpers -------------------------------------------------------------------

zString FolderOfPath(const zString& path) {
    // The separator is dropped: "C:\setup\a.msi" gives "C:\setup", and a bare file name gives an
    // empty folder.
    size_t slash = path.ReverseFind(L'\\');
    return slash == zString::npos ? zString() : path.Mid(0, slash);
}

zString FileNameOfPath(const zString& path) {
    size_t slash = path.ReverseFind(L'\\');
    return slash == zString::npos ? path : path.Mid(slash + 1);
}

zString QuotePath(const zString& path) {
    // A quote already present at either end is kept and just the absent one is added. The length
    // test stops a lone quote from counting as both ends: it becomes an empty quoted pair, as does
    // an empty path.
    const bool lead = path.CharAt(L'"', 0);
    const bool trail = path.length() >= (lead ? 2u : 1u) && path.LastChar() == L'"';
    zString q;
    if (!lead) q += L"\"";
    q += path;
    if (!trail) q += L"\"";
    return q;
}

// Operation 2 with the letters "omus" gives a quoted msiexec path, then /fomus, the quoted package
// and the properties. The letters are used by operations 2 and 3 alone, and a number outside 1 to
// 5 installs. The properties are appended as they are, so values with blanks must arrive quoted.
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

// The name must include its equals sign. Case is ignored, and the position returned is valid in
// the original text as well. In "MYTRANSFORMS=a TRANSFORMS=b" the hit at 2 is passed over because
// a "Y" stands before it, and 15 is returned.
size_t FindPropertyName(const zString& properties, const wchar_t* name) {
    zStringI text(properties.c_str());
    for (size_t at = text.Find(name); at != zStringI::npos; at = text.Find(name, at + 1)) {
        // Only the name itself: MYTRANSFORMS= is another property.
        if (at == 0 || text[at - 1] == L' ' || text[at - 1] == L'\t') return at;
    }
    return zStringI::npos;
}

// Adds the transform to an existing TRANSFORMS value or appends a new property. Adding
// "C:\T\x.mst" to "TRANSFORMS=1033.mst REBOOT=R" gives TRANSFORMS="1033.mst;C:\T\x.mst" REBOOT=R.
void AddTransformToCommandLine(const zString& transform, zString& commandLine) {
    size_t match = FindPropertyName(commandLine, L"TRANSFORMS=");
    if (match == zStringI::npos) {
        commandLine += L" TRANSFORMS=\"";
        commandLine += transform;
        commandLine += L"\"";
        return;
    }
    zStringI text(commandLine.c_str());
    size_t valueStart = match + wcslen(L"TRANSFORMS=");
    const bool quoted = valueStart < text.length() && text[valueStart] == L'"';
    if (quoted) ++valueStart;
    // Only the property's own value is searched: a ".mst" in another
    // property before or behind it is not a listed transform.
    size_t valueEnd = quoted ? text.Find(L'"', valueStart) : text.FindFirstOf(L" \t", valueStart);
    // Without a closing quote or a following blank, the value runs to the end of the command line.
    if (valueEnd == zStringI::npos) valueEnd = text.length();
    zStringI value = text.Mid(valueStart, valueEnd - valueStart);
    size_t last = value.ReverseFind(L".mst");
    if (last != zStringI::npos) {
        size_t slash = transform.ReverseFind(L'\\');
        // The leading backslash makes the whole file name count: "new.mst" would otherwise be
        // found inside "renew.mst". The folder is not compared, so a transform of the same name
        // listed from another folder leaves the command line unchanged.
        zStringI fileName(L"\\");
        fileName += (slash == zString::npos ? transform : transform.Mid(slash + 1)).c_str();
        size_t already = value.Find(fileName);
        if (already != zStringI::npos && already < last + 4) return;
    }
    // Behind the last ".mst" listed, else behind whatever the value holds.
    zString current = commandLine.Mid(valueStart, valueEnd - valueStart);
    size_t at = last == zStringI::npos ? current.length() : last + 4;
    zString joined = current.Mid(0, at);
    // An empty value gets no separator, as the list would otherwise begin with a semicolon.
    if (at > 0) joined += L";";
    joined += transform;
    joined += current.Mid(at);
    // The joined value is quoted: a folder with a blank would otherwise
    // split the installer's command line.
    size_t replaceFrom = quoted ? valueStart - 1 : valueStart;
    size_t replaceTo = quoted ? (valueEnd < commandLine.length() ? valueEnd + 1 : valueEnd) : valueEnd;
    commandLine.Replace(replaceFrom, replaceTo - replaceFrom, L"\"" + joined + L"\"");
}

// Any failure on the way, from opening the database to reading the property, answers false, so
// callers cannot tell an unreadable package from a 32-bit one.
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
        // On ERROR_MORE_DATA the size comes back without the terminator, hence the extra
        // character. The lambda captures by reference, so the second read uses the enlarged
        // buffer.
        size += 1;
        buffer.assign(size, 0);
        r = tv::CallMsiGuarded([&] { return read(); }, static_cast<UINT>(ERROR_MOD_NOT_FOUND));
    }
    MSILOG(L"Status returned obtaining PID_TEMPLATE property: %d", static_cast<int>(r));
    if (r != ERROR_SUCCESS) return false;
    buffer.back() = 0;
    zStringI templ(buffer.data());
    MSILOG(L"Template summary for current package: %s", templ.c_str());
    // The template lists platforms before languages: "x64;1033" is 64-bit and "Intel;1033" is not,
    // since the plain "Intel" does not contain "Intel64".
    if (templ.Find(L"Intel64") != zStringI::npos || templ.Find(L"x64") != zStringI::npos ||
        templ.Find(L"AMD64") != zStringI::npos) {
        MSILOG(L"Package is 64-bit");
        return true;
    }
    MSILOG(L"Package is 32-bit");
    return false;
}

// Compares text without regard to case and accepts files directly in the folder: with "C:\T\" as
// the temporary folder, "c:\t\a.mst" passes and "C:\T\sub\a.mst" does not.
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

// Has to run before the installation starts, since DeleteNewTransforms spares the names recorded
// here. Each call begins anew, and a folder that cannot be read leaves the set empty.
void TransformSnapshot::Take() {
    m_names.clear();
    wchar_t temp[1024];
    DWORD n = GetTempPathW(1024, temp);
    // A result of 1024 or more is the size needed, not a length, and the buffer then holds no
    // usable path. On success the path ends in a backslash, so the pattern can follow directly.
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
        // The start time must be UTC like the file's creation time. A file created at exactly that
        // moment counts as new.
        if (CompareFileTime(&fd.ftCreationTime, &start) < 0) continue;
        DeleteFileW((zString(temp) + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

zString MaskProperties(const zString& properties) { return MaskSecrets(properties); }

zString GetDebugLogPath() { return IsVerboseLoggingEnabled() ? GetLogFilePath() : zString(); }

// ---- Small utilities -----------------------------------------------------------

zString FormatGuid(const GUID& g) {
    // The text takes 38 characters with its braces and hyphens, so it fits with the terminator.
    wchar_t text[40];
    _snwprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
               g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
               g.Data4[7]);
    text[39] = 0;
    return zString(text);
}

zString IntToStringRadix(int value, int radix) {
    if (radix < 2 || radix > 36) return zString();
    // 32 binary digits, a sign and the terminator.
    wchar_t buf[34];
    int pos = 33;
    buf[pos] = 0;
    // A sign is written for radix 10 alone; other radixes show the 32-bit pattern, so -1 in radix
    // 16 is "ffffffff". Negating as unsigned keeps the smallest int correct, where a signed
    // negation would overflow.
    const bool negative = radix == 10 && value < 0;
    unsigned long v = negative ? 0ul - static_cast<unsigned long>(static_cast<unsigned int>(value))
                               : static_cast<unsigned long>(static_cast<unsigned int>(value));
    v &= 0xFFFFFFFFul;
    // Digits are filled in from the end of the buffer, lowest first. The loop body runs at least
    // once, so 0 gives "0" and not an empty text.
    do {
        unsigned d = static_cast<unsigned>(v % static_cast<unsigned>(radix));
        buf[--pos] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10));
        v /= static_cast<unsigned>(radix);
    } while (v);
    if (negative) buf[--pos] = L'-';
    return zString(buf + pos);
}

TempFolderCleanup::~TempFolderCleanup() {
    // The files go first because RemoveDirectoryW removes only an empty folder; a file that is not
    // listed keeps the folder in place.
    for (const zString& f : m_files) DeleteFileW(f.c_str());
    RemoveDirectoryW(m_folder.c_str());
}

void MsiHandle::Close() {
    if (m_handle) {
        MSIHANDLE h = m_handle;
        tv::CallMsiGuarded([&] { return tv::msi::MsiCloseHandle(h); }, static_cast<UINT>(ERROR_MOD_NOT_FOUND));
        // Clearing the handle makes a second Close harmless, so the same handle is not closed
        // twice.
        m_handle = 0;
    }
}

CLocalError::CLocalError(UINT c, const wchar_t* text) : code(c) {
    if (text) {
        wcsncpy(message, text, 1023);
        // wcsncpy writes no terminator when the text fills the count, so longer texts are cut to
        // 1023 characters and ended here.
        message[1023] = 0;
    }
}

UINT LogMsiError(const CLocalError&, MSIHANDLE, const wchar_t*) { return 1627; }
