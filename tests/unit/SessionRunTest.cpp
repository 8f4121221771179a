// Silent runs of the real launcher under Wine: outer process, relaunch,
// extraction (stream media) or loose files, settings, actions and checks,
// up to where the installation starts; the exit code seen with all 32 bits
// and the verbose log read back.
#include <gtest/gtest.h>
#include "support/Screenshot.h"
#include "support/TestProcess.h"
#include "support/StreamPacker.h"
#include "ui/SessionDialogs.h"
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A language file with a single string. The tests use the same text for 0x0409 and 0x0407, since
// they look at which file is taken and not at its wording.
std::string Lang0409() {
    return "[Strings]\r\n1152=Error extracting %s to the temporary location\r\n";
}

// The exit state of the outer process together with the log text, so that a failed check can print
// the log.
struct RunResult {
    tvtest::ChildResult child;
    std::wstring log;
};

// A file that begins with the bytes FF FE is taken as UTF-16, low byte first; other content is
// widened byte by byte, which suits plain ASCII.
std::wstring ReadLog(const std::wstring& path) {
    std::string bytes = tvtest::ReadFileBytes(path);
    // The casts matter: where char is signed, the byte 0xFF would compare as -1 and the mark would
    // be missed.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The two mark bytes are skipped and the rest is counted in 2-byte characters, so an odd
        // last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 characters.
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    }
    return std::wstring(bytes.begin(), bytes.end());
}

bool Contains(const std::wstring& text, const std::wstring& what) { return text.find(what) != std::wstring::npos; }

// A setup folder: either one launcher with the files in its stream, or the
// plain launcher with the files beside it.
struct SetupFolder {
    std::wstring dir;
    std::wstring exe;

    // Builds the folder at once. A failed step is reported with EXPECT, because the ASSERT macros
    // return from the function and cannot be used in a constructor.
    SetupFolder(const std::wstring& name, bool streamMedia,
                const std::vector<std::pair<std::wstring, std::string>>& files,
                const std::wstring& exeName = L"setup.exe") {
        dir = tvtest::MakeScratchDir(name);
        exe = dir + L"\\" + exeName;
        if (streamMedia) {
            std::vector<tvtest::PackEntry> entries;
            for (const auto& f : files) {
                tvtest::PackEntry e;
                e.name = f.first;
                e.data = f.second;
                // Setup.INI goes into the stream uncompressed and the other files compressed, so
                // one run covers both kinds of entry.
                e.compress = f.first != L"Setup.INI";
                entries.push_back(e);
            }
            EXPECT_TRUE(tvtest::WriteImageWithStream(tvtest::LauncherImage64(), exe, tvtest::BuildStream(entries)));
        } else {
            EXPECT_TRUE(CopyFileW(tvtest::LauncherImage64().c_str(), exe.c_str(), FALSE));
            for (const auto& f : files) tvtest::WriteFileBytes(dir + L"\\" + f.first, f.second);
        }
    }

    // May be called more than once on the same folder, as the password test does; the log then
    // holds the last run only.
    RunResult Run(const std::wstring& args) {
        RunResult r;
        std::wstring log = dir + L"\\run.log";
        // An old log must go first, or a launcher that fails to start would be judged by the text
        // of the run before.
        DeleteFileW(log.c_str());
        // clone_wait: the outer process waits for the copy and returns its
        // exit code whatever Setup.INI says.
        r.child = tvtest::RunChild(tvtest::Quote(exe) + L" " + args + L" /clone_wait /debuglog\"" + log + L"\"", 60000,
                                   dir);
        // The child has ended or timed out by now. After a time-out the log may stop in the middle
        // of the run.
        r.log = ReadLog(log);
        return r;
    }
};

// startupExtra lands inside [Startup], so it must end with a line break or the [Languages] header
// would be joined to its last line. The text in more follows the [Languages] keys and so opens
// with a section header of its own, such as [Info] or [KEY].
std::string Ini(const std::string& startupExtra, const std::string& more = "") {
    return "[Startup]\r\nPackageName=Sample.msi\r\nProduct=Sample\r\nWaitInstallation=Y\r\n" + startupExtra +
           "[Languages]\r\nSupported=0x0409\r\nDefault=0x0409\r\n" + more;
}

// The parameter is true for files in the launcher's stream and false for loose files beside it.
class MediaKinds : public ::testing::TestWithParam<bool> {};

