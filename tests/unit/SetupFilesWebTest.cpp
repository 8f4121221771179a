// Getting setup files from the web: the package and its cabinets from the
// local test server, the free-space test of the cabinets, failed and
// cancelled downloads, and the web install location of a script-driven run.
#include "msiaction/MsiAction.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "foundation/ErrorReporting.h"
#include "support/DialogAnswerer.h"
#include "support/SigningFixtures.h"
#include "support/SetupRun.h"
#include "support/TestProcess.h"
#include "support/WebServers.h"
#include "ui/TvSetupDlg.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace tvtest;

namespace {

// Cuts each character to a char, which loses whatever lies outside that range. Its results
// therefore go into trace and failure texts and are not compared with anything.
std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}
// Takes the length from the string object, so the copy does not depend on finding a terminator.
std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }
// Used on both sides of a path comparison, because Windows file names ignore case and the launcher
// may spell the temporary folder differently from the test.
std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}
// A folder of that name counts as existing too, and a failed query of any kind counts as absent.
bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Replaces every occurrence of key. The search starts again at the front after each replacement,
// so value must not contain key, or the loop would never end. Text without the key comes back
// unchanged.
std::wstring Fill(std::wstring text, const std::wstring& key, const std::wstring& value) {
    for (size_t at; (at = text.find(key)) != std::wstring::npos;) text.replace(at, key.size(), value);
    return text;
}

// Collects what an error report would show (silent runs show nothing).
std::vector<std::wstring> g_reported;
// Has the signature SetErrorDialogRunner expects. A null text is stored as an empty one, so the
// number of entries still equals the number of reports.
int RecordReport(const wchar_t* text, bool, HWND) {
    g_reported.push_back(text ? text : L"");
    return 1;
}

// With bad: the answer Windows gives for a tampered package (Wine accepts
// one), while it lives.
std::unique_ptr<ScopedTrustDecision> BadDigestAnswer(bool bad) {
    // With no object the normal trust decision stays in force, so callers can hold the result in
    // the same way for both kinds of row.
    if (!bad) return nullptr;
    // The lambda ignores the result it is handed and asks DecideSignatureTrust about
    // TRUST_E_BAD_DIGEST with the same chain. The launcher's own decision code still runs, just
    // with a different input.
    return std::unique_ptr<ScopedTrustDecision>(new ScopedTrustDecision(
        [](LONG, PCCERT_CHAIN_CONTEXT chain) { return DecideSignatureTrust(TRUST_E_BAD_DIGEST, chain); }));
}

} // namespace

