// The "/g" command: what the installation action writes, what the launcher's
// entry reads back, and the answer a second launcher process gives for real
// signed files in folders whose names have blanks.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>
#include "download/SignatureCommand.h"
#include "foundation/ErrorReporting.h"
#include "launcher/Session.h"
#include "launcher/Setup.h"
#include "launcher/SetupSettings.h"
#include "msiaction/MsiAction.h"
#include "support/SigningFixtures.h"
#include "support/TestProcess.h"

using tvtest::SigningFixture;

namespace {

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A folder with blanks in its name holding a launcher and copies of the
// signing fixtures, so no path of the command needs quotes to work.
struct SignedMedia {
    std::wstring dir, launcher;
    SignedMedia() {
        EXPECT_TRUE(tvtest::TrustTestRoot());
        dir = tvtest::MakeScratchDir(L"signature check " + std::to_wstring(GetCurrentProcessId()));
        launcher = dir + L"\\set up.exe";
        CopyFileW((tvtest::BinDir() + L"setup.exe").c_str(), launcher.c_str(), FALSE);
    }
    ~SignedMedia() { tvtest::RemoveTree(dir); }
    // The fixture copied under a name with a blank.
    std::wstring Copy(const std::wstring& name) {
        std::wstring to = dir + L"\\copy of " + name;
        CopyFileW(SigningFixture(name).c_str(), to.c_str(), FALSE);
        return to;
    }
};

} // namespace

// What the child will see: its program, and a tail that reads back to the
// same two paths and flag.
TEST(SignatureCommand, WrittenCommandReadsBack) {
    struct Row {
        const wchar_t* file;
        const wchar_t* cert;
        bool noFallback;
    } rows[] = {
        {L"C:\\temp\\{A} folder\\setup file.msi", L"C:\\temp\\{A} folder\\pub lisher.ser", false},
        {L"C:\\temp\\{A} folder\\setup file.msi", L"C:\\temp\\{A} folder\\pub lisher.ser", true},
        {L"C:\\t\\x.exe", L"C:\\certs\\a-s", true},  // ends like the flag, but the flag follows it
        {L"\\\\server\\share\\x.exe", L"\\\\server\\share\\c.ser", false},
    };
    const zString program(L"C:\\Program Files\\My Setup\\setup.exe");
    for (const auto& row : rows) {
        zString command;
        ASSERT_TRUE(BuildSignatureCommand(program, zString(row.file), zString(row.cert), row.noFallback, command))
            << Narrow(row.file);
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(command.c_str(), &argc);
        ASSERT_TRUE(argv && argc > 1);
        EXPECT_EQ(W(program), std::wstring(argv[0]));
        LocalFree(argv);
        // The tail the run time hands to the entry: the text after the quoted program and its blank.
        std::wstring tail = W(command).substr(program.length() + 3);
        zString file, cert;
        bool noFallback = !row.noFallback;
        ASSERT_TRUE(ParseSignatureCommand(tail.c_str(), file, cert, noFallback)) << Narrow(tail);
        EXPECT_EQ(std::wstring(row.file), W(file));
        EXPECT_EQ(std::wstring(row.cert) + (row.noFallback ? L" " : L""), W(cert));
        EXPECT_EQ(row.noFallback, noFallback);
    }
}

// Paths the reader would split or cut elsewhere are not written at all.
TEST(SignatureCommand, PathsTheReaderCannotTakeAreRefused) {
    const std::wstring longPath = L"C:\\" + std::wstring(256, L'x');
    struct Row {
        const char* what;
        const wchar_t* program;
        std::wstring file, cert;
        bool noFallback;
    } rows[] = {
        {"a slash in the file path", L"C:\\s.exe", L"C:\\a/b.exe", L"C:\\c.ser", false},
        {"certificate ending like the flag", L"C:\\s.exe", L"C:\\a.exe", L"C:\\certs-s", false},
        {"certificate ending like the flag, upper case", L"C:\\s.exe", L"C:\\a.exe", L"C:\\certs/S", false},
        {"file path of 260 characters", L"C:\\s.exe", longPath + L"\\", L"C:\\c.ser", false},
        {"certificate path of 259 and the flag's blank", L"C:\\s.exe", L"C:\\a.exe", longPath, true},
        {"empty file", L"C:\\s.exe", L"", L"C:\\c.ser", false},
        {"empty certificate", L"C:\\s.exe", L"C:\\a.exe", L"", true},
        {"no program", L"", L"C:\\a.exe", L"C:\\c.ser", false},
        {"a quote in the program", L"C:\\s\".exe", L"C:\\a.exe", L"C:\\c.ser", false},
    };
    for (const auto& row : rows) {
        zString command(L"left over");
        EXPECT_FALSE(BuildSignatureCommand(zString(row.program), zString(row.file.c_str()),
                                           zString(row.cert.c_str()), row.noFallback, command))
            << row.what;
        EXPECT_TRUE(command.empty()) << row.what;
    }
    zString command;
    EXPECT_TRUE(BuildSignatureCommand(zString(L"C:\\s.exe"), zString(L"C:\\a.exe"),
                                      zString(longPath.c_str()), false, command));  // 259 characters
}