TEST_P(MediaKinds, SilentRunStopsWhereTheInstallationStarts) {
    bool stream = GetParam();
    // Two folder names, so that the two variants cannot disturb each other when they run at the
    // same time.
    SetupFolder s(stream ? L"run_stream" : L"run_loose", stream,
                  {{L"Setup.INI", Ini("CustomRetCode=Y\r\nCustomRetCodeOnSuccess=0x1234\r\nCustomRetCodeOnFail=77\r\n",
                                      "[Info]\r\nDiskSpace=10\r\n")},
                   {L"0x0409.ini", Lang0409()}});
    RunResult r = s.Run(L"/s");
    ASSERT_TRUE(r.child.started);
    ASSERT_FALSE(r.child.timedOut);
    // The checks pass; the installation action finds no package, and its
    // failure is mapped to CustomRetCodeOnFail.
    EXPECT_EQ(77u, r.child.exitCode) << r.log.c_str();

    // Outer process, then the relaunched copy.
    EXPECT_TRUE(Contains(r.log, L"Relaunching setup from temp")) << r.log.c_str();
    // With a stream, both Setup.INI and the language file must be extracted. With loose files
    // nothing may extract Setup.INI, and the log must name the copy beside the launcher.
    if (stream) {
        EXPECT_TRUE(Contains(r.log, L"Extracting setup.ini...")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Extracting 'Setup.INI' to ")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Extracting '0x0409.ini' to ")) << r.log.c_str();
    } else {
        EXPECT_FALSE(Contains(r.log, L"Extracting 'Setup.INI'")) << r.log.c_str();
        EXPECT_TRUE(Contains(r.log, L"Reading setup.ini from " + s.dir + L"\\Setup.INI")) << r.log.c_str();
    }
    EXPECT_TRUE(Contains(r.log, L"Reading setup.ini from ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Upgrade check: checking product code")) << r.log.c_str();
    // 1033 is the decimal form of the Default=0x0409 that Ini writes; the log gives languages in
    // decimal.
    EXPECT_TRUE(Contains(r.log, L"Default language: 1033")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Creating setup dialog...")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Dumping setup.ini...")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Section: Startup")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"PackageName=Sample.msi")) << r.log.c_str();
    // No number is checked here: the exit code is the mapped 77, and the BadInput tests compare
    // the logged result with its number.
    EXPECT_TRUE(Contains(r.log, L"Setup returning ")) << r.log.c_str();
}

INSTANTIATE_TEST_SUITE_P(Session, MediaKinds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the test names the endings "stream" and "loose" in place of
                             // an index.
                             return std::string(info.param ? "stream" : "loose");
                         });

// One faulty setup. With withIni false no Setup.INI is written and the ini text is not used.
struct BadInputRow {
    const wchar_t* name;
    bool stream;
    bool withIni;
    std::string ini;
    const wchar_t* args;
    DWORD exitCode;
    DWORD result = 0;  // the run's own result when the exit code is mapped
};

// gtest finds this by its signature and prints the row's name instead of the raw bytes of the
// struct. Narrowing character by character is enough for ASCII names.
void PrintTo(const BadInputRow& row, std::ostream* os) {
    std::wstring n = row.name;
    *os << std::string(n.begin(), n.end());
}

class BadInput : public ::testing::TestWithParam<BadInputRow> {};

// Each row must end by itself, with its code and a logged result; a hang shows as a time-out and a
// crash as a different exit code.
TEST_P(BadInput, EndsWithItsCodeAndNoCrash) {
    const BadInputRow& row = GetParam();
    std::vector<std::pair<std::wstring, std::string>> files;
    if (row.withIni) files.push_back({L"Setup.INI", row.ini});
    files.push_back({L"0x0409.ini", Lang0409()});
    SetupFolder s(row.name, row.stream, files);
    RunResult r = s.Run(row.args);
    ASSERT_TRUE(r.child.started);
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_EQ(row.exitCode, r.child.exitCode) << r.log.c_str();
    // Zero means that no mapping applies. For bad_switch_mapped the process ends with 0x99, which
    // is 153, while the log must say "Setup returning 1203"; for bad_switch both numbers are 1203.
    DWORD result = row.result ? row.result : row.exitCode;
    EXPECT_TRUE(Contains(r.log, L"Setup returning " + std::to_wstring(result))) << r.log.c_str();
    // A rejected command line shows (and so logs) the usage message.
    EXPECT_EQ(result == 1203, Contains(r.log, L"Command line parameters:")) << r.log.c_str();
}