TEST(SetupFilesWeb, PackageAndItsCabinetsComeFromTheServer) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring pkg = web::UniqueName(L"pkg") + L".msi", cab0 = web::UniqueName(L"cab") + L".cab",
                       cab1 = web::UniqueName(L"cab") + L".cab";
    ASSERT_TRUE(web::PutFile(pkg, web::TestBytes(70000, 1)));
    ASSERT_TRUE(web::PutFile(cab0, web::TestBytes(5000, 2)));
    ASSERT_TRUE(web::PutFile(cab1, web::TestBytes(200000, 3)));
    // The second row has Cab1 but no Cab0 and expects the package alone: cabinet keys count from
    // Cab0, and a gap ends the list. The third row shows that a package already fetched stays in
    // the folder when one of its cabinets fails.
    struct Row {
        const char* name;
        const wchar_t* section;  // {P} {C0} {C1}: URLs of the package and the cabinets
        BOOL result;
        DWORD code;
        std::vector<std::wstring> files;  // in the temporary folder afterwards
    } rows[] = {
        {"package, Cab0, Cab1, Cab2 missing", L"Type=2\r\nLocation={P}\r\nCab0={C0}\r\nCab1={C1}\r\n", TRUE, 0,
         {pkg, cab0, cab1}},
        {"only Cab1: the package alone", L"Type=2\r\nLocation={P}\r\nCab1={C1}\r\n", TRUE, 0, {pkg}},
        {"a cabinet the server does not have", L"Type=2\r\nLocation={P}\r\nCab0={C0}x\r\n", FALSE, 1614, {pkg}},
        {"a URL with a query part", L"Type=2\r\nLocation={P}?x=1\r\n", FALSE, 1155, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Keys a section does not use are simply not found. In the third row {C0}x becomes the URL
        // of the first cabinet with an x behind it, a name that was not put on the server.
        std::wstring section = Fill(Fill(Fill(row.section, L"{P}", web::Url(web::Http, L"/" + pkg)), L"{C0}",
                                          web::Url(web::Http, L"/" + cab0)),
                                     L"{C1}", web::Url(web::Http, L"/" + cab1));
        // Built anew for each row, since the second row expects the cabinets of the first to be
        // gone from the temporary folder. It is declared before the action, which uses its
        // session, and so is destroyed after it.
        SetupRun run(L"web", L"[Startup]\r\nPackageName=Tv.msi\r\n[Tv.msi]\r\n" + section);
        MsiAction action(1105, &run.session());
        zString path;
        // Starts at a value no section uses, so the later check for 2 proves that GetFile set the
        // kind, in the failing rows as well.
        int kind = -1;
        EXPECT_EQ(row.result, action.GetFile(L"Tv.msi", L"Tv.msi", path, FALSE, kind, FALSE, FALSE));
        EXPECT_EQ(row.code, g_ResultCode);
        EXPECT_EQ(2, kind);
        if (row.result) {
            EXPECT_EQ(Lower(run.temp + L"\\" + pkg), Lower(W(path)));
        }
        // Goes through all three names rather than the expected ones, so a file that should not
        // have been downloaded is noticed too.
        for (const std::wstring& name : {pkg, cab0, cab1}) {
            bool want = false;
            for (const auto& f : row.files) want = want || f == name;
            EXPECT_EQ(want, Exists(run.temp + L"\\" + name)) << Narrow(name);
        }
        // Three expected files occur in the first row alone. Comparing the last and largest
        // cabinet byte for byte shows that the whole content arrived, not just a file of the right
        // name.
        if (row.result && row.files.size() == 3) {
            EXPECT_EQ(web::TestBytes(200000, 3), ReadFileBytes(run.temp + L"\\" + cab1));
        }
    }
    // The package comes first, then the cabinets in key order.
    auto first = web::Requests(pkg), second = web::Requests(cab1);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The numbers n are compared across two different files, so they give the order of requests on
    // the server as a whole.
    EXPECT_LT(first[0].n, web::Requests(cab0)[0].n);
}

TEST(SetupFilesWeb, CabinetSizeMustFitTheTemporaryFolder) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring pkg = web::UniqueName(L"space") + L".msi";
    ASSERT_TRUE(web::PutFile(pkg, web::TestBytes(1000, 4)));
    struct Row {
        // Two decimal halves of a 64-bit byte count, the high one first. "0;5000000" is 5,000,000
        // bytes, and "1048576;0" is 2^20 times 2^32, which is 2^52 bytes or 4 PiB. Reading just
        // the low half would take the latter for zero and let it pass.
        const wchar_t* cabsSize;
        BOOL result;
    } rows[] = {
        {L"0;5000000", TRUE},                    // five million bytes fit here
        {L"5000000", TRUE},                       // no semicolon: nothing needed
        {L"", TRUE},
        {L"4294967295;4294967295", FALSE},       // no drive has that much
        {L"1048576;0", FALSE},                    // 4 PiB
    };
    // The runner is shared by the whole process, so the previous one is kept and put back after
    // the loop.
    ErrorDialogRunner previous = SetErrorDialogRunner(RecordReport);
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.cabsSize));
        // The list is global and would otherwise still hold the report of the preceding row.
        g_reported.clear();
        SetupRun run(L"web", L"[Startup]\r\nPackageName=Tv.msi\r\n[Tv.msi]\r\nType=2\r\nLocation=" +
                   web::Url(web::Http, L"/" + pkg) + L"\r\nCabsSize=" + row.cabsSize + L"\r\n");
        MsiAction action(1105, &run.session());
        zString path;
        int kind = -1;
        // Earlier rows have already fetched this package, so a refused row is judged by whether
        // the count grows, not by whether it is zero.
        size_t before = web::Requests(pkg).size();
        // The shortage is reported even without the report flag.
        EXPECT_EQ(row.result, action.GetFile(L"Tv.msi", L"Tv.msi", path, FALSE, kind, FALSE, FALSE));
        if (row.result) {
            EXPECT_EQ(0u, g_ResultCode);
            EXPECT_TRUE(g_reported.empty());
        } else {
            EXPECT_EQ(1201u, g_ResultCode);
            ASSERT_EQ(1u, g_reported.size());
            // The report names the drive of the temporary folder. With that folder on C: the text
            // sought is " KB free disk space in C:. ". The amount in front of it is left
            // unchecked.
            std::wstring drive = std::wstring(1, run.temp[0]) + L":";
            EXPECT_NE(std::wstring::npos, g_reported[0].find(L"1201: Setup needs ")) << Narrow(g_reported[0]);
            EXPECT_NE(std::wstring::npos, g_reported[0].find(L" KB free disk space in " + drive + L". "))
                << Narrow(g_reported[0]);
            EXPECT_EQ(before, web::Requests(pkg).size()) << "nothing is downloaded";
        }
    }
    SetErrorDialogRunner(previous);
}

