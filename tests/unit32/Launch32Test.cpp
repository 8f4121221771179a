// The calls that hand the system a structure whose size differs between
// i686 and x86_64 (STARTUPINFOW, SHELLEXECUTEINFOW, SECURITY_ATTRIBUTES and
// the absolute security descriptor), made from 32 bits. Wine does not check
// the size fields, Windows does: the sizes are read on the way in, through
// this program's own import table. The child is the x86_64 build's
// exitwith.exe, so the check costs no further 32-bit process.
#include "foundation/LaunchHelpers.h"
#include "foundation/TempFolder.h"
#include "launcher/Setup.h"
#include "support/CreateDirectorySpy.h"
#include "support/ImportSpy.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <shellapi.h>
#include <string>

namespace {

using tvtest::ImportSpy;

std::wstring ExitWith64() { return tvtest::BuildDir() + L"\\..\\x86_64\\bin\\exitwith.exe"; }

// What the spies saw: the size fields of the last structure handed over.
DWORD g_startupCb, g_executeCbSize;
void* g_createProcess;
void* g_shellExecute;

BOOL WINAPI SpyCreateProcess(LPCWSTR application, LPWSTR command, LPSECURITY_ATTRIBUTES process,
                             LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                             LPCWSTR dir, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
    g_startupCb = startup ? startup->cb : 0;
    return reinterpret_cast<decltype(&CreateProcessW)>(g_createProcess)(application, command, process, thread, inherit,
                                                                        flags, environment, dir, startup, info);
}

BOOL WINAPI SpyShellExecuteEx(SHELLEXECUTEINFOW* info) {
    g_executeCbSize = info ? info->cbSize : 0;
    return reinterpret_cast<decltype(&ShellExecuteExW)>(g_shellExecute)(info);
}

} // namespace

TEST(Launch32, SizeFieldsAreThoseOfA32BitCaller) {
    // The sizes Windows expects from a 32-bit caller (x86_64: 104, 112, 24).
    ImportSpy createProcess("kernel32.dll", "CreateProcessW", reinterpret_cast<void*>(&SpyCreateProcess));
    ImportSpy shellExecute("shell32.dll", "ShellExecuteExW", reinterpret_cast<void*>(&SpyShellExecuteEx));
    tvtest::CreateDirectorySpy createDirectory;
    ASSERT_TRUE(createProcess.ok() && shellExecute.ok() && createDirectory.ok());
    g_createProcess = createProcess.original();
    g_shellExecute = shellExecute.original();
    g_startupCb = g_executeCbSize = 0;

    EXPECT_EQ(0u, LaunchAndWait((tvtest::Quote(ExitWith64()) + L" 0").c_str(), 0));
    EXPECT_EQ(68u, g_startupCb) << "STARTUPINFOW.cb";
    EXPECT_EQ(0u, ShellExecuteAndWaitTicking(ExitWith64().c_str(), L"0", 0, nullptr, nullptr));
    EXPECT_EQ(60u, g_executeCbSize) << "SHELLEXECUTEINFOW.cbSize";
    zString folder = CreatePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(12u, createDirectory.attributesLength) << "SECURITY_ATTRIBUTES.nLength";
    RemoveDirectoryW(folder.c_str());
}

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
    // The descriptor handed over in 32 bits reads back as on x86_64.
    tvtest::CreateDirectorySpy createDirectory;
    ASSERT_TRUE(createDirectory.ok());
    zString folder = CreatePrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", createDirectory.sddl);
    EXPECT_EQ(L'\\', folder.LastChar());
    DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}
