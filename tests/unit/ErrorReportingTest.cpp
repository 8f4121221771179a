/*
 * Checks how an error number becomes the text of a dialog, by putting a recorder in the dialog's
 * place and reading back what it was given. Each test gets its own folder with a Setup.INI and a
 * language file of awkward strings, and a SetupSettings pointed at them and published through
 * g_Settings. The reporting calls then leave their text, restart flag and owner window in g_shown.
 * The recorder, its answer and the settings pointer are process-wide, so SetUp sets them anew and
 * TearDown takes the recorder and the settings out again.
 */
#include <gtest/gtest.h>
#include "foundation/ErrorReporting.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "resource.h"
#include "ui/TvSetupDlg.h"
#include "support/TestProcess.h"

#include <string>
#include <vector>

namespace {

// One dialog call as the recorder got it. The text is copied, so it can be read after the
// reporting call has returned.
struct Shown {
    std::wstring text;
    bool restart;
    HWND owner;
};
std::vector<Shown> g_shown;
// What the recorder answers; a test sets it to 0 to see whether the answer reaches the caller.
int g_answer = 1;

// Replaces the dialog, so no window opens and no test waits for a click. A null text is kept as
// "(null)", because a std::wstring cannot be built from a null pointer.
int RecordingDialog(const wchar_t* text, bool restart, HWND owner) {
    g_shown.push_back({text ? text : L"(null)", restart, owner});
    return g_answer;
}

// A language string file as a hostile or careless translator might write it.
const char kLanguageFile[] =
    "[0x0409]\r\n"
    "1201=Setup needs %lu KB free disk space in %s. Please free up some space and try again\r\n"
    "1156=Internal error in Windows Installer\r\n"
    "1152=Error extracting %s to the temporary location\r\n"
    "9001=%s %s %s %s %s %s %s %s\r\n"
    "9002=count%n written\r\n"
    "9003=%d is a number, %s a text\r\n"
    "9004=%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s\r\n"
    "9005=%x %X %o %u %i %c %p %f %e %g %I64d %lld %*d %.*s %hs %S\r\n"
    "9006=100%% sure about %s\r\n";

class ErrorReportingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test: the tests run in parallel processes.
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Test names are C++ identifiers, so widening them character by character is enough.
        dir_ = tvtest::MakeScratchDir(L"ErrorReporting-" + std::wstring(name, name + strlen(name)));
        tvtest::WriteFileBytes(dir_ + L"\\Setup.INI", "[Startup]\r\n");
        tvtest::WriteFileBytes(dir_ + L"\\0x0409.ini", kLanguageFile);
        settings_ = new SetupSettings(GetModuleHandleW(nullptr));
        settings_->SetIniPath(zString((dir_ + L"\\Setup.INI").c_str()));
        // The number matches both the file name 0x0409.ini and the section [0x0409] inside it;
        // with another language the strings above would not be found.
        settings_->SetLanguage(0x0409);
        g_Settings = settings_;
        g_shown.clear();
        g_answer = 1;
        // The former runner is kept, for TearDown to put back.
        previous_ = SetErrorDialogRunner(RecordingDialog);
    }
    void TearDown() override {
        SetErrorDialogRunner(previous_);
        // Cleared before the delete, so the global pointer does not outlive the object.
        g_Settings = nullptr;
        delete settings_;
    }
    // Text of the latest dialog. The fallback keeps back() off an empty vector and makes a failed
    // comparison readable.
    std::wstring Last() { return g_shown.empty() ? L"(nothing shown)" : g_shown.back().text; }

    std::wstring dir_;
    SetupSettings* settings_ = nullptr;
    ErrorDialogRunner previous_ = nullptr;
};

} // namespace

TEST_F(ErrorReportingTest, ReportErrorFillsTheMessage) {
    g_ResultCode = 1201;
    EXPECT_EQ(1, ReportError(1201, 8000, L"C:\\"));
    EXPECT_EQ(L"1201: Setup needs 8000 KB free disk space in C:\\. Please free up some space and try again", Last());
    EXPECT_FALSE(g_shown.back().restart);
    EXPECT_EQ(nullptr, g_shown.back().owner);
    EXPECT_EQ(1201u, g_ResultCode); // never stored here

    // A zString passed as an argument fills %s just as a wide literal does.
    zString name(L"Setup.INI");
    ReportError(1152, name);
    EXPECT_EQ(L"1152: Error extracting Setup.INI to the temporary location", Last());
    ReportError(1157); // no text
    EXPECT_EQ(L"1157: ", Last());
    // "%%" comes out as one percent sign and uses up no argument, so the text still lands in the
    // %s after it.
    ReportError(9006, L"it");
    EXPECT_EQ(L"9006: 100% sure about it", Last());
    // The id's own "%" never reaches the second fill.
    ReportError(-1);
    EXPECT_EQ(L"-1: ", Last());
    // The dialog's answer is handed through as the return value: 1 above, 0 here.
    g_answer = 0;
    EXPECT_EQ(0, ReportError(1157));
}

