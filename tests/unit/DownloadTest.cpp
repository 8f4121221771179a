// CDownload and its helpers: URL normalization, UNC copies, cancel through
// the progress window's flag, the window's texts, and tv::file over HTTP.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "download/Download.h"
#include "foundation/File.h"
#include "foundation/InternetFile.h"
#include "foundation/Log.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "support/ProgressWindowRun.h"
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "support/WebServers.h"
#include "ui/TvSetupDlg.h"

namespace {

// Checks the URL helpers with tables, then CDownload with and without a progress window, then the
// HTTP and FTP file classes, with the local servers behind the network tests. Download keeps
// dispatching messages on the calling thread while the transfer runs, so timers set beforehand can
// click Cancel or answer a dialog in the middle of it. A timer callback gets no pointer of the
// test's own, so the callbacks share globals with the tests, which set them before the timer
// starts and read the findings after Download returns. The server's request log shows what was
// really sent.
std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

std::wstring Normalized(const wchar_t* source) {
    wchar_t out[kNormalizedUrlChars];
    // The buffer starts uninitialized, so this relies on NormalizeUrl writing a terminated text
    // even when it refuses the source; the result is then empty.
    NormalizeUrl(source, out);
    return out;
}

// A scratch folder name of this test's own (tests run side by side).
std::wstring ScratchName(const char* what) {
    // The suffix keeps several folders of one test apart. Test names and suffixes are plain ASCII,
    // so widening them character by character is enough.
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    return L"dl-" + std::wstring(test.begin(), test.end()) + std::wstring(what, what + strlen(what));
}

std::wstring Scratch(const char* what) { return tvtest::MakeScratchDir(ScratchName(what)); }

} // namespace

TEST(DownloadHelpers, NormalizeUrlTable) {
    struct Case {
        const wchar_t* source;
        const wchar_t* url;
    } cases[] = {
        {L"HTTP:\\\\host\\file.msi", L"HTTP://host/file.msi"},
        {L"http://host/dir\\sub\\file.msi", L"http://host/dir/sub/file.msi"},
        {L"host\\dir\\file.msi", L"http://host/dir/file.msi"},
        {L"ftp://host/a.cab", L"ftp://host/a.cab"},
        {L"HtTpS://host/a", L"HtTpS://host/a"},
        // The user part keeps its backslash (domain\user).
        {L"http://dom\\user:pw@host\\dir\\f", L"http://dom\\user:pw@host/dir/f"},
        {L"a\\b", L"a/b"}, // 6 characters or fewer: no scheme added
    };
    for (const Case& c : cases) EXPECT_EQ(c.url, Normalized(c.source)) << c.source;
    // The shortest source that cannot fit: its kNormalizedUrlChars characters need one more place
    // for the terminating null.
    std::wstring longSource(kNormalizedUrlChars, L'a');
    EXPECT_EQ(L"", Normalized(longSource.c_str())) << "a URL too long is never cut";

    EXPECT_TRUE(IsUncPath(L"\\\\server\\share\\f"));
    EXPECT_FALSE(IsUncPath(L"\\\\"));
    EXPECT_FALSE(IsUncPath(L"C:\\f"));
}

