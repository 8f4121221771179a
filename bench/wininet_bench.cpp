// The platform's floor for the download benchmark (not a test; see
// README.md and bench/run-download): the bare asynchronous WinINet loop that
// the launcher's transfer boils down to, InternetOpenUrlW then
// InternetReadFile of <block> bytes at a time into a file, with no retries,
// no progress and no rate measurement. Prints "<milliseconds> <bytes>".
// Like the launcher, it takes a pending read's count as it stood at the
// read's completion: Wine's InternetReadFile clears the count after it has
// started a pending read, sometimes after that read has completed, which
// looks like the end of the data. Exit code 3 when the body still ended
// before its Content-Length.
#include <windows.h>
#include <wininet.h>
#include <cstdio>
#include <vector>

namespace {

HANDLE g_done;
HINTERNET volatile g_request;
volatile DWORD g_error;
DWORD* volatile g_count;     // the count of the read in flight
volatile DWORD g_completed; // that count at the read's completion

void CALLBACK Status(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD) {
    if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
    auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
    if (result->dwResult > 1 && !result->dwError) g_request = reinterpret_cast<HINTERNET>(result->dwResult);
    g_error = result->dwResult ? 0 : result->dwError;
    if (g_count) g_completed = *g_count;
    SetEvent(g_done);
}

bool Finish(BOOL ok) {
    if (ok) return true;
    if (GetLastError() != ERROR_IO_PENDING) return false;
    return WaitForSingleObject(g_done, 30000) == WAIT_OBJECT_0 && g_error == 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        fwprintf(stderr, L"usage: wininet_bench <url> <target> <block bytes>\n");
        return 2;
    }
    DWORD block = static_cast<DWORD>(_wtoi(argv[3]));
    if (block == 0) return 2;
    g_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    HINTERNET session = InternetOpenW(L"bench", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallbackW(session, Status);
    HINTERNET request = InternetOpenUrlW(session, argv[1], nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION |
                                             INTERNET_FLAG_PRAGMA_NOCACHE,
                                         1);
    if (!Finish(request != nullptr)) return 1;
    if (!request) request = g_request;
    HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    std::vector<BYTE> buffer(block);
    ULONGLONG total = 0;
    unsigned lost = 0;
    for (;;) {
        DWORD got = 0;
        g_completed = 0;
        g_count = &got;
        BOOL now = InternetReadFile(request, buffer.data(), block, &got);
        bool finished = Finish(now);
        g_count = nullptr;
        if (!finished) return 1;
        if (!now && got == 0 && g_completed) {
            ++lost;
            got = g_completed;
        }
        if (got == 0) break;
        DWORD written = 0;
        if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) return 1;
        total += got;
    }
    CloseHandle(out);
    QueryPerformanceCounter(&t1);
    wchar_t length[32] = L"";
    DWORD size = sizeof(length);
    bool whole = !HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, length, &size, nullptr) ||
                 _wcstoui64(length, nullptr, 10) == total;
    InternetCloseHandle(request);
    InternetCloseHandle(session);
    double ms = static_cast<double>(t1.QuadPart - t0.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
    wprintf(L"%.1f %I64u\n", ms, total);
    if (lost) fwprintf(stderr, L"wininet_bench: %u pending reads whose count was cleared after they completed\n", lost);
    return whole ? 0 : 3;
}
