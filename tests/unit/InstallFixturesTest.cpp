// The installation fixtures themselves: what later tests conclude from them
// only holds when the recorder sees the exact command line and exit code,
// and the packages behave as their tests assume under Wine's installer.
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>

using namespace tvtest;

static std::wstring SystemMsiexec() {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    return std::wstring(sys) + L"\\msiexec.exe";
}

TEST(InstallFixtures, RecorderKeepsCommandLineAndAll32BitsOfItsExitCode) {
    InstallLock lock;
    RecorderOverride recorder;
    ASSERT_TRUE(recorder.ok());
    std::wstring dir = MakeScratchDir(L"fixture_recorder");
    std::wstring record = dir + L"\\record.txt";
    auto env = RecorderEnvironment(record, 0x80070643);
    std::wstring cmd = Quote(SystemMsiexec()) + L" /i \"C:\\p\\a b.msi\" X=1";
    ChildResult r = RunChild(cmd, 60000, L"", env.data());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0x80070643u, r.exitCode);
    auto lines = ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(cmd, lines[0]);
}

TEST(InstallFixtures, PackagesInstallAndFailUnderWinesInstaller) {
    InstallLock lock;
    ASSERT_TRUE(EnsureMsiexecRecorder());  // in place, but without the override Wine's own runs
    UninstallProps();
    ChildResult fail = RunChild(Quote(SystemMsiexec()) + L" /i " + Quote(FixturePath(L"TvFail.msi")) + L" /qn", 120000);
    ASSERT_TRUE(fail.started);
    EXPECT_EQ(1603u, fail.exitCode);

    ChildResult ok = RunChild(Quote(SystemMsiexec()) + L" /i " + Quote(FixturePath(L"TvProps.msi")) +
                                  L" /qn TVTESTPROP=\"a b\"", 120000);
    ASSERT_TRUE(ok.started);
    EXPECT_EQ(0u, ok.exitCode);
    EXPECT_EQ(L"v:a b", ReadPropsValue(L"TestProp"));
    EXPECT_EQ(L"v:", ReadPropsValue(L"SetupExeDir"));
    UninstallProps();
    EXPECT_EQ(L"(missing)", ReadPropsValue(L"TestProp"));
}