// A well-formed file that merely lacks PackageName. It is used with both kinds of media and must
// give the same 1153 as a missing file.
const std::string kNoPackage = "[Startup]\r\nProduct=Sample\r\nWaitInstallation=Y\r\n[Languages]\r\nSupported=0x0409\r\n";
const std::string kGarbage = std::string("\x01\x02\xff\xfe garbage without sections = x\r\n\x00\x07", 40);

// Code 1153 stands for a Setup.INI that is absent or names no package, and 1203 for a refused
// command line: an unknown switch, a word without a switch, or a second operation (/a and then
// /x).
INSTANTIATE_TEST_SUITE_P(
    Session, BadInput,
    ::testing::Values(
        BadInputRow{L"bad_missing_ini", false, false, "", L"/s", 1153},
        BadInputRow{L"bad_garbage_ini", false, true, kGarbage, L"/s", 1153},
        BadInputRow{L"bad_no_package_loose", false, true, kNoPackage, L"/s", 1153},
        BadInputRow{L"bad_no_package_stream", true, true, kNoPackage, L"/s", 1153},
        BadInputRow{L"bad_switch", true, true, Ini(""), L"/s /o", 1203},
        BadInputRow{L"bad_stray_word", true, true, Ini(""), L"/s word", 1203},
        BadInputRow{L"bad_second_operation", true, true, Ini(""), L"/s /a /x", 1203},
        // A rejected switch is mapped like any other failure.
        BadInputRow{L"bad_switch_mapped", true, true, Ini("CustomRetCode=Y\r\nCustomRetCodeOnFail=0x99\r\n"),
                    L"/s /y", 0x99, 1203}),
    [](const ::testing::TestParamInfo<BadInputRow>& info) {
        // gtest accepts only letters, digits and underscores in these names and needs them to be
        // unique, so a new row's name must keep to that.
        std::wstring n = info.param.name;
        return std::string(n.begin(), n.end());
    });

// Without a WaitInstallation line; the /clone_wait that Run adds still makes the outer process
// wait.
std::string TwoLanguages(const std::string& startupExtra = "") {
    return "[Startup]\r\nPackageName=Sample.msi\r\n" + startupExtra +
           "[Languages]\r\nSupported=0x0409,0x0407\r\nDefault=0x0409\r\n";
}

TEST(SessionLanguages, EverySupportedLanguageFileAndTheTransformComeFromTheStream) {
    SetupFolder s(L"run_languages", true,
                  {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()},
                   {L"1031.MST", "transform"}});
    // The switch and the .ini names use the hexadecimal form, while the log and the transform's
    // name use the decimal one: 0x0407 is 1031.
    RunResult r = s.Run(L"/s /l0x0407");
    ASSERT_FALSE(r.child.timedOut);
    // The installation action then finds no package.
    EXPECT_TRUE(Contains(r.log, L"Sample.msi not found")) << r.log.c_str();
    // Both supported language files are extracted, not just that of the chosen language;
    // AMissingLanguageFileFailsTheExtraction relies on the same rule.
    EXPECT_TRUE(Contains(r.log, L"Extracting '0x0409.ini' to ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extracting '0x0407.ini' to ")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Default language: 1031")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Language transforms in stream")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extracting '1031.MST' to ")) << r.log.c_str();
}

TEST(SessionLanguages, LooseMediaTakesTheTransformBesideTheLauncher) {
    SetupFolder s(L"run_languages_loose", false,
                  {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()}});
    // The decimal form of the switch must lead to the same language as /l0x0407.
    RunResult r = s.Run(L"/s /l1031");
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_TRUE(Contains(r.log, L"Default language: 1031")) << r.log.c_str();
    // No 1031.MST exists in this folder. The line tells where the launcher looks, and that choice
    // is what is tested.
    EXPECT_TRUE(Contains(r.log, L"Using language transforms from setup.exe location")) << r.log.c_str();
    EXPECT_FALSE(Contains(r.log, L"Extracting")) << r.log.c_str();
}

// The run does not ask for 0x0407, but the language is listed under Supported and its file is not
// in the stream. That alone ends the run with 1152.
TEST(SessionLanguages, AMissingLanguageFileFailsTheExtraction) {
    SetupFolder s(L"run_languages_missing", true, {{L"Setup.INI", TwoLanguages()}, {L"0x0409.ini", Lang0409()}});
    RunResult r = s.Run(L"/s");
    ASSERT_FALSE(r.child.timedOut);
    EXPECT_EQ(1152u, r.child.exitCode) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Extraction of '0x0407.ini' failed")) << r.log.c_str();
}