TEST(SetupFilesWeb, FailedDownloadStoresItsCodeAndLeavesNoFile) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring name = web::UniqueName(L"broken") + L".msi";
    ASSERT_TRUE(web::PutFile(name, web::TestBytes(300000, 5)));
    // The three URLs make the server fail in different ways for the same stored file. The local
    // name is passed separately, so the target does not depend on the URL's path, and all three
    // must end with the same code.
    for (const std::wstring& path : {L"/m/status=404/" + name, L"/m/close=0,times=0/" + name,
                                     L"/m/status=500,times=0/" + name}) {
        SCOPED_TRACE(Narrow(path));
        SetupRun run(L"web", L"[Startup]\r\n");
        MsiAction action(1105, &run.session());
        zString target;
        // A silent run answers the Retry/Cancel question with Cancel.
        EXPECT_FALSE(action.DownloadFile(web::Url(web::Http, path).c_str(), name.c_str(), target, FALSE, FALSE, TRUE));
        EXPECT_EQ(1614u, g_ResultCode);
        // The target path is filled in even when the download fails, so a caller cannot take a
        // non-empty path as a sign of success.
        EXPECT_EQ(Lower(run.temp + L"\\" + name), Lower(W(target)));
        EXPECT_FALSE(Exists(run.temp + L"\\" + name));
    }
}

TEST(SetupFilesWeb, CancelledDownloadStores1602) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring name = web::UniqueName(L"cancel") + L".msi";
    ASSERT_TRUE(web::PutFile(name, web::TestBytes(300000, 6)));
    SetupRun run(L"web", L"[Startup]\r\n");
    MsiAction action(1105, &run.session());
    zString target;
    g_Cancelled = 1;  // the progress window's Cancel, seen at the first progress report
    // The code must be 1602 and not the 1614 of a failed download, because callers tell a user's
    // cancel from an error by it. As after a failure, no partial file may remain.
    EXPECT_FALSE(action.DownloadFile(web::Url(web::Http, L"/m/slow=50/" + name).c_str(), name.c_str(), target, FALSE,
                                     FALSE, TRUE));
    EXPECT_EQ(1602u, g_ResultCode);
    EXPECT_FALSE(Exists(run.temp + L"\\" + name));
}

TEST(SetupFilesWeb, WebInstallIsDownloadedOnlyForAScriptDrivenRun) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring name = web::UniqueName(L"webinst") + L".msi";
    ASSERT_TRUE(web::PutFile(name, web::TestBytes(4000, 7)));
    const std::wstring url = web::Url(web::Http, L"/" + name);
    // ScriptDriven=1 is the one difference between the two setups, so any difference in the
    // outcome comes from it.
    for (bool script : {false, true}) {
        SCOPED_TRACE(script ? "script-driven" : "plain");
        SetupRun run(L"web", std::wstring(L"[Startup]\r\nPackageName=Tv.msi\r\n") + (script ? L"ScriptDriven=1\r\n" : L"") +
                   L"[Tv.msi]\r\nType=3\r\nLocation=" + url + L"\r\n");
        MsiAction action(1105, &run.session());
        zString path;
        int kind = -1;
        size_t before = web::Requests(name).size();
        BOOL ok = action.GetFile(L"Tv.msi", L"Tv.msi", path, FALSE, kind, FALSE, TRUE);
        // The kind stays 3 in both runs, even though the second one downloads the file. It does
        // not turn into the 2 of an ordinary download.
        EXPECT_EQ(3, kind);
        if (!script) {
            EXPECT_TRUE(ok);
            // The plain run hands the URL back untouched and sends no request, which leaves
            // fetching to whoever uses the path. The comparison is exact because this is not a
            // local file name.
            EXPECT_EQ(url, W(path));
            EXPECT_EQ(before, web::Requests(name).size());
            continue;
        }
        // Downloaded and checked like every downloaded package; until it is
        // signed by a trusted publisher it is refused.
        EXPECT_LT(before, web::Requests(name).size());
        EXPECT_FALSE(ok);
        EXPECT_EQ(1621u, g_ResultCode);
    }
}