// The launcher run with the written command exits with the check's answer.
TEST(SignatureCommand, SecondLauncherRunAnswersTheCheck) {
    SignedMedia media;
    struct Row {
        const wchar_t* file;
        const wchar_t* cert;
        bool noFallback;
        DWORD code;
    } rows[] = {
        {L"tiny-pubA.exe", L"pubA.ser", true, 0},
        {L"tiny-pubA.msi", L"pubA.ser", false, 0},
        {L"tiny-pubB.exe", L"pubA.ser", true, 1621},
        {L"tiny-pubB.msi", L"pubA.ser", false, 1621},  // no fallback for another publisher
        {L"tiny-twinA.exe", L"pubA.ser", false, 1621},
        {L"tiny.exe", L"pubA.ser", false, 1621},
        {L"tiny-pubA-tampered.exe", L"pubA.ser", true, 1621},
        {L"tiny-self.exe", L"self.ser", true, 1621},
        {L"tiny-self.exe", L"self.ser", false, 0},  // the older check decides; Wine's says yes
        {L"tiny-pubA.exe", L"missing.ser", true, 1621},
    };
    for (const auto& row : rows) {
        std::wstring file = media.Copy(row.file);
        std::wstring cert = std::wstring(row.cert) == L"missing.ser" ? media.dir + L"\\missing.ser" : media.Copy(row.cert);
        zString command;
        ASSERT_TRUE(BuildSignatureCommand(zString(media.launcher.c_str()), zString(file.c_str()),
                                          zString(cert.c_str()), row.noFallback, command));
        auto r = tvtest::RunChild(W(command), 60000);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.code, r.exitCode) << Narrow(W(command));
    }
}

namespace {

std::vector<std::wstring> g_Shown;
int RecordDialog(const wchar_t* text, bool, HWND) {
    g_Shown.push_back(text ? text : L"");
    return 1;
}

// A run's settings (silent or not) and a session for the installation action.
class VerifyRun {
public:
    explicit VerifyRun(bool silent) : settings_(GetModuleHandleW(nullptr)) {
        savedSettings_ = g_Settings;
        savedResult_ = g_ResultCode;
        savedRunner_ = SetErrorDialogRunner(&RecordDialog);
        settings_.SetSilent(silent);
        g_Settings = &settings_;
        session_ = new Session(GetModuleHandleW(nullptr), &settings_);
        g_ResultCode = 0;
        g_Shown.clear();
    }
    ~VerifyRun() {
        delete session_;
        SetSignatureCheckProgram(nullptr);
        SetErrorDialogRunner(savedRunner_);
        g_Settings = savedSettings_;
        g_ResultCode = savedResult_;
    }
    Session* session() { return session_; }

private:
    SetupSettings settings_;
    SetupSettings* savedSettings_;
    DWORD savedResult_;
    ErrorDialogRunner savedRunner_;
    Session* session_;
};

} // namespace

// The installation action's check, here and in a second launcher run: what
// it answers, the result code it leaves and what it shows.
TEST(SignatureCommand, InstallationActionVerifiesFiles) {
    SignedMedia media;
    const std::wstring setupExe = media.launcher;
    const std::wstring tinyExe = SigningFixture(L"tiny.exe");  // exits with 7
    struct Row {
        const char* what;
        bool silent;
        bool asChild;
        const std::wstring* program;  // the "/g" program; null: none that exists
        const wchar_t* file;
        BOOL ok;
        DWORD result;  // g_ResultCode afterwards
        bool shown;
    } rows[] = {
        {"here, trusted", true, false, nullptr, L"tiny-pubA.exe", TRUE, 0, false},
        {"here, other publisher, silent", true, false, nullptr, L"tiny-pubB.exe", FALSE, 1621, false},
        {"here, other publisher, interactive", false, false, nullptr, L"tiny-pubB.exe", FALSE, 1621, true},
        {"child, trusted", true, true, &setupExe, L"tiny-pubA.msi", TRUE, 0, false},
        {"child, other publisher, silent", true, true, &setupExe, L"tiny-pubB.msi", FALSE, 1621, false},
        {"child, other publisher, interactive", false, true, &setupExe, L"tiny-pubB.msi", FALSE, 1621, true},
        {"child that cannot start", true, true, nullptr, L"tiny-pubA.exe", FALSE, 1621, false},
        {"child that cannot start, interactive", false, true, nullptr, L"tiny-pubA.exe", FALSE, 1621, true},
        // Its exit code comes back as it is.
        {"child answering 7, interactive", false, true, &tinyExe, L"tiny-pubA.exe", FALSE, 7, true},
        {"child answering 7, silent", true, true, &tinyExe, L"tiny-pubA.exe", FALSE, 1621, false},
    };
    const std::wstring cert = media.Copy(L"pubA.ser");
    for (const auto& row : rows) {
        VerifyRun run(row.silent);
        if (row.asChild)
            SetSignatureCheckProgram(row.program ? row.program->c_str() : (media.dir + L"\\no such.exe").c_str());
        MsiAction action(1105, run.session());
        std::wstring file = media.Copy(row.file);
        EXPECT_EQ(row.ok, action.VerifyFile(file.c_str(), cert.c_str(), row.asChild ? TRUE : FALSE)) << row.what;
        EXPECT_EQ(row.result, g_ResultCode) << row.what;
        ASSERT_EQ(row.shown ? 1u : 0u, g_Shown.size()) << row.what;
        if (row.shown) {
            // Message 1621 names the file; a code without a text shows alone.
            std::wstring name = L"copy of " + std::wstring(row.file);
            if (row.result == 1621) {
                EXPECT_NE(std::wstring::npos, g_Shown[0].find(name)) << row.what;
            }
            EXPECT_EQ(0u, g_Shown[0].find(std::to_wstring(row.result) + L": ")) << row.what;
        }
    }
}