TEST(SessionPassword, SilentRunNeedsTheRightPassword) {
    const wchar_t* password = L"Tr1cky pass";
    // The space makes the switch need quotes, and the odd spelling lets a search of the log for
    // "Tr1cky" find nothing but a leak.
    wchar_t digest[16];
    // Setup.INI holds the digest as an unsigned decimal number. A 32-bit value has at most 10
    // digits, so 16 characters are enough.
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(password)));
    std::string ini = Ini("", std::string("[KEY]\r\nPASSWORD=") + std::string(digest, digest + wcslen(digest)) + "\r\n");
    SetupFolder s(L"run_password", true, {{L"Setup.INI", ini}, {L"0x0409.ini", Lang0409()}});

    // One folder serves the three runs, so the outcomes can differ only through the switches.
    RunResult none = s.Run(L"/s");
    EXPECT_EQ(1209u, none.child.exitCode) << none.log.c_str();
    // The stored digest is not logged either.
    EXPECT_FALSE(Contains(none.log, digest)) << none.log.c_str();

    EXPECT_TRUE(Contains(none.log, L"The setup password is missing or wrong")) << none.log.c_str();

    // The value follows the letter p directly: this is the password "wrong", not an unknown
    // switch.
    RunResult wrong = s.Run(L"/s /pwrong");
    EXPECT_EQ(1209u, wrong.child.exitCode) << wrong.log.c_str();
    EXPECT_TRUE(Contains(wrong.log, L"The setup password is missing or wrong")) << wrong.log.c_str();

    // The quotes enclose the whole switch, so the command line delivers /pTr1cky pass as one
    // argument.
    RunResult right = s.Run(L"/s \"/pTr1cky pass\"");
    EXPECT_NE(1209u, right.child.exitCode) << right.log.c_str();
    // The installation action then finds no package.
    EXPECT_TRUE(Contains(right.log, L"Sample.msi not found")) << right.log.c_str();
    EXPECT_TRUE(Contains(right.log, L"Creating setup dialog...")) << right.log.c_str();
    EXPECT_FALSE(Contains(right.log, L"Tr1cky")) << right.log.c_str();
    // This run gets furthest. As MediaKinds shows, a run that goes this far can dump Setup.INI to
    // the log, and the digest under [KEY] must not come along.
    EXPECT_FALSE(Contains(right.log, digest)) << right.log.c_str();
}

// --- interactive runs: the dialogs of the relaunched copy --------------------

// The launcher's dialog windows on the test display, answered by the test
// the way a user would.
struct LauncherDialogs {
    // What the test saw while answering. AnswerOne and onPassword write it on the test's own
    // thread, and the test reads it after Run.
    struct Seen {
        std::vector<std::wstring> languages;
        // The two OK flags start with the opposite of what the test expects, so a password dialog
        // that never came up fails the checks.
        bool language = false, password = false, okBeforeMatch = true, okAfterMatch = false;
        std::wstring error;
    } seen;
    // Called once, for the first password dialog. It must be set before Run whenever such a dialog
    // can appear, because calling an empty std::function throws.
    std::function<void(HWND)> onPassword;
    // The dialog found by the last look but not answered yet.
    HWND m_pending = nullptr;

    // The launcher's file name, which its relaunched copy keeps: tests that
    // run at the same time each use a name of their own.
    std::wstring exeName;

    // Goes from the window to its process and from there to the file name of its program, so
    // windows of other programs are ignored. A window that has just gone leaves no process to open
    // and counts as foreign.
    bool OfTheLauncher(HWND window) const {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return false;
        wchar_t path[MAX_PATH] = {};
        DWORD n = MAX_PATH;
        bool ok = QueryFullProcessImageNameW(process, 0, path, &n) != 0;
        CloseHandle(process);
        // Only the part after the last backslash is compared, and without regard to case: the
        // relaunched copy runs from another folder but under the same name.
        const wchar_t* slash = wcsrchr(path, L'\\');
        return ok && _wcsicmp(slash ? slash + 1 : path, exeName.c_str()) == 0;
    }