namespace {

// Stands in for the progress window: records every text its status line
// (item 1003) is given.
std::vector<std::wstring> g_statusTexts;
// Serves both the window and its child, and the id test picks out the child. The text is copied
// because the pointer holds only during the message. The class is registered with the wide
// function, so the text arrives as wide characters whichever way it was sent.
LRESULT CALLBACK StatusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT && GetDlgCtrlID(window) == 1003)
        g_statusTexts.push_back(reinterpret_cast<const wchar_t*>(lParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

TEST(SetupFilesWeb, StatusLineCountsTheFiles) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring a = web::UniqueName(L"status") + L".msi", b = web::UniqueName(L"status") + L".cab";
    ASSERT_TRUE(web::PutFile(a, "a"));
    ASSERT_TRUE(web::PutFile(b, "b"));
    WNDCLASSW wc = {};
    wc.lpfnWndProc = StatusProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TvTestStatus";
    RegisterClassW(&wc);
    // Created without WS_VISIBLE, so nothing appears on the screen during the test.
    HWND window = CreateWindowExW(0, L"TvTestStatus", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, window);
    // For a child window the menu parameter carries the control id. This makes the child reachable
    // as item 1003 of its parent.
    HWND status = CreateWindowExW(0, L"TvTestStatus", L"", WS_CHILD, 0, 0, 10, 10, window,
                                  reinterpret_cast<HMENU>(1003), GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, status);
    HWND saved = g_ProgressDialog;
    // From here on the launcher's progress code writes to the test's window. The inner block ends
    // the action and the run while that window still exists.
    g_ProgressDialog = window;
    {
        SetupRun run(L"web", L"[Startup]\r\n");
        MsiAction action(1105, &run.session());
        // The second value is the text shown for the file. Position and total come from the list,
        // which gives "1 of 2" and "2 of 2" here.
        std::vector<DownloadItem> items{DownloadItem(zString(web::Url(web::Http, L"/" + a).c_str()), zString(L"First"), zString()),
                                        DownloadItem(zString(web::Url(web::Http, L"/" + b).c_str()), zString(L"Second"), zString())};
        g_statusTexts.clear();
        EXPECT_TRUE(action.DownloadFiles(items, FALSE, FALSE, TRUE));
        // Comparing the whole list also rules out extra or repeated texts on the status line.
        EXPECT_EQ((std::vector<std::wstring>{L"Downloading file 1 of 2: First", L"Downloading file 2 of 2: Second"}),
                  g_statusTexts);
        g_statusTexts.clear();
        zString target;
        // A single download has no count in its text. The name shown is the local one passed here,
        // not the file name in the URL.
        EXPECT_TRUE(action.DownloadFile(web::Url(web::Http, L"/" + a).c_str(), L"Only", target, FALSE, FALSE, TRUE));
        EXPECT_EQ((std::vector<std::wstring>{L"Downloading file Only."}), g_statusTexts);
    }
    // Put back before the window is destroyed, so the global never refers to a dead window.
    // Destroying the parent takes the child with it.
    g_ProgressDialog = saved;
    DestroyWindow(window);
}

TEST(SetupFilesWeb, InteractiveRunOffersRetryAfterAFailedDownload) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    // In the first row the first request fails, the file then appears, and Retry succeeds. In the
    // second it never appears, so Retry leads to a second question, which Cancel ends with 1614.
    struct Row {
        const char* name;
        std::vector<DialogAnswer> answers;
        bool appears;  // the file is put on the server before the first answer
        BOOL result;
        DWORD code;
    } rows[] = {
        {"Retry fetches it", {IDRETRY}, true, TRUE, 0},
        {"Retry, then Cancel", {IDRETRY, IDCANCEL}, false, FALSE, 1614},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made inside the loop, so the second row does not find the file that the first one put on
        // the server.
        const std::wstring name = web::UniqueName(L"retry") + L".msi";
        web::RemoveFile(name);  // names come back with process ids
        // The last argument makes the run interactive. The silent runs of the other tests answer
        // the question by themselves.
        SetupRun run(L"web", L"[Startup]\r\n", false);
        MsiAction action(1105, &run.session());
        zString target;
        BOOL ok;
        std::vector<std::wstring> seen;
        {
            // Index 0 is the first question. By then the first attempt has failed, and the file is
            // in place before Retry starts the next one.
            DialogAnswerer answerer(row.answers, [&](size_t index) {
                if (row.appears && index == 0) web::PutFile(name, web::TestBytes(3000, 8));
            });
            ok = action.DownloadFile(web::Url(web::Http, L"/" + name).c_str(), name.c_str(), target, FALSE, FALSE, TRUE);
            // Copied out before the answerer goes away at the end of the block, which keeps it
            // active for the download alone.
            seen = answerer.seen;
        }
        EXPECT_EQ(row.result, ok);
        // A successful retry must leave 0 here, with no trace of the failed first attempt.
        EXPECT_EQ(row.code, g_ResultCode);
        EXPECT_EQ(row.result != FALSE, Exists(run.temp + L"\\" + name));
        // Checks that there was one question per prepared answer, and stops the test before
        // seen[0] is read from an empty list.
        ASSERT_EQ(row.answers.size(), seen.size());
        EXPECT_NE(std::wstring::npos, seen[0].find(L"An error occurred while downloading the file")) << Narrow(seen[0]);
    }
}

