// The calls that hand the system a structure whose size differs between
// i686 and x86_64 (STARTUPINFOW, SHELLEXECUTEINFOW, SECURITY_ATTRIBUTES and
// the absolute security descriptor), made from 32 bits. Wine does not check
// the size fields themselves; what shows here is a call that fails or a
// descriptor that reads back wrong. The child is the x86_64 build's
// exitwith.exe, so the check costs no further 32-bit process.
#include "foundation/LaunchHelpers.h"
#include "foundation/TempFolder.h"
#include "launcher/Setup.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <string>

namespace {

std::wstring ExitWith64() { return tvtest::BuildDir() + L"\\..\\x86_64\\bin\\exitwith.exe"; }

} // namespace

TEST(Launch32, EveryLaunchHelperStartsAChildAndGetsItsWholeExitCode) {
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ExitWith64().c_str())) << "build/x86_64 has no exitwith.exe";
    for (const wchar_t* code : {L"0", L"3010", L"0xC0000135"}) {
        const DWORD want = wcstoul(code, nullptr, 0);
        g_ResultCode = 77;
        EXPECT_EQ(want, LaunchAndWait((tvtest::Quote(ExitWith64()) + L" " + code).c_str(), 0)) << code;
        EXPECT_EQ(want, g_ResultCode) << code;
        g_ResultCode = 77;
        EXPECT_EQ(want, ShellExecuteAndWaitTicking(ExitWith64().c_str(), code, 0, nullptr, nullptr)) << code;
        EXPECT_EQ(want, g_ResultCode) << code;
    }
    // Started without waiting: it ran when its marker file is there.
    std::wstring dir = tvtest::MakeScratchDir(L"Launch32NoWait");
    std::wstring marker = dir + L"\\ran.txt";
    EXPECT_TRUE(LaunchNoWait((tvtest::Quote(ExitWith64()) + L" 0 --marker " + tvtest::Quote(marker)).c_str(), 0));
    for (int i = 0; i < 300 && GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(marker.c_str()));
}

TEST(Launch32, PrivateTempFolderGetsItsOwnAccessList) {
    // The descriptor as built in 32 bits reads back as on x86_64.
    EXPECT_STREQ(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", PrivateTempFolderSddl().c_str());
    zString folder = CreatePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(L'\\', folder.LastChar());
    DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}
