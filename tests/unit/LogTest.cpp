/*
 * Tests the log by writing real files and comparing their bytes, their text and the last error
 * afterwards. The log keeps its state per process: whether it is on, where it writes and whether
 * lines name their source. ResetLogState puts that back, so the writing tests reset before they
 * log and when they end. A PrivateUserHive comes first, because the first line after a reset takes
 * the on/off switch from the registry unless EnableLogging has decided.
 */
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include "foundation/Log.h"
#include "launcher/ArgumentList.h"
#include "support/TestProcess.h"

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

// HKEY_CURRENT_USER of this process redirected to a private empty key, so the
// registry switch can be set without touching other tests running in parallel.
class PrivateUserHive {
public:
    // The private key is made under the real HKEY_CURRENT_USER first and then put in its place;
    // from that call on, the name means m_root for this process. The process id in the path keeps
    // parallel test processes apart.
    PrivateUserHive() {
        m_path = L"Software\\TvLogTest\\" + std::to_wstring(GetCurrentProcessId());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_root, nullptr);
        RegOverridePredefKey(HKEY_CURRENT_USER, m_root);
    }
    ~PrivateUserHive() {
        // Undone first: with the override still in force, m_path would be looked up inside the
        // private key and the real one would stay behind.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_root);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    void SetDword(const wchar_t* name, DWORD v) { Set(name, REG_DWORD, &v, sizeof v); }
    void SetString(const wchar_t* name, const wchar_t* v) {
        // The size is in bytes and includes the closing null: "1" takes 4.
        Set(name, REG_SZ, v, static_cast<DWORD>((wcslen(v) + 1) * sizeof(wchar_t)));
    }
    void Clear() { RegDeleteTreeW(m_root, L"SOFTWARE\\Talvenor"); }

private:
    void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, TV_LOG_REGISTRY_KEY, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), bytes);
        RegCloseKey(k);
    }
    std::wstring m_path;
    HKEY m_root = nullptr;
};

// Reads the bytes as little-endian UTF-16. A mark counts wherever it stands, so a second one in
// the middle of the file is found; it also stays in the returned text.
std::wstring FileText(const std::wstring& path, int* boms) {
    std::string bytes = tvtest::ReadFileBytes(path);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    *boms = 0;
    for (wchar_t c : text)
        if (c == 0xFEFF) ++*boms;
    return text;
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Two numbers of one or two digits and a four-digit year, then a 12-hour time with two digits in
// each place.
const std::wstring kStamp = L"\\d{1,2}-\\d{1,2}-\\d{4}\\[\\d\\d:\\d\\d:\\d\\d [AP]M\\]: ";

} // namespace