TEST(DownloadHelpers, CredentialsAndStatusCodes) {
    EXPECT_EQ(L"http://host:81/a@b", W(tv::UrlWithoutCredentials(L"http://user:pw@host:81/a@b")));
    // The login ends at the last @ before the path. Here "p@ss" is the whole password, while the @
    // in "/a@b" above lies in the path and stays.
    EXPECT_EQ(L"ftp://host/x", W(tv::UrlWithoutCredentials(L"ftp://dom\\user:p@ss@host/x")));
    EXPECT_EQ(L"http://host/x", W(tv::UrlWithoutCredentials(L"http://host/x")));
    EXPECT_EQ(0x8004D554u, tv::HttpStatusError(404));
    // The way back: 0xD554 - 0xD3C0 = 0x194 = 404. The next code is a wrapped Win32 error, 12002
    // in its low word, and so holds no HTTP status.
    EXPECT_EQ(404u, tv::HttpStatusOfError(0x8004D554u));
    EXPECT_EQ(0u, tv::HttpStatusOfError(0x80072EE2u));
    struct Case {
        DWORD code;
        // True where another try may go better: time-outs, broken connections and the statuses
        // 408, 429 and 503. A missing file, a refused login, a bad certificate, a refused
        // connection or a cancel would only repeat itself.
        bool transient;
    } cases[] = {{ERROR_INTERNET_TIMEOUT, true}, {WSAECONNRESET, true}, {ERROR_INTERNET_CONNECTION_ABORTED, true},
                 {tv::HttpStatusError(503), true}, {tv::HttpStatusError(408), true}, {tv::HttpStatusError(429), true},
                 {tv::HttpStatusError(404), false}, {tv::HttpStatusError(401), false},
                 {ERROR_INTERNET_INVALID_CA, false}, {ERROR_INTERNET_CANNOT_CONNECT, false},
                 {ERROR_INTERNET_OPERATION_CANCELLED, false}};
    for (const Case& c : cases) EXPECT_EQ(c.transient, tv::IsTransientError(c.code)) << std::hex << c.code;
}

TEST(CDownload, UncSourceIsCopiedWithoutAThread) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    std::wstring dir = Scratch("");
    std::wstring source = dir + L"\\source.bin";
    ASSERT_TRUE(tvtest::WriteFileBytes(source, "unc bytes"));
    // Z:\... as \\?\Z:\... is a path with two leading backslashes.
    std::wstring unc = L"\\\\?\\" + source;
    std::wstring target = dir + L"\\target.bin";
    // The target exists beforehand, so the copy has to overwrite it and not stop at a file that is
    // already there.
    ASSERT_TRUE(tvtest::WriteFileBytes(target, "old"));
    CDownload download(settings);
    EXPECT_TRUE(download.Download(unc.c_str(), target.c_str()));
    EXPECT_EQ("unc bytes", tvtest::ReadFileBytes(target));
    EXPECT_FALSE(download.Download((unc + L".missing").c_str(), target.c_str()));
}

namespace {

// A progress window, as an interactive run has it.
struct Window : tvtest::ProgressWindowRun {
    // Creates the window at once, so g_ProgressDialog can be checked right after construction and
    // is there before a download starts.
    Window() : ProgressWindowRun(ScratchName("-window")) { Create(); }
};

std::wstring g_amountSeen;
// -1 means that no tick has read the bar yet, which differs from a bar standing at 0.
int g_barSeen = -1;

void CALLBACK WatchAndCancel(HWND, UINT, UINT_PTR timer, DWORD) {
    if (!IsWindow(g_ProgressDialog)) return;
    wchar_t text[256] = {};
    GetDlgItemTextW(g_ProgressDialog, IDC_AMOUNT, text, 256);
    // Keeps the last text that was not empty, since the test reads it after the download, when the
    // field may be blank again.
    if (*text) g_amountSeen = text;
    g_barSeen = static_cast<int>(SendDlgItemMessageW(g_ProgressDialog, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0));
    // Cancel once the bar has moved and a rate is shown, as the user would.
    if (!g_amountSeen.empty() && g_barSeen > 0) {
        // Stops the timer before the click, so that no further tick clicks Cancel a second time.
        KillTimer(nullptr, timer);
        SendDlgItemMessageW(g_ProgressDialog, IDCANCEL, BM_CLICK, 0, 0);
    }
}

} // namespace

