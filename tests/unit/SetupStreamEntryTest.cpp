/*
 * Starts a 64-bit launcher with a removal switch and judges it by its exit code and dialogs, first
 * with an engine library packed in its stream, then with a stream that holds only Setup.INI.
 */
#include <gtest/gtest.h>
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

// The major-upgrade removal takes the engine library from the launcher's own
// stream when none lies beside it.
TEST(SetupStreamEntry, RemovalTakesTheEngineLibraryFromTheStream) {
    std::wstring dir = tvtest::MakeScratchDir(L"stream_entry_removal");
    tvtest::PackEntry engine;
    engine.name = L"TVSetup.dll";
    // Not a loadable image, so the run ends with 1670. That tells this case apart from 7001, the
    // code when no library is found at all.
    engine.data = "MZ not really a library";
    engine.compress = true;
    std::wstring exe = dir + L"\\setup.exe";
    ASSERT_TRUE(tvtest::WriteImageWithStream(tvtest::LauncherImage64(), exe, tvtest::BuildStream({engine})));
    std::vector<std::wstring> dialogs;
    auto r = tvtest::RunChildAnsweringDialogs(tvtest::Quote(exe) + L" /removeasmajorupgrade{X};1;2", dialogs, 60000);
    ASSERT_TRUE(r.started) << "start error " << r.startError;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1670u, r.exitCode); // found, but it does not load
    ASSERT_EQ(1u, dialogs.size());
    EXPECT_NE(std::wstring::npos, dialogs[0].find(L"1670: "));

    std::wstring bare = dir + L"\\bare.exe";
    ASSERT_TRUE(tvtest::WriteImageWithStream(tvtest::LauncherImage64(), bare,
                                             tvtest::BuildStream({tvtest::PackEntry{L"Setup.INI", "[Startup]\r\n"}})));
    auto none = tvtest::RunChild(tvtest::Quote(bare) + L" /removeasmajorupgrade{X};1;2", 60000);
    EXPECT_EQ(7001u, none.exitCode);
}