    // Answers one dialog; false when none of the launcher's is up.
    bool AnswerOne() {
        // The callback of EnumWindows is a plain function without captures, so this struct takes
        // the object in and brings the window back.
        struct Found {
            const LauncherDialogs* self;
            HWND window = nullptr;
        } found{this};
        EnumWindows(
            [](HWND w, LPARAM param) -> BOOL {
                Found* f = reinterpret_cast<Found*>(param);
                wchar_t cls[16] = {};
                GetClassNameW(w, cls, 16);
                // "#32770" is the system's window class for dialogs. Disabled windows are passed
                // over as well, since a dialog is disabled while another one is open on top of it.
                if (wcscmp(cls, L"#32770") || !IsWindowVisible(w) || !IsWindowEnabled(w) || !f->self->OfTheLauncher(w))
                    return TRUE;
                f->window = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        HWND d = found.window;
        if (!d) return false;
        // A dialog is answered on the look after the one that found it, once it has painted.
        if (d != m_pending) {
            // Only remembered this time. The next call, at least 150 ms later in Run, finds the
            // same window again and answers it.
            m_pending = d;
            return true;
        }
        // The kind of dialog is told by the control IDs it contains.
        if (HWND list = GetDlgItem(d, 306)) {  // the language list
            // The dialog may still be up for a moment after the click; without this check its
            // languages would be recorded twice.
            if (seen.language) return true;
            seen.language = true;
            LRESULT n = SendMessageW(list, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < n; ++i) {
                wchar_t text[128] = {};
                SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                seen.languages.push_back(text);
                // Selects the entry by its language ID and not by its text. The loop goes on
                // afterwards so that the remaining names are recorded too.
                if (SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == 0x0407)
                    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            }
            // The picture is taken before the click, while the dialog is still there.
            tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"launcher_language_dialog"), d);
            SendDlgItemMessageW(d, IDOK, BM_CLICK, 0, 0);
        } else if (GetDlgItem(d, 1000) && GetDlgItem(d, 20002)) {  // the password edit box and its label
            if (seen.password) return true;
            seen.password = true;
            onPassword(d);
        } else if (HWND text = GetDlgItem(d, 1028)) {  // the error message
            wchar_t buf[1024] = {};
            GetWindowTextW(text, buf, 1024);
            // There is no guard for repeats here, so a later error message replaces an earlier
            // one.
            seen.error = buf;
            tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"launcher_error_dialog"), d);
            SendDlgItemMessageW(d, IDOK, BM_CLICK, 0, 0);
        }
        // A dialog of an unknown kind is left unanswered and still reported as found; the run then
        // ends by time-out.
        return true;
    }

    // Runs the launcher on a thread of its own and answers its dialogs until it ends.
    RunResult Run(SetupFolder& folder, const std::wstring& args) {
        RunResult result;
        // The runner sets the flag after it has stored the result; the loop below waits for that.
        std::atomic<bool> ended(false);
        std::thread runner([&] {
            result = folder.Run(args);
            ended = true;
        });
        // The run itself ends on RunChild's time-out at the latest.
        while (!ended) {
            AnswerOne();
            // Gives the launcher time to work, and a newly found dialog time to paint, between two
            // looks.
            Sleep(150);
        }
        // The result is read only after the join, when the runner can no longer write to it.
        runner.join();
        if (result.child.timedOut) EndLeftCopies();
        return result;
    }

    // After a time-out the relaunched copy may still be up with a dialog: it goes.
    void EndLeftCopies() const {
        // Looks at top-level windows of any class, not just dialogs, and returns TRUE throughout
        // so that each copy still running is found.
        EnumWindows(
            [](HWND w, LPARAM param) -> BOOL {
                if (!reinterpret_cast<const LauncherDialogs*>(param)->OfTheLauncher(w)) return TRUE;
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
                if (process) {
                    TerminateProcess(process, 1);
                    CloseHandle(process);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(this));
    }
};

// With two supported languages, EnableLangDlg=Y and no silent switch, the run has reason to ask
// for the language. No custom exit codes are set, so the process ends with the run's own result.
std::string InteractiveIni(const wchar_t* password) {
    wchar_t digest[16];
    swprintf(digest, 16, L"%u", static_cast<unsigned>(PasswordDigest(password)));
    return "[Startup]\r\nPackageName=Sample.msi\r\nProduct=Sample\r\nWaitInstallation=Y\r\nEnableLangDlg=Y\r\n"
           "SplashTime=0\r\n[Languages]\r\nSupported=0x0409,0x0407\r\nDefault=0x0409\r\n[KEY]\r\nPASSWORD=" +
           std::string(digest, digest + wcslen(digest)) + "\r\n";
}

// Language, then password (a click on OK before the text matches passes
// nothing), then the run goes on in the chosen language until the missing
// package stops it with the error dialog.
TEST(SessionInteractive, TheDialogsOfARunInTurn) {
    SetupFolder s(L"run_interactive", true,
                  {{L"Setup.INI", InteractiveIni(L"Tr1cky pass")}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()}},
                  L"setup_dialogs.exe");
    LauncherDialogs dialogs;
    dialogs.exeName = L"setup_dialogs.exe";
    // The capture by reference is sound because dialogs lives on in the test until Run has
    // returned.
    dialogs.onPassword = [&dialogs](HWND d) {
        HWND ok = GetDlgItem(d, IDOK);
        dialogs.seen.okBeforeMatch = IsWindowEnabled(ok) != FALSE;
        // The command goes straight to the dialog and so gets past the disabled button. The dialog
        // itself must refuse it.
        SendMessageW(d, WM_COMMAND, IDOK, 0);  // not a match yet: nothing happens
        SendMessageW(GetDlgItem(d, 1000), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"Tr1cky pass"));
        // SendMessage returns once the edit box has taken the text, so this reads the button's
        // state after the change.
        dialogs.seen.okAfterMatch = IsWindowEnabled(ok) != FALSE;
        tvtest::SaveScreenshotPng(tvtest::ScreenshotPath(L"launcher_password_dialog"), d);
        SendMessageW(ok, BM_CLICK, 0, 0);
    };
    // No switches at all: neither silent nor with a language, so both questions must be asked.
    RunResult r = dialogs.Run(s, L"");
    ASSERT_TRUE(r.child.started);
    ASSERT_FALSE(r.child.timedOut) << r.log.c_str();
    EXPECT_TRUE(dialogs.seen.language);
    EXPECT_EQ(2u, dialogs.seen.languages.size());
    EXPECT_TRUE(dialogs.seen.password);
    EXPECT_FALSE(dialogs.seen.okBeforeMatch);
    EXPECT_TRUE(dialogs.seen.okAfterMatch);
    // 1031 was picked in the dialog. Default=0x0409 would have given 1033.
    EXPECT_TRUE(Contains(r.log, L"Default language: 1031")) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"Creating setup dialog...")) << r.log.c_str();
    // A find position of 0 means that the message begins with the error number, the same 1155 the
    // process ends with.
    EXPECT_EQ(0u, dialogs.seen.error.find(L"1155: ")) << dialogs.seen.error.c_str();
    EXPECT_TRUE(Contains(dialogs.seen.error, L"Sample.msi")) << dialogs.seen.error.c_str();
    EXPECT_EQ(1155u, r.child.exitCode) << r.log.c_str();
    EXPECT_FALSE(Contains(r.log, L"Tr1cky")) << r.log.c_str();
}