TEST(Log, ExactBytesBothLineFormsOneMark) {
    PrivateUserHive hive;
    ResetLogState();
    std::wstring dir = tvtest::MakeScratchDir(L"log-bytes");
    std::wstring path = dir + L"\\t.log";
    EnableLogging();
    SetLogFilePath(path.c_str());
    Log(L"first line", L"D:\\src\\launcher\\Setup", 193);
    std::string raw = tvtest::ReadFileBytes(path);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ('\xFF', raw[0]);
    EXPECT_EQ('\xFE', raw[1]);

    // From here on lines end without file and line; ResetLogState below brings them back, as the
    // third expected line shows.
    SetLogFileLineOutput(false);
    LogF(L"Setup", 524, L"Setup returning %d", 1603);
    // Another process appending to the same file checks the mark afresh.
    ResetLogState();
    EnableLogging();
    SetLogFilePath(path.c_str());
    LogF({L"session", 7}, L"%s=%s", L"Key", L"Value");

    int boms = 0;
    std::wstring text = FileText(path, &boms);
    EXPECT_EQ(1, boms);
    // The source path is cut to its last folder and name, so D:\src\launcher\Setup appears as
    // launcher\Setup.
    std::wregex expected(L"\uFEFF" + kStamp + L"first line  --  File: launcher\\\\Setup, Line: 193\r\n" + kStamp +
                         L"Setup returning 1603\r\n" + kStamp + L"Key=Value  --  File: session, Line: 7\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << std::string(text.begin(), text.end());
    ResetLogState();
}

TEST(Log, ExistingFileWithoutMarkIsNotDamaged) {
    PrivateUserHive hive;
    ResetLogState();
    std::wstring path = tvtest::MakeScratchDir(L"log-nomark") + L"\\old.log";
    // Five UTF-16 characters, "old" and a line end. The length is given because the first null
    // byte would otherwise end the string after one byte.
    std::string old("o\0l\0d\0\r\0\n\0", 10);
    ASSERT_TRUE(tvtest::WriteFileBytes(path, old));
    EnableLogging();
    SetLogFileLineOutput(false);
    SetLogFilePath(path.c_str());
    Log(L"new", L"x", 1);
    std::string raw = tvtest::ReadFileBytes(path);
    EXPECT_EQ(old, raw.substr(0, old.size()));
    int boms = 0;
    std::wstring text = FileText(path, &boms);
    EXPECT_EQ(0, boms);
    EXPECT_TRUE(std::regex_match(text.substr(5), std::wregex(kStamp + L"new\r\n")));
    ResetLogState();
}

TEST(Log, UnwritablePathLosesLineAndKeepsLastError) {
    PrivateUserHive hive;
    ResetLogState();
    std::wstring dir = tvtest::MakeScratchDir(L"log-unwritable");
    const std::wstring paths[] = {dir + L"\\missing\\x.log", dir, L"", L"\\\\?\\invalid<>|.log"};
    EnableLogging();
    for (const auto& p : paths) {
        SetLogFilePath(p.c_str());
        if (p.empty()) SetLogFilePath((dir + L"\\").c_str()); // a folder name, not a file
        // An arbitrary value: a failed open inside Log would replace it if the log did not put it
        // back.
        SetLastError(1234);
        Log(L"lost", L"Setup", 1);
        LogF(L"Setup", 2, L"lost %d", 2);
        EXPECT_EQ(1234u, GetLastError()) << std::string(p.begin(), p.end());
    }
    // Logging does not create a missing folder on the way.
    EXPECT_FALSE(Exists(dir + L"\\missing"));
    ResetLogState();
}

TEST(Log, LoggingKeepsLastErrorWhenWriting) {
    PrivateUserHive hive;
    ResetLogState();
    std::wstring path = tvtest::MakeScratchDir(L"log-lasterror") + L"\\le.log";
    EnableLogging();
    SetLogFilePath(path.c_str());
    Log(L"creates the file", L"Setup", 1);
    // Opening an existing file with OPEN_ALWAYS sets 183 inside.
    SetLastError(5);
    Log(L"second", L"Setup", 2);
    EXPECT_EQ(5u, GetLastError());
    SetLastError(87);
    LogF(L"Setup", 3, L"%s %d", L"formatted", 3);
    EXPECT_EQ(87u, GetLastError());
    SetLastError(6);
    GetLogFilePath();
    IsVerboseLoggingEnabled();
    EXPECT_EQ(6u, GetLastError());
    ResetLogState();
}

TEST(Log, RegistrySwitchDecidesOnceAtFirstLine) {
    struct Case {
        const char* name;
        int kind; // 0 no key, 1 DWORD, 2 string
        DWORD dword;
        bool enabled;
    };
    const Case cases[] = {
        {"no key", 0, 0, false},
        {"DWORD 1", 1, 1, true},
        {"DWORD 0", 1, 0, false},
        {"DWORD 2", 1, 2, false},
        {"string 1", 2, 0, false},
    };
    PrivateUserHive hive;
    std::wstring dir = tvtest::MakeScratchDir(L"log-registry");
    int n = 0;
    for (const auto& c : cases) {
        hive.Clear();
        if (c.kind == 1) hive.SetDword(L"DoVerboseLogging", c.dword);
        if (c.kind == 2) hive.SetString(L"DoVerboseLogging", L"1");
        // Comes after the registry is set and gives each case an undecided log again; the first
        // line then takes the decision.
        ResetLogState();
        std::wstring path = dir + L"\\" + std::to_wstring(++n) + L".log";
        SetLogFilePath(path.c_str());
        EXPECT_EQ(c.enabled, IsVerboseLoggingEnabled()) << c.name;
        // Asking IsVerboseLoggingEnabled does not make the decision: LogWanted still says yes here
        // even with the switch off, so that the first line gets far enough to decide.
        EXPECT_TRUE(LogWanted()) << c.name; // undecided until the first line
        Log(L"line", L"Setup", 1);
        EXPECT_EQ(c.enabled, Exists(path)) << c.name;
        EXPECT_EQ(c.enabled, LogWanted()) << c.name;
    }

    // Decided off: turning the registry on later changes nothing, EnableLogging does.
    hive.Clear();
    ResetLogState();
    std::wstring path = dir + L"\\late.log";
    SetLogFilePath(path.c_str());
    Log(L"decides off", L"Setup", 1);
    hive.SetDword(L"DoVerboseLogging", 1);
    Log(L"still off", L"Setup", 2);
    EXPECT_FALSE(Exists(path));
    EnableLogging();
    Log(L"now on", L"Setup", 3);
    EXPECT_TRUE(Exists(path));
    ResetLogState();
}

TEST(Log, FilePathRules) {
    PrivateUserHive hive;
    ResetLogState();
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring m(module);
    std::wstring moduleDefault = m.substr(0, m.rfind(L'\\')) + L"\\Talvenor.log";
    EXPECT_EQ(moduleDefault, W(GetLogFilePath()));
    // The registry is read again at each call while no path is set, so the cases follow each other
    // without a reset.
    hive.SetString(L"VerboseLogPath", L"");
    EXPECT_EQ(moduleDefault, W(GetLogFilePath()));
    hive.SetString(L"VerboseLogPath", L"C:\\Logs");
    EXPECT_EQ(L"C:\\Logs\\Talvenor.log", W(GetLogFilePath()));
    hive.SetString(L"VerboseLogPath", L"C:\\Logs\\");
    EXPECT_EQ(L"C:\\Logs\\Talvenor.log", W(GetLogFilePath()));
    hive.SetString(L"VerboseLogPath", std::wstring(300, L'x').c_str()); // too long: no folder
    EXPECT_EQ(moduleDefault, W(GetLogFilePath()));
    // A path set by the program is taken whole, with no Talvenor.log added to it.
    SetLogFilePath(L"D:\\explicit.log");
    EXPECT_EQ(L"D:\\explicit.log", W(GetLogFilePath()));
    ResetLogState();
}

TEST(Log, SourcePart) {
    // At most the last two parts are kept. A leading backslash has an empty part before it, so
    // "\Setup" comes out as "Setup".
    const wchar_t* cases[][2] = {
        {L"D:\\src\\launcher\\Setup", L"launcher\\Setup"},
        {L"Setup", L"Setup"},
        {L"launcher\\Setup.cpp", L"launcher\\Setup.cpp"},
        {L"\\Setup", L"Setup"},
        {L"", L""},
    };
    for (auto& c : cases) EXPECT_EQ(std::wstring(c[1]), W(LogSourcePart(c[0]))) << c[0];
}

TEST(Log, SecretsAreMasked) {
    // A value is hidden when its name ends in PASSWORD or is PIDKEY, in capitals or not. It runs
    // to the next space, or to its closing quote if quoted: \"AB CD\" inside /v"..." goes as one,
    // and doubled quotes belong to the value. The outer quote of /v stays. With nothing after the
    // equals sign no stars are written.
    const wchar_t* cases[][2] = {
        // The launcher's own "/p" is masked where its lines are logged
        // (MaskPasswordSwitch); other programs' switches stay as they are.
        {L"\"C:\\w\\MSIEXEC.EXE\" /i \"C:\\t\\a.msi\" /passive", L"\"C:\\w\\MSIEXEC.EXE\" /i \"C:\\t\\a.msi\" /passive"},
        {L"MSIEXEC.EXE /package x.msi /qn", L"MSIEXEC.EXE /package x.msi /qn"},
        {L"/s /pSecret1", L"/s /pSecret1"},
        {L"X=1 PIDKEY=ABCDE-12345 Y=2", L"X=1 PIDKEY=*** Y=2"},
        {L"/v\"pidkey=\\\"AB CD\\\" X=1\"", L"/v\"pidkey=*** X=1\""},
        {L"/v\"PASSWORD=abc X=1\"", L"/v\"PASSWORD=*** X=1\""},
        {L"/v\"DbPassword=\\\"a b\\\" X=1\"", L"/v\"DbPassword=*** X=1\""},
        {L"MSIEXEC.EXE /i x.msi USER_PASSWORD=\"a \"\"b\"\" c\" Y=2", L"MSIEXEC.EXE /i x.msi USER_PASSWORD=*** Y=2"},
        {L"/vmypassword=x", L"/vmypassword=***"},
        {L"/i C:\\a\\setup.msi PROP=1 /qn", L"/i C:\\a\\setup.msi PROP=1 /qn"},
        {L"C:\\x-p\\setup.exe /q\"C:\\up\\setup.exe\"", L"C:\\x-p\\setup.exe /q\"C:\\up\\setup.exe\""},
        {L"PASSWORD=", L"PASSWORD="},
        {L"", L""},
    };
    for (auto& c : cases) EXPECT_EQ(std::wstring(c[1]), W(MaskSecrets(c[0]))) << c[0];

    // And they never reach the file.
    PrivateUserHive hive;
    ResetLogState();
    std::wstring path = tvtest::MakeScratchDir(L"log-secrets") + L"\\s.log";
    EnableLogging();
    SetLogFilePath(path.c_str());
    LogF(L"Setup", 193, L"Talvenor setup.exe (Unicode) started, cmdline: %s",
         MaskPasswordSwitch(zString(L"/pTopSecret /v\"ADMINPASSWORD=hunter2\"")).c_str());
    int boms = 0;
    std::wstring text = FileText(path, &boms);
    EXPECT_EQ(std::wstring::npos, text.find(L"TopSecret"));
    EXPECT_EQ(std::wstring::npos, text.find(L"hunter2"));
    // Missing secrets alone would also fit an empty file, so the masked form has to be there as
    // well.
    EXPECT_NE(std::wstring::npos, text.find(L"/p*** /v\"ADMINPASSWORD=***\""));
    ResetLogState();
}