TEST(SetupFilesWeb, DownloadedProgramOrPackageIsKeptOnlyWhenItsSignatureHolds) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    // The fixtures are signed under a test root. Without trust in it even the rows that expect
    // success would be refused.
    ASSERT_TRUE(TrustTestRoot());
    struct Row {
        const wchar_t* file;     // signing fixture served as the download
        const wchar_t* certKey;  // certificate file named by the section ("" none)
        BOOL result;
        bool badDigest = false;  // the answer Windows gives for a tampered package
    } rows[] = {
        {L"tiny-pubA.exe", L"pubA.ser", TRUE},
        {L"tiny-pubA.exe", L"", TRUE},                    // any trusted publisher
        {L"tiny-pubB.exe", L"pubA.ser", FALSE},           // another publisher
        {L"tiny.exe", L"", FALSE},                         // unsigned
        {L"tiny.exe", L"pubA.ser", FALSE},
        {L"tiny-pubA-tampered.exe", L"pubA.ser", FALSE},
        {L"tiny-pubA-tampered.exe", L"", FALSE},
        {L"tiny-untrusted.exe", L"", FALSE},               // a root nobody trusts
        // A downloaded package: Wine accepts a tampered one, Windows does not.
        {L"tiny-pubA.msi", L"", TRUE},
        {L"tiny-pubB.msi", L"pubA.ser", FALSE},
        {L"tiny-pubA-tampered.msi", L"", FALSE, true},
        {L"tiny-pubA-tampered.msi", L"pubA.ser", FALSE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(std::wstring(row.file) + L" / " + row.certKey));
        // Program and package take different paths, so the served name and the section keep the
        // fixture's extension: tiny-pubA.exe gives ".exe" and the section "Redist.exe".
        const std::wstring file(row.file), extension = file.substr(file.rfind(L'.'));
        const std::wstring name = web::UniqueName(L"redist") + extension, section = L"Redist" + extension;
        ASSERT_TRUE(web::PutFile(name, ReadFileBytes(SigningFixture(row.file))));
        std::wstring ini = L"[Startup]\r\n[" + section + L"]\r\nType=2\r\nLocation=" +
                           web::Url(web::Http, L"/" + name) + L"\r\n";
        // With no certificate the key is left out altogether, rather than written with an empty
        // value.
        if (*row.certKey) ini += std::wstring(L"CertKey=") + row.certKey + L"\r\n";
        SetupRun run(L"web", ini);
        // Loose media: the certificate file lies beside the other setup files.
        if (*row.certKey) {
            ASSERT_TRUE(CopyFileW(SigningFixture(row.certKey).c_str(), (run.media + L"\\" + row.certKey).c_str(), FALSE));
        }
        // Must stay a named local, since the replaced decision has to last through GetFile. It is
        // null for rows without a bad digest.
        auto decision = BadDigestAnswer(row.badDigest);
        MsiAction action(1105, &run.session());
        zString path;
        int kind = -1;
        // The sixth argument is TRUE here and asks for the signature check. The tests that
        // download plain bytes pass FALSE, and their unsigned files are accepted.
        EXPECT_EQ(row.result, action.GetFile(section.c_str(), section.c_str(), path, FALSE, kind, TRUE, FALSE));
        EXPECT_EQ(row.result ? 0u : 1621u, g_ResultCode);
        // A refused file does not stay where something could run it.
        EXPECT_EQ(row.result != FALSE, Exists(run.temp + L"\\" + name));
    }
}

