// The launcher as a 32-bit process on 64-bit Windows: what it learns about
// the system, the three views of the system folder, turning file-system
// redirection off and on again, and the final path of a redirected file.
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SetupUtils.h"
#include "foundation/SystemFacts.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Which image the system folder's kernel32.dll is, as this thread sees it now.
WORD SystemKernelMachine() { return tvtest::ImageMachine(std::wstring(GetSystemFolder(0).c_str()) + L"kernel32.dll"); }

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring WindowsDir() {
    wchar_t dir[MAX_PATH];
    UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
    return std::wstring(dir, n);
}

// Whatever a failed assertion left behind, the next test starts redirected.
struct RedirectionRestorer {
    ~RedirectionRestorer() {
        while (SystemKernelMachine() != IMAGE_FILE_MACHINE_I386 && Wow64FsRedirection(1)) {
        }
    }
};

} // namespace

TEST(Wow64, ThisProcessIs32BitOnA64BitSystem) {
    EXPECT_EQ(4u, sizeof(void*));
    EXPECT_TRUE(IsWow64());
    EXPECT_TRUE(Is64BitOs());
    EXPECT_TRUE(IsAMD64System());
    EXPECT_FALSE(IsIA64System());
    // The native record names the 64-bit processor; the process's own the 32-bit one.
    SYSTEM_INFO native = {}, own = {};
    GetNativeSysInfo(&native);
    GetSystemInfo(&own);
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_AMD64, native.wProcessorArchitecture);
    EXPECT_EQ(PROCESSOR_ARCHITECTURE_INTEL, own.wProcessorArchitecture);
}

TEST(Wow64, EachSystemFolderModeNamesItsView) {
    struct Row {
        int mode;
        const wchar_t* folder;  // below the Windows folder
        WORD machine;           // of the kernel32.dll found there
    } rows[] = {
        {0, L"system32", IMAGE_FILE_MACHINE_I386},    // redirected to the 32-bit folder
        {1, L"sysnative", IMAGE_FILE_MACHINE_AMD64},  // the 64-bit folder, reached from 32 bits
        {2, L"syswow64", IMAGE_FILE_MACHINE_I386},
    };
    for (const Row& r : rows) {
        std::wstring folder = GetSystemFolder(r.mode).c_str();
        EXPECT_EQ(Lower(WindowsDir() + L"\\" + r.folder + L"\\"), Lower(folder)) << r.mode;
        EXPECT_EQ(r.machine, tvtest::ImageMachine(folder + L"kernel32.dll")) << r.mode;
    }
}

TEST(Wow64, RedirectionOffAndOnFollowsTheStack) {
    RedirectionRestorer restore;
    ASSERT_EQ(IMAGE_FILE_MACHINE_I386, SystemKernelMachine());
    // Off: the system folder's path names the 64-bit files, msiexec included.
    ASSERT_TRUE(Wow64FsRedirection(0));
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, SystemKernelMachine());
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, tvtest::ImageMachine(std::wstring(GetSystemFolder(0).c_str()) + L"msiexec.exe"));
    // Nested: the first revert puts back the state of the second disable (off).
    ASSERT_TRUE(Wow64FsRedirection(0));
    EXPECT_TRUE(Wow64FsRedirection(1));
    EXPECT_EQ(IMAGE_FILE_MACHINE_AMD64, SystemKernelMachine());
    EXPECT_TRUE(Wow64FsRedirection(1));
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, SystemKernelMachine());
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, tvtest::ImageMachine(std::wstring(GetSystemFolder(0).c_str()) + L"msiexec.exe"));
    // Nothing left to revert: redirection is enabled outright.
    EXPECT_TRUE(Wow64FsRedirection(1));
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, SystemKernelMachine());
}

TEST(Wow64, CorrectFilePathGivesWhereARedirectedFileLies) {
    RedirectionRestorer restore;
    std::wstring dir = tvtest::MakeScratchDir(L"CorrectFilePath32");
    std::wstring log = dir + L"\\utils.log";
    ResetLogState();
    EnableLogging();
    SetLogFilePath(log.c_str());

    std::wstring plain = dir + L"\\plain.msi";
    ASSERT_TRUE(tvtest::WriteFileBytes(plain, "x"));
    std::wstring system32 = WindowsDir() + L"\\system32\\kernel32.dll";
    std::wstring syswow64 = WindowsDir() + L"\\syswow64\\kernel32.dll";
    struct Row {
        std::wstring path;
        BOOL changed;
        std::wstring want;
    } rows[] = {
        {system32, TRUE, syswow64},                        // redirected: the 32-bit folder
        {Lower(syswow64), FALSE, Lower(syswow64)},         // the same file by its own name
        {plain, FALSE, plain},                             // not redirected
        {dir + L"\\missing.msi", FALSE, dir + L"\\missing.msi"},
        {L"\\\\srv\\share\\f.msi", FALSE, L"\\\\srv\\share\\f.msi"},
    };
    for (const Row& r : rows) {
        wchar_t out[SETUP_PATH_CHARS];
        EXPECT_EQ(r.changed, CorrectFilePath(r.path.c_str(), out)) << r.path.c_str();
        EXPECT_EQ(Lower(r.want), Lower(out)) << r.path.c_str();
    }
    // With redirection off the system folder's file is the 64-bit one, where it lies.
    ASSERT_TRUE(Wow64FsRedirection(0));
    wchar_t out[SETUP_PATH_CHARS];
    EXPECT_FALSE(CorrectFilePath(system32.c_str(), out));
    EXPECT_EQ(Lower(system32), Lower(out));
    EXPECT_TRUE(Wow64FsRedirection(1));

    std::string bytes = tvtest::ReadFileBytes(log);
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::wstring line = L"Corrected file path: new path is '" + syswow64 +
                        L"' (was this on localappdata in system context? old: '" + system32 + L"')";
    EXPECT_NE(std::wstring::npos, Lower(text).find(Lower(line))) << std::string(text.begin(), text.end());
    size_t count = 0;
    for (size_t at = text.find(L"Corrected file path"); at != std::wstring::npos;
         at = text.find(L"Corrected file path", at + 1))
        ++count;
    EXPECT_EQ(1u, count) << "only the redirected file is corrected";
    ResetLogState();
}
