// Download benchmark (not a test; see README.md and bench/run-download):
// fetches one URL with the launcher's CDownload in a silent run and prints
// "<milliseconds> <peak working set above start, KB> <bytes>" on one line.
// Exit code 0 when the download succeeded.
#include <windows.h>
#include <psapi.h>
#include <cstdio>

#include "download/Download.h"
#include "launcher/SetupSettings.h"

namespace {

SIZE_T WorkingSet(bool peak) {
    PROCESS_MEMORY_COUNTERS c = {};
    c.cb = sizeof(c);
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof(c));
    return peak ? c.PeakWorkingSetSize : c.WorkingSetSize;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: download_bench <url> <target>\n");
        return 2;
    }
    SetupSettings settings(GetModuleHandleW(nullptr));
    settings.SetSilent(true);
    CDownload download(settings);
    SIZE_T before = WorkingSet(false);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    BOOL ok = download.Download(argv[1], argv[2]);
    QueryPerformanceCounter(&t1);
    SIZE_T peak = WorkingSet(true);
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    GetFileAttributesExW(argv[2], GetFileExInfoStandard, &a);
    ULONGLONG size = (static_cast<ULONGLONG>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    double ms = static_cast<double>(t1.QuadPart - t0.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
    wprintf(L"%.1f %lu %I64u\n", ms, static_cast<unsigned long>(peak > before ? (peak - before) / 1024 : 0), size);
    if (!ok) fwprintf(stderr, L"download_bench: failed, 0x%08lx\n", static_cast<unsigned long>(download.LastResult()));
    return ok ? 0 : 1;
}