TEST_F(ErrorReportingTest, HostileTextsAreWrittenOutLiterally) {
    // Eight %s and one argument: the first is filled, the other seven stay as written.
    ReportError(9001, L"one");
    std::wstring surplus = Last();
    ReportError(9002);
    std::wstring n = Last();
    ReportError(9003, L"text", 5);
    std::wstring mismatch = Last();
    // The seven numbers go to %x %X %o %u %i %c %p in turn. The sixth becomes the character \x06,
    // and the seventh falls to %p, which stays as written.
    ReportError(9005, 1, 2, 3, 4, 5, 6, 7);
    std::wstring odd = Last();
    EXPECT_EQ(L"9001: one %s %s %s %s %s %s %s", surplus);
    EXPECT_EQ(L"9002: count%n written", n);
    // A text where a number belongs and a number where a text belongs: both
    // placeholders stay as they are (each still uses up its argument).
    EXPECT_EQ(L"9003: %d is a number, %s a text", mismatch);
    // Pointers, floating point, 64-bit, "*" fields and narrow texts are never filled.
    EXPECT_EQ(L"9005: 1 2 3 4 5 \x06 %p %f %e %g %I64d %lld %*d %.*s %hs %S", odd);
    // Forty placeholders and one argument: cut at the limit, nothing read past the argument.
    ReportError(9004, L"x");
    EXPECT_LE(Last().size(), REPORT_ERROR_CHARS);
    EXPECT_EQ(0u, Last().find(L"9004: x%s%s"));
}

TEST_F(ErrorReportingTest, LongTextsAreCut) {
    // Longer than the limit on its own. The cut text measures exactly REPORT_ERROR_CHARS including
    // the "1152: " in front, so the limit holds for the whole line and not just for the argument.
    std::wstring longPath(2000, L'p');
    ReportError(1152, longPath.c_str());
    EXPECT_EQ(REPORT_ERROR_CHARS, Last().size());
    EXPECT_EQ(0u, Last().find(L"1152: Error extracting ppp"));
}

// These forms take no arguments, so placeholders such as %lu and %s come through untouched.
// ReportErrorById puts the number in front; the others show the bare text.
TEST_F(ErrorReportingTest, TheOtherForms) {
    ReportErrorById(1201);
    EXPECT_EQ(L"1201: Setup needs %lu KB free disk space in %s. Please free up some space and try again", Last());
    // The language file has no 1157. This form then shows the text of 1156 behind the number asked
    // for, where ReportError shows "1157: " and nothing more.
    ReportErrorById(1157);
    EXPECT_EQ(L"1157: Internal error in Windows Installer", Last());
    ShowError(1152);
    EXPECT_EQ(L"Error extracting %s to the temporary location", Last());
    EXPECT_FALSE(g_shown.back().restart);
    ShowErrorWithRestart(1156);
    EXPECT_EQ(L"Internal error in Windows Installer", Last());
    EXPECT_TRUE(g_shown.back().restart);
    ShowErrorText(L"plain %s %n text");
    EXPECT_EQ(L"plain %s %n text", Last());
    ShowErrorOverSplash(L"over");
    EXPECT_EQ(L"over", Last());
    EXPECT_FALSE(g_shown.back().restart);
}

TEST_F(ErrorReportingTest, SystemErrorMessages) {
    EXPECT_EQ(1, ShowSystemErrorMessage(L"Unable to save file: x\r\n", ERROR_ACCESS_DENIED));
    wchar_t* system = nullptr;
    // The expected text is fetched from the system itself, so the comparison does not depend on
    // the system's language. The buffer is allocated by the call and has to go back through
    // LocalFree.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
    ASSERT_NE(nullptr, system);
    // The two texts are joined by one space, even after a message that ends in a line break.
    EXPECT_EQ(std::wstring(L"Unable to save file: x\r\n ") + system, Last());
    LocalFree(system);
    // A message with inserts of its own is taken as it stands.
    size_t before = g_shown.size();
    EXPECT_EQ(1, ShowSystemErrorMessage(L"", ERROR_WRONG_DISK));
    ASSERT_EQ(before + 1, g_shown.size());
    // No system text: the code still shows.
    EXPECT_EQ(1, ShowSystemErrorMessage(L"Failed.", 0x80042001u));
    EXPECT_NE(std::wstring::npos, Last().find(L"0x80042001")) << Last();
    EXPECT_EQ(0u, Last().find(L"Failed. "));
}

TEST_F(ErrorReportingTest, SilentRunsShowNothingWithTheBuiltInDialog) {
    // Null brings the built-in dialog back. In a silent run each call has to return by itself with
    // a non-zero answer, and g_ResultCode keeps its value.
    SetErrorDialogRunner(nullptr);
    settings_->SetSilent(true);
    g_ResultCode = 1152;
    EXPECT_NE(0, ReportError(1152, L"x"));
    EXPECT_NE(0, ShowErrorWithRestart(1156));
    EXPECT_EQ(1, ShowSystemErrorMessage(L"x", 5));
    EXPECT_EQ(1152u, g_ResultCode);
    EXPECT_TRUE(g_shown.empty());
}

TEST_F(ErrorReportingTest, ProgressWindowClosedOrKeptAsOwner) {
    TvSetupDlg::Create(GetModuleHandleW(nullptr), nullptr, IDD_PROGRESS_SMALL, false);
    // A copy of the handle, because g_ProgressDialog is null once the window is closed and
    // IsWindow below still needs the old value.
    HWND window = g_ProgressDialog;
    ASSERT_TRUE(IsWindow(window));
    ShowErrorOverSplash(L"over the splash");
    ASSERT_FALSE(g_shown.empty());
    EXPECT_EQ(window, g_shown.back().owner);
    EXPECT_TRUE(IsWindow(window));
    ShowSystemErrorMessage(L"system", ERROR_ACCESS_DENIED);
    EXPECT_EQ(window, g_shown.back().owner);
    EXPECT_TRUE(IsWindow(window));
    // Unlike the two calls before it, ReportError closes the progress window first, so its dialog
    // has no owner.
    ReportError(1152, L"x");
    EXPECT_EQ(nullptr, g_shown.back().owner);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(nullptr, g_ProgressDialog);
}
