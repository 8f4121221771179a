/*
 * Checks that HasSetupStream accepts an executable only if its attached stream has a Setup.INI
 * entry, and that StreamHasEntry looks entries up by name. Two copies of the launcher image are
 * packed, with and without that entry, and the bare image serves as the case with no stream.
 */
#include <gtest/gtest.h>
#include "foundation/SetupUtils.h"
#include "launcher/SetupStream.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

TEST(SetupUtilsStream, SetupStreamTests) {
    std::wstring dir = tvtest::MakeScratchDir(L"SetupUtilsStream");
    std::wstring image = tvtest::LauncherImage64();

    tvtest::PackEntry ini;
    ini.name = L"Setup.INI";
    ini.data = "[Startup]\r\nProductName=X\r\n";
    tvtest::PackEntry lang;
    lang.name = L"0x0409.ini";
    lang.data = "[0x0409]\r\n";
    lang.compress = true;

    std::wstring withIni = dir + L"\\with-ini.exe";
    ASSERT_TRUE(tvtest::WriteImageWithStream(image, withIni, tvtest::BuildStream({ini, lang})));
    std::wstring withoutIni = dir + L"\\without-ini.exe";
    ASSERT_TRUE(tvtest::WriteImageWithStream(image, withoutIni, tvtest::BuildStream({lang})));

    EXPECT_TRUE(HasSetupStream(withIni.c_str()));
    EXPECT_FALSE(HasSetupStream(withoutIni.c_str()));
    EXPECT_FALSE(HasSetupStream(image.c_str()));                      // no stream at all
    EXPECT_FALSE(HasSetupStream((dir + L"\\missing.exe").c_str()));
    EXPECT_FALSE(HasSetupStream(L""));

    // The lookups run in the reverse of the packing order, so finding Setup.INI second must not
    // depend on reading onward from the previous hit.
    STREAM stream(withIni.c_str());
    EXPECT_TRUE(StreamHasEntry(&stream, L"0x0409.ini"));
    EXPECT_TRUE(StreamHasEntry(&stream, L"Setup.INI"));
    EXPECT_FALSE(StreamHasEntry(&stream, L"Setup.bmp"));
    EXPECT_FALSE(StreamHasEntry(&stream, nullptr));
    EXPECT_FALSE(StreamHasEntry(nullptr, L"Setup.INI"));
}
