#include <gtest/gtest.h>
#include "support/TestProcess.h"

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
