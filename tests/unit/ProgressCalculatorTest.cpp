// Percent, rate, seconds left and both texts on an injected clock.
#include <gtest/gtest.h>

#include "download/ProgressCalculator.h"
#include "launcher/SetupSettings.h"

namespace {

// The tests move this clock by hand: a value is set before Start, then raised before Update, so
// elapsed time is exact and no test sleeps.
DWORD g_now = 0;
DWORD WINAPI FakeTicks() { return g_now; }

std::wstring W(const zString& s) { return std::wstring(s.c_str(), s.length()); }

} // namespace

TEST(ProgressCalculator, FiguresTable) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    struct Case {
        // Both are 64-bit because the last row's 5000000000 bytes do not fit a DWORD; a total of
        // -1 means the size is unknown.
        LONGLONG total, done;
        DWORD elapsedMs;
        DWORD percent, rate, left;
    } cases[] = {
        {50, 50, 5000, 0, 10, 0},                        // below 100 bytes: no percent
        {1000, 1000, 2000, 100, 500, 0},
        {1000, 1200, 2000, 120, 600, 0},                 // more than announced
        {1000, 500, 1000, 50, 0, 0},                     // the first second has no rate
        {20 << 20, 10 << 20, 10000, 50, 1048576, 10},
        {-1, 3 << 20, 3000, 0, 1048576, 0},              // unknown total: no time left
        {5000000000LL, 2500000000LL, 10000, 50, 250000000, 10}, // past 4 GiB
    };
    for (const Case& c : cases) {
        ProgressCalculator calc(&settings, FakeTicks);
        // 4096 ms remain before the wrap, so only the 5000 and 10000 ms rows cross it: 5000 ends
        // at tick 904, and the unsigned difference is still 5000.
        g_now = 0xFFFFF000u; // the tick count wraps during the download
        calc.Start(c.total);
        g_now += c.elapsedMs;
        // No row expects 99, so an output that Update leaves unwritten fails the comparison.
        DWORD percent = 99, rate = 99, left = 99;
        calc.Update(c.done, &percent, &rate, &left);
        EXPECT_EQ(c.percent, percent) << c.total << "/" << c.done;
        EXPECT_EQ(c.rate, rate) << c.total << "/" << c.done;
        EXPECT_EQ(c.left, left) << c.total << "/" << c.done;
    }
}

TEST(ProgressCalculator, TimeLeftAndSizeTexts) {
    SetupSettings settings(GetModuleHandleW(nullptr));
    ProgressCalculator calc(&settings, FakeTicks);
    // 3725 is 3600 + 2 * 60 + 5. Larger units that are zero are dropped, while the seconds stay
    // even for 0.
    EXPECT_EQ(L"Estimated time remaining:  1 hr 2 min 5 sec", W(calc.TimeLeftText(3725)));
    EXPECT_EQ(L"Estimated time remaining:  42 sec", W(calc.TimeLeftText(42)));
    EXPECT_EQ(L"Estimated time remaining:  0 sec", W(calc.TimeLeftText(0)));

    calc.Start(20 << 20);
    // A rate of 0 gives an empty text although the total is known.
    EXPECT_EQ(L"", W(calc.SizeSpeedText(0, 1000)));
    // 1048576 bytes per second is not more than a MB: counted in KB.
    EXPECT_EQ(L"10240 KB of 20480 KB downloaded at 1024.0 KB/sec", W(calc.SizeSpeedText(1048576, 10 << 20)));
    // 10000000 / 1048576 is 9.54, cut to 9, while 2000000 / 1048576 is 1.907, shown with one
    // decimal.
    EXPECT_EQ(L"9 MB of 20 MB downloaded at 1.9 MB/sec", W(calc.SizeSpeedText(2000000, 10000000)));
    calc.Start(-1);
    EXPECT_EQ(L"", W(calc.SizeSpeedText(2000000, 10000000))) << "an unknown total shows no false size";
}

TEST(ProgressCalculator, LanguageTextWithPlaceholders) {
    // A language file's text fills %1..%4: done, total, rate, unit.
    std::wstring dir = L"";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes running at the same time out of each other's folder.
    std::wstring folder = std::wstring(temp) + L"tvcalc" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring ini = folder + L"\\Setup.INI";
    std::wstring lang = folder + L"\\0x0409.ini";
    // The entry itself is not used; writing it makes the settings file exist beside the language
    // file.
    WritePrivateProfileStringW(L"Startup", L"x", L"y", ini.c_str());
    // The order differs from the built-in text and %4 appears twice, so placeholders must be
    // filled by number and not by position.
    WritePrivateProfileStringW(L"0x0409", L"1623", L"%1 von %2 %4 (%3 %4/s)", lang.c_str());
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetIniPath(ini.c_str());
    settings.SetLanguage(0x0409);
    ProgressCalculator calc(&settings, FakeTicks);
    calc.Start(20 << 20);
    EXPECT_EQ(L"9 von 20 MB (1.9 MB/s)", W(calc.SizeSpeedText(2000000, 10000000)));
    // RemoveDirectoryW fails on a folder that is not empty, so both files go first.
    DeleteFileW(lang.c_str());
    DeleteFileW(ini.c_str());
    RemoveDirectoryW(folder.c_str());
}