TEST(SessionInteractive, CancellingThePasswordEndsTheRunWithMinusOne) {
    SetupFolder s(L"run_interactive_cancel", true,
                  {{L"Setup.INI", InteractiveIni(L"secret")}, {L"0x0409.ini", Lang0409()}, {L"0x0407.ini", Lang0409()}},
                  L"setup_cancel.exe");
    LauncherDialogs dialogs;
    dialogs.exeName = L"setup_cancel.exe";
    // Cancel is clicked without entering a text, so the content of the password plays no part.
    dialogs.onPassword = [](HWND d) { SendDlgItemMessageW(d, IDCANCEL, BM_CLICK, 0, 0); };
    RunResult r = dialogs.Run(s, L"/l1033");  // a language from the switch: no language dialog
    ASSERT_FALSE(r.child.timedOut) << r.log.c_str();
    EXPECT_FALSE(dialogs.seen.language);
    EXPECT_TRUE(dialogs.seen.password);
    // The result -1 seen as an unsigned 32-bit exit code.
    EXPECT_EQ(0xFFFFFFFFu, r.child.exitCode) << r.log.c_str();
    EXPECT_TRUE(Contains(r.log, L"The password dialog was cancelled")) << r.log.c_str();
    EXPECT_FALSE(Contains(r.log, L"Creating setup dialog...")) << r.log.c_str();
}

} // namespace