// After a restart the resumed run takes a package it downloaded before from
// the temporary folder; the mark the restart left makes it check the file
// again before installing it. Without the mark a package of that folder is
// installed as it is.
TEST(SetupFilesWeb, PackageFetchedBeforeARestartIsCheckedAgainWhereItIsUsed) {
    ASSERT_TRUE(TrustTestRoot());
    // The second and fourth rows use the same unsigned file and differ in the mark alone, which
    // turns success into 1621. Nothing is downloaded, so this test does not need the local server.
    struct Row {
        const char* name;
        const wchar_t* file;  // signing fixture lying in the temporary folder
        bool marked;
        bool badDigest;       // the answer Windows gives for a tampered package
        BOOL result;
        DWORD code;
    } rows[] = {
        {"signed", L"tiny-pubA.msi", true, false, TRUE, 0},
        {"unsigned", L"tiny.msi", true, false, FALSE, 1621},
        {"tampered", L"tiny-pubA-tampered.msi", true, true, FALSE, 1621},
        {"unsigned, never downloaded", L"tiny.msi", false, false, TRUE, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring section = L"[Tv.msi]\r\nType=4\r\n";
        if (row.marked) section += std::wstring(kDownloadedKey) + L"=Y\r\n";
        SetupRun run(L"resumed", L"[Startup]\r\nPackageName=Tv.msi\r\n" + section);
        // Whatever the fixture is called, it is stored under the package name from the settings,
        // where the run looks for it.
        ASSERT_TRUE(CopyFileW(SigningFixture(row.file).c_str(), (run.temp + L"\\Tv.msi").c_str(), FALSE));
        auto decision = BadDigestAnswer(row.badDigest);
        MsiAction action(1105, &run.session());
        zString package;
        int engineLocation = 0, packageLocation = 0, rebootNeeded = 0;
        EXPECT_EQ(row.result, action.InstallPrerequisites(package, engineLocation, packageLocation, TRUE, rebootNeeded));
        EXPECT_EQ(row.code, g_ResultCode);
        // The location type of the section is reported even when the package is refused.
        EXPECT_EQ(4, packageLocation);
    }
}

TEST(SetupFilesWeb, LocationFromTheCommandLineIsAlwaysDownloaded) {
    if (!web::Available()) GTEST_SKIP() << "the local servers run under scripts/test";
    const std::wstring name = web::UniqueName(L"override") + L".msi";
    ASSERT_TRUE(web::PutFile(name, web::TestBytes(2000, 9)));
    // The section says "beside the launcher"; the URL given on the command line wins.
    SetupRun run(L"web", L"[Startup]\r\nPackageName=Tv.msi\r\n[Tv.msi]\r\nType=0\r\nLocation=elsewhere.msi\r\n");
    MsiAction action(1105, &run.session());
    // Works in both directions: it carries the command line's URL in and the path of the
    // downloaded file out. The fourth argument of GetFile, TRUE only in this test, tells it to use
    // the URL.
    zString path(web::Url(web::Http, L"/" + name).c_str());
    int kind = -1;
    EXPECT_TRUE(action.GetFile(L"Tv.msi", L"Tv.msi", path, TRUE, kind, FALSE, TRUE));
    // The kind is that of a download although the section says Type=0, so callers treat the file
    // as fetched from the web.
    EXPECT_EQ(2, kind);
    EXPECT_EQ(Lower(run.temp + L"\\" + name), Lower(W(path)));
    EXPECT_EQ(web::TestBytes(2000, 9), ReadFileBytes(W(path)));
}