TEST(CDownload, CancelInTheWindowStopsAStalledTransferPromptly) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    Window w;
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    std::wstring name = tvtest::web::UniqueName(L"cancel") + L".bin";
    ASSERT_TRUE(tvtest::web::PutFile(name, tvtest::web::TestBytes(400000, 3)));
    std::wstring target = w.dir + L"\\out.bin";
    // The transfer stalls after 100 KB for longer than the test may take.
    UINT_PTR timer = SetTimer(nullptr, 0, 2500, [](HWND, UINT, UINT_PTR t, DWORD) {
        KillTimer(nullptr, t);
        SendDlgItemMessageW(g_ProgressDialog, IDCANCEL, BM_CLICK, 0, 0);
    });
    CDownload download(w.settings);
    DWORD start = GetTickCount();
    // With times=0 the stall is repeated for each request, so a retry could not finish the file
    // before the cancel either.
    BOOL ok = download.Download(tvtest::web::Url(tvtest::web::Http, L"/m/stall=100000,times=0/" + name).c_str(),
                                target.c_str());
    DWORD took = GetTickCount() - start;
    // Needed if Download returns before the 2.5 s are over: the timer would otherwise live on and
    // click in a later test's window. After the callback has run, the call merely fails.
    KillTimer(nullptr, timer);
    EXPECT_TRUE(ok) << "a cancel is no failure; the caller reads g_Cancelled";
    EXPECT_EQ(1, g_Cancelled);
    // The click comes at about 2.5 s, which leaves some 5 s for the job to stop, far less than a
    // 30 s time-out.
    EXPECT_LT(took, 8000u) << "the cancel waited for the network time-out";
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << "a partial file was left";
}

TEST(CDownload, ProgressWindowShowsBarAndRateThenClearsThem) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    Window w;
    ASSERT_TRUE(IsWindow(g_ProgressDialog));
    std::wstring name = tvtest::web::UniqueName(L"texts") + L".bin";
    std::string bytes = tvtest::web::TestBytes(1500000, 4);
    ASSERT_TRUE(tvtest::web::PutFile(name, bytes));
    std::wstring target = w.dir + L"\\out.bin";
    // Both globals outlive a test, so old findings are cleared before the timer starts; otherwise
    // the first tick could cancel on a text seen earlier.
    g_amountSeen.clear();
    g_barSeen = -1;
    // 16 KB every 20 ms: about 2 s, so a rate exists after the first second.
    UINT_PTR timer = SetTimer(nullptr, 0, 100, WatchAndCancel);
    CDownload download(w.settings);
    EXPECT_TRUE(download.Download(tvtest::web::Url(tvtest::web::Http, L"/m/slow=20/" + name).c_str(), target.c_str()));
    KillTimer(nullptr, timer);
    // The total is in whole KB, rounded down: 1500000 / 1024 = 1464.8, shown as 1464.
    EXPECT_NE(std::wstring::npos, g_amountSeen.find(L"KB of 1464 KB downloaded at")) << g_amountSeen;
    EXPECT_GT(g_barSeen, 0);
    // The TRUE above comes from the cancel, not from a finished file: WatchAndCancel clicked, so
    // the flag is set and the target is gone.
    EXPECT_EQ(1, g_Cancelled);
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(CDownload, SilentRunDownloadsWholeFile) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    TvSetupDlg::ResetForTests();
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetSilent(true);
    std::wstring dir = Scratch("");
    std::wstring name = tvtest::web::UniqueName(L"silent") + L".bin";
    std::string bytes = tvtest::web::TestBytes(700000, 5);
    ASSERT_TRUE(tvtest::web::PutFile(name, bytes));
    CDownload download(settings);
    std::wstring target = dir + L"\\out.bin";
    // The URL as Setup.INI may write it: backslashes in the path.
    std::wstring url = tvtest::web::BaseUrl(tvtest::web::Http) + L"\\" + name;
    EXPECT_TRUE(download.Download(url.c_str(), target.c_str()));
    EXPECT_EQ(S_OK, download.LastResult());
    EXPECT_TRUE(tvtest::ReadFileBytes(target) == bytes);
    // The answer to the size query is the one read: the file is sent once.
    EXPECT_EQ(1u, tvtest::web::WaitForRequests(name, 1).size());
    // A missing file: FALSE with the status's code, and no file.
    DeleteFileW(target.c_str());
    EXPECT_FALSE(download.Download((tvtest::web::BaseUrl(tvtest::web::Http) + L"/no-" + name).c_str(), target.c_str()));
    EXPECT_EQ(static_cast<HRESULT>(0x8004D554), download.LastResult());
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A user and password in the URL log in, but neither reaches the verbose
// log: not when the download goes through, not when it fails.
TEST(CDownload, CredentialsInTheUrlNeverReachTheLog) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    TvSetupDlg::ResetForTests();
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetSilent(true);
    std::wstring dir = Scratch("");
    std::wstring log = dir + L"\\download.log";
    std::wstring name = tvtest::web::UniqueName(L"secret") + L".bin";
    ASSERT_TRUE(tvtest::web::PutFile(name, tvtest::web::TestBytes(5000, 6)));
    std::wstring host = tvtest::web::BaseUrl(tvtest::web::Http).substr(7); // 127.0.0.1:port
    std::wstring target = dir + L"\\out.bin";
    // The log state belongs to the whole process, so it is reset before this test sets its own
    // path and again once the downloads are done.
    ResetLogState();
    EnableLogging();
    SetLogFilePath(log.c_str());
    CDownload download(settings);
    EXPECT_TRUE(download.Download((L"http://tvuser:tvpass@" + host + L"/m/auth/" + name).c_str(), target.c_str()));
    // Refused by the server, missing, cut short again and again, no server.
    EXPECT_FALSE(download.Download((L"http://tvuser:badpass@" + host + L"/m/auth/" + name).c_str(), target.c_str()));
    EXPECT_FALSE(download.Download((L"http://tvuser:tvpass@" + host + L"/no-" + name).c_str(), target.c_str()));
    EXPECT_FALSE(download.Download((L"http://tvuser:tvpass@" + host + L"/m/reset=100,times=0/" + name).c_str(),
                                   target.c_str()));
    std::wstring refused = L"127.0.0.1:" + std::to_wstring(tvtest::web::RefusedPort());
    EXPECT_FALSE(download.Download((L"http://tvuser:tvpass@" + refused + L"/" + name).c_str(), target.c_str()));
    ResetLogState();
    std::string bytes = tvtest::ReadFileBytes(log);
    // The log is read as UTF-16, two bytes to a wchar_t, so the count is halved and an odd last
    // byte would be dropped.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    // These two checks show that the URLs were logged at all; without them an empty log would pass
    // the search for secrets below.
    EXPECT_NE(std::wstring::npos, text.find(L"http://" + host + L"/m/auth/" + name)) << text;
    EXPECT_NE(std::wstring::npos, text.find(L"/m/reset=100,times=0/" + name)) << text;
    for (const wchar_t* secret : {L"tvuser", L"tvpass", L"badpass"})
        EXPECT_EQ(std::wstring::npos, text.find(secret)) << secret << " in\n" << text;
}

