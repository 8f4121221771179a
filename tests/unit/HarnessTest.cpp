#include <gtest/gtest.h>
#include "support/InstallFixtures.h"
#include "support/TestProcess.h"
#include <shellapi.h>
#include <string>
#include <vector>

// The runner sees a child's whole exit code, beyond the 8 bits Linux shows.
TEST(Harness, ChildExitCodeKeepsAll32Bits) {
    auto r = tvtest::RunChild(L"cmd.exe /c exit 1603", 30000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
}

// A child that outlives its time-out is ended and reported, so no test hangs.
TEST(Harness, ChildTimeOutEndsTheChild) {
    DWORD start = GetTickCount();
    auto r = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"exitwith.exe") + L" 0xC0000005 --timeout 20000", 300);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_NE(0xC0000005u, r.exitCode);
    auto big = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"exitwith.exe") + L" 0xCCCCCCCC", 30000);
    EXPECT_EQ(0xCCCCCCCCu, big.exitCode);
}

// Data appended to the launcher must start where its section table says the
// image ends: no symbol or string table may follow the last section.
TEST(Harness, LauncherImageEndsAtItsLastSection) {
    for (const wchar_t* arch : {L"x86_64", L"i686"}) {
        std::wstring path = tvtest::BuildDir() + L"\\..\\" + arch + L"\\bin\\setup.exe";
        std::string img = tvtest::ReadFileBytes(path);
        if (img.empty() && std::wstring(arch) == L"i686") continue; // not built in this tree
        ASSERT_GT(img.size(), 0x200u) << "missing " << std::string(path.begin(), path.end());
        auto u16 = [&](size_t o) { return static_cast<unsigned>(static_cast<unsigned char>(img[o]) | static_cast<unsigned char>(img[o + 1]) << 8); };
        auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
        size_t pe = u32(0x3C);
        ASSERT_EQ(0x4550u, u32(pe));
        unsigned sections = u16(pe + 6);
        unsigned optSize = u16(pe + 20);
        EXPECT_EQ(0u, u32(pe + 12)) << "symbol table present"; // PointerToSymbolTable
        size_t table = pe + 24 + optSize;
        size_t end = 0;
        for (unsigned i = 0; i < sections; ++i) {
            size_t s = table + i * 40;
            size_t e = u32(s + 20) + u32(s + 16); // PointerToRawData + SizeOfRawData
            if (e > end) end = e;
        }
        EXPECT_EQ(img.size(), end) << std::string(arch, arch + wcslen(arch));
    }
}

// Every argument a test hands over reaches the child as exactly that text:
// quotes inside, backslashes before quotes and at the end, blanks, nothing.
TEST(Harness, ArgumentsReachTheChildExactly) {
    const std::vector<std::wstring> args = {
        L"/v\"/qn P=\\\"a b\\\"\"", L"C:\\x y\\", L"", L"a\\\\b", L"\\\"", L"tab\there", L"plain", L"\"",
        L"end\\\\"};
    for (const auto& a : args) {
        std::wstring line = L"x.exe " + tvtest::Quote(a) + L" " + tvtest::QuoteArgument(a);
        int n = 0;
        LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
        ASSERT_EQ(3, n) << std::string(line.begin(), line.end());
        EXPECT_EQ(a, argv[1]);
        EXPECT_EQ(a, argv[2]);
        LocalFree(argv);
    }

    // Through runexe: its own arguments pass on unchanged, and --line is
    // appended as it is.
    std::wstring dir = tvtest::MakeScratchDir(L"harness_args");
    std::wstring record = dir + L"\\record.txt";
    std::vector<std::wstring> runexeArgs = {L"--line", L"/s /v\"/qn P=\\\"a b\\\"\"", L"--",
                                            tvtest::BinDir() + L"msiexec_recorder.exe"};
    runexeArgs.insert(runexeArgs.end(), args.begin(), args.end());
    auto env = tvtest::EnvironmentWith({{L"TV_MSIEXEC_RECORD", record}});
    auto r = tvtest::RunChild(tvtest::CommandLineOf(tvtest::BinDir() + L"runexe.exe", runexeArgs), 60000, L"",
                              env.data());
    ASSERT_TRUE(r.started);
    ASSERT_EQ(0u, r.exitCode);
    auto lines = tvtest::ReadRecordLines(record);
    ASSERT_EQ(1u, lines.size());
    const std::wstring tail = L" /s /v\"/qn P=\\\"a b\\\"\"";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(tail, lines[0].substr(lines[0].size() - tail.size()));
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(lines[0].c_str(), &n);
    ASSERT_EQ(static_cast<int>(args.size()) + 3, n);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(args[i], argv[i + 1]) << i;
    EXPECT_STREQ(L"/s", argv[args.size() + 1]);
    EXPECT_STREQ(L"/v/qn P=\"a b\"", argv[args.size() + 2]);
    LocalFree(argv);
    tvtest::RemoveTree(dir);
}
