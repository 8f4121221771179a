// install_bench SETUP.EXE PACKAGE.MSI PRODUCTCODE [RUNS]
// A silent installation of the same small package, through the launcher
// ("SETUP.EXE /s /v"/qn"", whose Setup.INI waits for the installation) and
// through the system's msiexec alone ("/i PACKAGE.MSI /qn"), RUNS times each
// (default 7), taking turns, the product removed before every run so both
// start from the same prefix state. Prints each run, the median and spread
// of both, and the launcher's overhead (difference of the medians). Exit
// code 0 when every run installed the product.
#include "bench/BenchStats.h"
#include "support/TestProcess.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

std::wstring Msiexec() {
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    return std::wstring(sys) + L"\\msiexec.exe";
}

bool Installed(const std::wstring& productCode) {
    typedef int(WINAPI * QueryFn)(LPCWSTR);
    HMODULE msi = LoadLibraryW(L"msi.dll");
    auto query = msi ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(msi, "MsiQueryProductStateW")))
                     : nullptr;
    const int kInstalled = 5;  // INSTALLSTATE_DEFAULT
    bool installed = query && query(productCode.c_str()) == kInstalled;
    if (msi) FreeLibrary(msi);
    return installed;
}

void Remove(const std::wstring& productCode) {
    tvtest::RunChild(tvtest::CommandLineOf(Msiexec(), {L"/x", productCode, L"/qn"}), 300000);
}

// One timed run; -1 when it did not install the product.
double Run(const std::wstring& commandLine, const std::wstring& folder, const std::wstring& productCode) {
    Remove(productCode);
    const double t0 = Now();
    tvtest::ChildResult r = tvtest::RunChild(commandLine, 300000, folder);
    const double ms = Now() - t0;
    if (!r.started || r.timedOut || r.exitCode != 0 || !Installed(productCode)) {
        fwprintf(stderr, L"install_bench: %ls ended with %lu\n", commandLine.c_str(), r.exitCode);
        return -1;
    }
    return ms;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fwprintf(stderr, L"usage: install_bench SETUP.EXE PACKAGE.MSI PRODUCTCODE [RUNS]\n");
        return 2;
    }
    const std::wstring setup = argv[1], package = argv[2], productCode = argv[3];
    const int runs = argc > 4 ? _wtoi(argv[4]) : 7;
    const std::wstring folder = setup.substr(0, setup.rfind(L'\\'));
    const std::wstring launcherLine = tvtest::Quote(setup) + L" /s /v\"/qn\"";
    const std::wstring directLine = tvtest::CommandLineOf(Msiexec(), {L"/i", package, L"/qn"});

    std::vector<double> launcher, direct;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        // Taking turns: neither side always runs first after a removal.
        for (int side = 0; side < 2; ++side) {
            const bool viaLauncher = (side == 0) == (i % 2 == 0);
            double ms = Run(viaLauncher ? launcherLine : directLine, folder, productCode);
            if (ms < 0) ok = false;
            else (viaLauncher ? launcher : direct).push_back(ms);
            wprintf(L"run %d %-9ls %8.1f ms\n", i + 1, viaLauncher ? L"launcher" : L"msiexec", ms);
        }
    }
    Remove(productCode);

    const bench::Spread l = bench::Summarize(launcher), d = bench::Summarize(direct);
    wprintf(L"install_bench: silent installation of one small package, %d runs each, taking turns\n", runs);
    wprintf(L"%-26ls %10ls %10ls %10ls\n", L"", L"median ms", L"min ms", L"max ms");
    wprintf(L"%-26ls %10.1f %10.1f %10.1f\n", L"launcher (setup.exe /s)", l.median, l.min, l.max);
    wprintf(L"%-26ls %10.1f %10.1f %10.1f\n", L"msiexec /i /qn alone", d.median, d.min, d.max);
    const double overhead = l.median - d.median;
    wprintf(L"launcher overhead (median - median): %.1f ms\n", overhead);
    wprintf(L"goal (overhead under 1000 ms): %ls\n", ok && overhead < 1000 ? L"met" : L"NOT met");
    return ok ? 0 : 1;
}