TEST(InternetTextFile, ReadTextFileOfHttpLanguageAndIniFiles) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    // A text served without a length (chunked, or ending with the
    // connection) is read to its end.
    std::string big = "[Startup]\r\n" + std::string(150000, 'k') + "=v\r\n";
    struct Case {
        const wchar_t* modes;
        // The UTF-16 rows give their length of 8, because a plain literal would end at the first
        // zero byte inside the text.
        std::string bytes;
        // Goes in as the code page for a text without a byte order mark; the one really used comes
        // back. The UTF-8 rows ask for 1252 and get 65001 from their mark, while the bare byte E9
        // is read as 1252.
        DWORD askCodePage;
        std::wstring text;
        DWORD codePage;
    } cases[] = {
        {L"/", std::string("\xFF\xFE[\0a\0]\0", 8), static_cast<DWORD>(-1), L"[a]", 1200},
        {L"/m/chunked/", std::string("\xFF\xFE[\0b\0]\0", 8), static_cast<DWORD>(-1), L"[b]", 1200},
        {L"/", "\xEF\xBB\xBF[\xC3\xA9]", 1252, L"[\u00E9]", 65001},
        {L"/m/nolength/", "\xEF\xBB\xBF[\xC3\xA9]", 1252, L"[\u00E9]", 65001},
        {L"/", "[Startup]\r\nx=\xE9\r\n", 1252, L"[Startup]\r\nx=\u00E9\r\n", 1252},
        {L"/m/chunked/", big, 1252, std::wstring(big.begin(), big.end()), 1252},
        {L"/m/nolength/", big, 1252, std::wstring(big.begin(), big.end()), 1252},
    };
    for (const Case& c : cases) {
        std::wstring name = tvtest::web::UniqueName(L"text") + L".ini";
        ASSERT_TRUE(tvtest::web::PutFile(name, c.bytes));
        zString text;
        DWORD codePage = c.askCodePage;
        BYTE bom = 9;
        zString url(tvtest::web::Url(tvtest::web::Http, c.modes + name).c_str());
        EXPECT_EQ(0u, ReadTextFile(url, text, &codePage, &bom)) << c.modes;
        // Compared with EXPECT_TRUE, so that a failure prints the length and not 150000
        // characters.
        EXPECT_TRUE(c.text == W(text)) << c.modes << " " << text.length() << " characters";
        EXPECT_EQ(c.codePage, codePage) << c.modes;
    }
    // An empty text without a length: nothing read, the target untouched.
    std::wstring empty = tvtest::web::UniqueName(L"empty") + L".ini";
    ASSERT_TRUE(tvtest::web::PutFile(empty, ""));
    zString untouched(L"before");
    zString emptyUrl(tvtest::web::Url(tvtest::web::Http, L"/m/chunked/" + empty).c_str());
    EXPECT_EQ(0u, ReadTextFile(emptyUrl, untouched));
    EXPECT_EQ(L"before", W(untouched));
    // A missing file opens (nothing is sent yet) and fails at the read.
    zString text;
    EXPECT_THROW(ReadTextFile(zString(tvtest::web::Url(tvtest::web::Http, L"/missing-file.ini").c_str()), text),
                 tv::internet_file_exception);
}

