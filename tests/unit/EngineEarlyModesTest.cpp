// The two early modes that hand the run to the script engine library, end
// to end with the stand-in engine: "reboot" (resume after a restart) and
// "removeasmajorupgrade" (remove an older product), and the libraries they
// refuse to load.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "support/InstallFixtures.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

using namespace tvtest;

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HasLine(const std::vector<std::wstring>& lines, const std::wstring& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::wstring::npos) return true;
    return false;
}

std::wstring TempRoot() {
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return t;
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// A launcher in a folder of its own: the plain setup.exe, or one whose
// stream carries the given library as "TVSetup.dll".
struct Launcher {
    std::wstring dir, exe, log, record;
    Launcher(const std::wstring& name, const std::wstring& streamLibrary) {
        dir = MakeScratchDir(L"engine_mode_" + name);
        exe = dir + L"\\setup.exe";
        log = dir + L"\\run.log";
        record = dir + L"\\record.txt";
        if (streamLibrary.empty()) {
            EXPECT_TRUE(CopyFileW((BinDir() + L"setup.exe").c_str(), exe.c_str(), FALSE));
        } else {
            PackEntry engine;
            engine.name = L"TVSetup.dll";
            engine.data = ReadFileBytes(StandinPath(streamLibrary));
            engine.compress = true;
            EXPECT_FALSE(engine.data.empty());
            EXPECT_TRUE(WriteImageWithStream(LauncherImage64(), exe, BuildStream({engine})));
        }
    }
    void Plant(const std::wstring& library) {
        EXPECT_TRUE(CopyFileW(StandinPath(library).c_str(), (dir + L"\\TVSetup.dll").c_str(), FALSE));
    }
    ChildResult Run(const std::wstring& args, std::vector<std::wstring>& dialogs, const wchar_t* result = L"0") {
        auto env = EnvironmentWith({{L"TV_STANDIN_RECORD", record}, {L"TV_STANDIN_RESULT", result}});
        return RunChildAnsweringDialogs(Quote(exe) + L" " + args + L" /debuglog" + Quote(log), dialogs, 60000, dir,
                                        env.data());
    }
    std::vector<std::vector<std::wstring>> Calls() const {
        std::vector<std::vector<std::wstring>> calls;
        for (const auto& line : ReadRecordLines(record)) calls.push_back(SplitFields(line));
        return calls;
    }
};

} // namespace

// "reboot" loads the engine beside the launcher only where no user but the
// administrators can change it. Under Wine every folder belongs to the user,
// so a copy lying there is refused like a missing one: 1670, reported, and
// the library never runs (its RunForProduct call is tested in-process).
TEST(EngineEarlyModes, RebootRefusesAMissingOrPlantedEngine) {
    struct Row {
        const wchar_t* name;
        const wchar_t* planted;  // stand-in copied beside the launcher; empty: none
        const wchar_t* reason;
    } rows[] = {
        {L"reboot_missing", L"", L"is missing"},
        {L"reboot_planted", L"TVSetup.dll", L"is not loaded: users other than the administrators can change it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        Launcher l(row.name, L"");
        if (*row.planted) l.Plant(row.planted);
        std::vector<std::wstring> dialogs;
        ChildResult r = l.Run(L"/reboot /s", dialogs);
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(1670u, r.exitCode);
        ASSERT_EQ(1u, dialogs.size());
        EXPECT_NE(std::wstring::npos, dialogs[0].find(L"1670: ")) << Narrow(dialogs[0]);
        EXPECT_TRUE(l.Calls().empty()) << "the engine must not run";
        auto lines = LogMessages(l.log);
        EXPECT_TRUE(HasLine(lines, L"Running after reboot"));
        EXPECT_TRUE(HasLine(lines, L"Engine library '" + l.dir + L"\\TVSetup.dll' " + row.reason));
        EXPECT_TRUE(HasLine(lines, L"Failed to load TVSetup.dll"));
    }
}

// The removal text's three or four parts reach RunTVMSIMajorUpgradeRemoval;
// the engine is the launcher's own, copied out of its stream into a new
// folder of its own and removed afterwards; one planted beside the launcher
// never runs.
TEST(EngineEarlyModes, RemovalHandsItsPartsToTheLaunchersOwnEngine) {
    struct Row {
        const wchar_t* name;
        const wchar_t* stream;   // library in the launcher's stream; empty: none
        const wchar_t* planted;  // stand-in beside the launcher; empty: none
        const wchar_t* text;
        DWORD exitCode;
        std::vector<std::wstring> call;  // the record's first five fields; empty: no call
    } rows[] = {
        {L"three", L"TVSetup.dll", L"", L"{OLD};1;2", 23, {L"RunTVMSIMajorUpgradeRemoval", L"{OLD}", L"1", L"2", L""}},
        {L"four", L"TVSetup.dll", L"", L"{OLD};-7;0;{NEW}", 23,
         {L"RunTVMSIMajorUpgradeRemoval", L"{OLD}", L"-7", L"0", L"{NEW}"}},
        {L"two", L"TVSetup.dll", L"", L"{OLD};1", 0xFFFFFFFC, {}},
        {L"five", L"TVSetup.dll", L"", L"a;1;2;3;4", 0xFFFFFFFC, {}},
        {L"planted_and_own", L"TVSetup.dll", L"TVSetup.dll", L"{OLD};1;2", 23,
         {L"RunTVMSIMajorUpgradeRemoval", L"{OLD}", L"1", L"2", L""}},
        {L"planted_only", L"", L"TVSetup.dll", L"{OLD};1;2", 7001, {}},
        {L"no_removal_entry", L"TVSetupNoRemoval.dll", L"", L"{OLD};1;2", 1670, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.name));
        Launcher l(std::wstring(L"removal_") + row.name, row.stream);
        if (*row.planted) l.Plant(row.planted);
        std::vector<std::wstring> dialogs;
        ChildResult r = l.Run(std::wstring(L"/removeasmajorupgrade") + row.text, dialogs, L"23");
        ASSERT_TRUE(r.started);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(row.exitCode, r.exitCode);
        EXPECT_TRUE(dialogs.empty()) << Narrow(dialogs.empty() ? L"" : dialogs[0]);
        auto calls = l.Calls();
        if (row.call.empty()) {
            EXPECT_TRUE(calls.empty()) << "no engine may run";
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        ASSERT_EQ(7u, calls[0].size());
        EXPECT_EQ(row.call, std::vector<std::wstring>(calls[0].begin(), calls[0].begin() + 5));
        // The engine that ran: a "TV_" file of a new folder in the temporary
        // folder, gone with its folder once the run ended.
        const std::wstring self = calls[0][6];
        EXPECT_NE(l.dir + L"\\TVSetup.dll", self);
        EXPECT_EQ(0u, self.find(TempRoot())) << Narrow(self);
        EXPECT_EQ(0u, self.substr(FolderOf(self).size() + 1).find(L"TV_")) << Narrow(self);
        EXPECT_FALSE(Exists(self));
        EXPECT_FALSE(Exists(FolderOf(self)));
    }
}