TEST(InternetTextFile, SeekAsksForTheRestWithRange) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    std::wstring name = tvtest::web::UniqueName(L"seek") + L".bin";
    std::string bytes = tvtest::web::TestBytes(100000, 6);
    ASSERT_TRUE(tvtest::web::PutFile(name, bytes));
    tv::file f;
    ASSERT_EQ(0u, f.Open(zString(tvtest::web::Url(tvtest::web::Https, L"/" + name).c_str()), GENERIC_READ,
                         FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL, OPEN_EXISTING));
    // Starts at 7 to show that GetSize really writes the high half, which is 0 for a file of
    // 100000 bytes.
    DWORD high = 7;
    EXPECT_EQ(100000u, f.GetSize(&high));
    EXPECT_EQ(0u, high);
    EXPECT_EQ(60000u, f.Seek(60000, FILE_BEGIN));
    char block[100];
    EXPECT_EQ(100u, f.ReadBytes(block, 100));
    EXPECT_EQ(bytes.substr(60000, 100), std::string(block, 100));
    EXPECT_EQ(60100u, f.Seek(0, FILE_CURRENT)) << "a seek to where the file is sends nothing";
    f.Close();
    std::vector<tvtest::web::Request> log = tvtest::web::WaitForRequests(name, 2);
    // One request for the opening and one for the range: a third would mean that the seek to the
    // current position had sent something.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"bytes=60000-", log[1].Header(L"Range"));
    EXPECT_EQ(L"toys::file", log[1].Header(L"User-Agent"));
}

// The last-modified time comes from the server's answer; offsets past
// 4 GiB go out whole in the Range line (the server, whose file is shorter,
// answers with the whole file, which starts it again at byte 0); FTP offers
// neither a time nor seeking.
TEST(InternetFile, LastModifiedAndOffsetsPastFourGigabytes) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    std::wstring name = tvtest::web::UniqueName(L"modified") + L".bin";
    std::string bytes = tvtest::web::TestBytes(3000, 8);
    ASSERT_TRUE(tvtest::web::PutFile(name, bytes));
    WIN32_FILE_ATTRIBUTE_DATA local = {};
    ASSERT_TRUE(GetFileAttributesExW((tvtest::web::Root() + L"\\" + name).c_str(), GetFileExInfoStandard, &local));
    // Joins the two halves into one count of 100 ns units. It is signed, so that the difference of
    // two times may be negative before llabs.
    auto ticks = [](const FILETIME& t) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };

    tv::http_file* f = new tv::http_file(L"toys::file", 30000, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_TRUE(f->OpenUrl(tvtest::web::Url(tvtest::web::Http, L"/" + name).c_str(), nullptr, 0));
    FILETIME modified = {};
    EXPECT_TRUE(f->GetLastModified(&modified));
    // The header has whole seconds.
    EXPECT_LT(std::llabs(ticks(modified) - ticks(local.ftLastWriteTime)), 20000000LL);
    // 5368709120, beyond the 4294967296 that 32 bits can count. An offset cut to 32 bits would
    // show up as 1073741824 in the Range line.
    const LONGLONG beyond = 5LL << 30;
    EXPECT_EQ(beyond, f->Seek(beyond, FILE_BEGIN));
    char block[100];
    DWORD got = 0;
    EXPECT_TRUE(f->ReadWithRetry(block, 100, &got));
    EXPECT_EQ(100u, got);
    EXPECT_EQ(bytes.substr(0, 100), std::string(block, got));
    // The read succeeds although it delivers other bytes than were asked for. A caller tells by
    // RestartCount, and by a position of 100 where 5368709220 would follow from the seek.
    EXPECT_EQ(1u, f->RestartCount());
    EXPECT_EQ(100, f->Position());
    // The file is given up in two steps: ReleaseInternetFile while the object still exists, then
    // Release for the reference that came with new. It must not be used after that.
    tv::ReleaseInternetFile(f);
    f->Release();
    std::vector<tvtest::web::Request> log = tvtest::web::WaitForRequests(name, 2);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(L"bytes=5368709120-", log[1].Header(L"Range"));
    EXPECT_EQ(200, log[1].status);

    tv::ftp_file* ftp = new tv::ftp_file(L"oxplayer", 30000, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_TRUE(ftp->OpenUrl(tvtest::web::Url(tvtest::web::Ftp, L"/" + name).c_str(), nullptr, 0));
    // Clears the thread's last error, so that ERROR_NOT_SUPPORTED must come from the call that
    // follows.
    SetLastError(0);
    EXPECT_FALSE(ftp->GetLastModified(&modified));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    EXPECT_EQ(-1, ftp->Seek(10, FILE_BEGIN));
    ftp->Reset();
    ftp->Release();
}

namespace {
ULONGLONG g_clockNow = 0;
ULONGLONG g_clockStep = 0;
// Time passes by calls, not by the real clock: with a step of 1000, two calls in a row return 1000
// and 2000. This makes the measured rate independent of the machine.
ULONGLONG SteppingClock() { return g_clockNow += g_clockStep; }
} // namespace

// Reads start small and follow the measured line speed after a few of them,
// bounded by what the caller asked for: fast lines read whole blocks, slow
// ones about 15 s of data.
TEST(InternetFileChunks, FollowTheMeasuredRateAfterAFewReads) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    std::wstring name = tvtest::web::UniqueName(L"chunks") + L".bin";
    ASSERT_TRUE(tvtest::web::PutFile(name, tvtest::web::TestBytes(200000, 7)));
    struct Case {
        ULONGLONG msPerRead; // how long each read takes on the clock
        // The slow case reads 1500 bytes in 1000 ms, and 15 s of that are 22500 bytes. The fast
        // case would allow 1500 * 1000 * 15 bytes and is held to the 65536 asked for.
        DWORD chunk;
    } cases[] = {{1, 65536}, {1000, 15 * 1500}};
    for (const Case& c : cases) {
        tv::http_file* f = new tv::http_file(L"toys::file", 30000, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        g_clockNow = 0;
        g_clockStep = c.msPerRead;
        // The clock is replaced before the file is opened, so that no real time gets into the
        // measurement. Its steps are milliseconds, hence 1000 to the second.
        f->SetClock(SteppingClock, 1000);
        ASSERT_TRUE(f->OpenUrl(tvtest::web::Url(tvtest::web::Http, L"/" + name).c_str(), nullptr, 0));
        EXPECT_EQ(1500u, f->ChunkSize(65536));
        std::vector<BYTE> block(65536);
        DWORD got = 0;
        // At the starting size of 1500 these 6000 bytes take four reads, enough for the measured
        // rate to replace that size.
        ASSERT_TRUE(f->ReadWithRetry(block.data(), 6000, &got));
        EXPECT_EQ(6000u, got);
        EXPECT_EQ(c.chunk, f->ChunkSize(65536)) << c.msPerRead;
        // The caller's limit still holds after the rate is known: no more than the 100 bytes asked
        // for.
        EXPECT_EQ(100u, f->ChunkSize(100));
        tv::ReleaseInternetFile(f);
        f->Release();
    }
}

namespace {

// Answers the dialogs other threads of this process show while a download
// runs (the main thread dispatches its timer meanwhile).
struct DialogWatch {
    enum Answer { Login, Cancel } answer = Cancel;
    int seen = 0;
    bool filled = false; // both edit fields were there
    // The dialog dealt with last. The button press is only posted, so the next tick may still find
    // the same window and must not count it again.
    HWND answered = nullptr;
};
DialogWatch* g_watch = nullptr;

BOOL CALLBACK FindForeignDialog(HWND window, LPARAM out) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    // A dialog counts if it belongs to this process, is visible, has the system's dialog class and
    // is not the progress window. Other programs' dialogs are left alone.
    if (pid == GetCurrentProcessId() && window != g_ProgressDialog && IsWindowVisible(window) &&
        lstrcmpW(cls, L"#32770") == 0) {
        *reinterpret_cast<HWND*>(out) = window;
        // FALSE ends the enumeration at the first match. Without one, the caller's handle stays
        // null.
        return FALSE;
    }
    return TRUE;
}

struct Edits {
    HWND user = nullptr, password = nullptr;
};
BOOL CALLBACK FindEdits(HWND child, LPARAM out) {
    wchar_t cls[16] = {};
    GetClassNameW(child, cls, 16);
    Edits* e = reinterpret_cast<Edits*>(out);
    if (lstrcmpiW(cls, L"Edit") == 0) {
        // The password field is known by its style, and the first other edit is taken as the user
        // field, so the order of the two does not matter. EnumChildWindows also visits nested
        // children, so an edit inside a combo box is found.
        if (GetWindowLongW(child, GWL_STYLE) & ES_PASSWORD) e->password = child;
        else if (!e->user) e->user = child;
    }
    return TRUE;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = nullptr;
    EnumWindows(FindForeignDialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog || dialog == g_watch->answered) return;
    g_watch->answered = dialog;
    ++g_watch->seen;
    Edits edits;
    EnumChildWindows(dialog, FindEdits, reinterpret_cast<LPARAM>(&edits));
    // Cancel is the fallback even when a login is wanted: a dialog without both fields is closed,
    // so the download can end, and filled stays false for the test to report.
    int button = IDCANCEL;
    if (g_watch->answer == DialogWatch::Login && edits.user && edits.password) {
        SendMessageW(edits.user, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tvuser"));
        SendMessageW(edits.password, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tvpass"));
        g_watch->filled = true;
        // Paints the dialog with the new texts at once, because the screenshot is taken before its
        // own thread would get round to it.
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"download_login_dialog"), dialog);
        button = IDOK;
    }
    // Posted and not sent, so the callback returns without waiting for the other thread to work
    // through the dialog's closing.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

} // namespace

// A server that asks for a login: in an interactive run the system's password
// dialog, and the request sent again with what the user entered; no dialog in
// a silent or automatic run, and never one for a certificate error.
TEST(CDownload, LoginDialogOnlyInAnInteractiveRunAndOnlyForALogin) {
    if (!tvtest::web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    enum Run { Interactive, Silent, Automatic };
    struct Case {
        const char* what;
        Run run;
        tvtest::web::Server server;
        const wchar_t* modes;
        DialogWatch::Answer answer;
        // How many dialogs must appear: one for the interactive logins, none in a silent or
        // automatic run or for the certificate.
        int dialogs;
        HRESULT result; // 1 for any certificate error
    } cases[] = {
        // WinINet keeps a login for the rest of the process: "login" comes last.
        {"cancel", Interactive, tvtest::web::Http, L"/m/auth/", DialogWatch::Cancel, 1,
         HRESULT_FROM_WIN32(ERROR_CANCELLED)},
        {"silent", Silent, tvtest::web::Http, L"/m/auth/", DialogWatch::Cancel, 0,
         static_cast<HRESULT>(tv::HttpStatusError(401))},
        {"automatic", Automatic, tvtest::web::Http, L"/m/auth/", DialogWatch::Cancel, 0,
         static_cast<HRESULT>(tv::HttpStatusError(401))},
        {"certificate", Interactive, tvtest::web::HttpsUntrusted, L"/", DialogWatch::Cancel, 0, 1},
        {"login", Interactive, tvtest::web::Http, L"/m/auth/", DialogWatch::Login, 1, S_OK},
    };
    for (const Case& c : cases) {
        // One of the two owns the settings for this round and is destroyed at its end, so the
        // plain pointer below must not be kept longer. Only Window creates a progress window
        // itself.
        std::unique_ptr<Window> window;
        std::unique_ptr<tvtest::ProgressWindowRun> quiet;
        SetupSettings* settings;
        if (c.run == Interactive) {
            window.reset(new Window);
            settings = &window->settings;
        } else {
            quiet.reset(new tvtest::ProgressWindowRun(ScratchName("-quiet")));
            settings = &quiet->settings;
            (c.run == Silent ? settings->SetSilent(true) : settings->SetAutomatic(true));
        }
        std::wstring dir = Scratch("-out");
        std::wstring name = tvtest::web::UniqueName(L"login") + L".bin";
        std::string bytes = tvtest::web::TestBytes(30000, 8);
        ASSERT_TRUE(tvtest::web::PutFile(name, bytes));
        std::wstring target = dir + L"\\out.bin";
        DialogWatch watch;
        watch.answer = c.answer;
        g_watch = &watch;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, AnswerDialog);
        CDownload download(*settings);
        DWORD start = GetTickCount();
        BOOL ok = download.Download(tvtest::web::Url(c.server, c.modes + name).c_str(), target.c_str());
        DWORD took = GetTickCount() - start;
        // The timer is stopped before g_watch is cleared, because AnswerDialog uses that pointer
        // without a null check.
        KillTimer(nullptr, timer);
        g_watch = nullptr;
        EXPECT_EQ(c.dialogs, watch.seen) << c.what;
        EXPECT_LT(took, 20000u) << c.what;
        if (c.result == S_OK) {
            EXPECT_TRUE(ok) << c.what;
            EXPECT_TRUE(watch.filled) << c.what << ": no user and password fields";
            EXPECT_TRUE(tvtest::ReadFileBytes(target) == bytes) << c.what;
            // The login went out with the request that was sent again.
            std::vector<tvtest::web::Request> log = tvtest::web::WaitForRequests(name, 2);
            // Fatal, since front() and back() below need entries, and they must be two different
            // requests for the 401 and the 200 to mean anything.
            ASSERT_GE(log.size(), 2u) << c.what;
            EXPECT_EQ(401, log.front().status) << c.what;
            // The first request carried no login, so the one in the last request can only have
            // come from the dialog.
            EXPECT_EQ(L"", log.front().Header(L"Authorization")) << c.what;
            EXPECT_EQ(200, log.back().status) << c.what;
            EXPECT_EQ(L"Basic dHZ1c2VyOnR2cGFzcw==", log.back().Header(L"Authorization")) << c.what;
        } else {
            // Cancel in the login dialog is a failure with ERROR_CANCELLED, unlike Cancel in the
            // progress window, where Download returns TRUE and sets g_Cancelled.
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
            if (c.result == 1) {
                const DWORD certificate[] = {ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_REV_FAILED,
                                             ERROR_INTERNET_SEC_CERT_ERRORS, ERROR_INTERNET_SEC_INVALID_CERT,
                                             ERROR_INTERNET_SEC_CERT_CN_INVALID};
                bool found = false;
                // Any one of the listed certificate codes will do; the row's result of 1 is just a
                // marker and is never compared with LastResult.
                for (DWORD e : certificate) found = found || download.LastResult() == HRESULT_FROM_WIN32(e);
                EXPECT_TRUE(found) << c.what << std::hex << " 0x" << download.LastResult();
            } else
                EXPECT_EQ(c.result, download.LastResult()) << c.what << std::hex << " 0x" << download.LastResult();
        }
    }
}
