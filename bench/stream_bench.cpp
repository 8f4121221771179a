// stream_bench [MB]
// Extracts a stored and a compressed entry of MB megabytes (default 64) from
// a packed launcher and compares each with a baseline on the same bytes: a
// plain file copy (CopyFileW) and a bare zlib inflate-to-file loop. Every
// measurement runs in a fresh child process, best of three, and reports the
// time and the peak working set above the child's start.
#include "launcher/SetupStream.h"
#include "support/StreamPacker.h"
#include "support/TestProcess.h"

#include <psapi.h>
#include <zlib.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

SIZE_T WorkingSet(bool peak) {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return peak ? pmc.PeakWorkingSetSize : pmc.WorkingSetSize;
}

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

// The minimal loop the launcher's inflation is measured against.
bool BareInflate(const wchar_t* in, const wchar_t* out) {
    HANDLE src = CreateFileW(in, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE dst = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE || dst == INVALID_HANDLE_VALUE) return false;
    z_stream z = {};
    inflateInit(&z);
    static unsigned char ib[16384], ob[16384];
    int rc = Z_OK;
    DWORD got = 0, put = 0;
    while (rc != Z_STREAM_END && ReadFile(src, ib, sizeof(ib), &got, nullptr) && got) {
        z.next_in = ib;
        z.avail_in = got;
        do {
            z.next_out = ob;
            z.avail_out = sizeof(ob);
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
            WriteFile(dst, ob, DWORD(sizeof(ob) - z.avail_out), &put, nullptr);
        } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    CloseHandle(src);
    CloseHandle(dst);
    return rc == Z_STREAM_END;
}

int Child(const std::wstring& mode, const wchar_t* a, const wchar_t* b) {
    const SIZE_T start = WorkingSet(false);
    const double t0 = Now();
    bool ok;
    if (mode == L"--stored" || mode == L"--deflated") {
        STREAM s(a);
        ok = s.Extract(mode == L"--stored" ? L"stored.bin" : L"deflated.bin", b, nullptr) == 1;
    } else if (mode == L"--copy") {
        ok = CopyFileW(a, b, FALSE) != 0;
    } else {
        ok = BareInflate(a, b);
    }
    const double t1 = Now();
    const SIZE_T peak = WorkingSet(true);
    wprintf(L"%d %.1f %lu\n", ok ? 1 : 0, t1 - t0, (unsigned long)((peak - start) / 1024));
    return ok ? 0 : 1;
}

struct Result {
    double ms = 1e30;
    unsigned long peakKb = 0;
    bool ok = true;
};

Result Measure(const std::wstring& mode, const std::wstring& a, const std::wstring& b) {
    Result r;
    for (int i = 0; i < 3; ++i) {
        DeleteFileW(b.c_str());
        std::wstring cmd = tvtest::Quote(tvtest::BinDir() + L"stream_bench.exe") + L" " + mode + L" " +
                           tvtest::Quote(a) + L" " + tvtest::Quote(b);
        std::wstring outFile = b + L".txt";
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        HANDLE h = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = h;
        si.hStdError = h;
        PROCESS_INFORMATION pi = {};
        std::vector<wchar_t> line(cmd.begin(), cmd.end());
        line.push_back(0);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            r.ok = false;
            CloseHandle(h);
            return r;
        }
        WaitForSingleObject(pi.hProcess, 300000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        CloseHandle(h);
        std::string text = tvtest::ReadFileBytes(outFile);
        int ok = 0;
        double ms = 0;
        unsigned long kb = 0;
        if (sscanf(text.c_str(), "%d %lf %lu", &ok, &ms, &kb) != 3 || !ok) r.ok = false;
        if (ms < r.ms) r.ms = ms;
        if (kb > r.peakKb) r.peakKb = kb;
        DeleteFileW(outFile.c_str());
    }
    return r;
}

std::string PseudoText(size_t n) {
    // Compresses about 3:1, like installer payloads of mixed content.
    std::string s;
    s.reserve(n);
    unsigned x = 12345;
    static const char* words[] = {"setup ", "stream ", "entry ", "Talvenor ", "package ", "cabinet ",
                                  "\r\n", "0x0409 ", "product ", "feature "};
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((x >> 16) % 4 == 0) s += char('A' + (x >> 8) % 26), s += char('0' + (x >> 20) % 10);
        else s += words[(x >> 16) % 10];
    }
    s.resize(n);
    return s;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4) return Child(argv[1], argv[2], argv[3]);
    const size_t mb = argc > 1 ? size_t(_wtoi(argv[1])) : 64;
    const std::wstring dir = tvtest::MakeScratchDir(L"stream_bench");

    std::string stored(mb << 20, '\0');
    unsigned x = 1;
    for (auto& c : stored) c = char((x = x * 1664525u + 1013904223u) >> 24);
    const std::string text = PseudoText(mb << 20);
    const std::string deflated = tvtest::ZlibCompress(text);

    tvtest::PackEntry s, d;
    s.name = L"stored.bin";
    s.data = stored;
    d.name = L"deflated.bin";
    d.data = text;
    d.compress = true;
    d.useRawPayload = true;
    d.rawPayload = deflated;
    const std::wstring packed = dir + L"\\setup.exe";
    if (!tvtest::WriteImageWithStream(tvtest::LauncherImage64(), packed, tvtest::BuildStream({s, d})) ||
        !tvtest::WriteFileBytes(dir + L"\\stored.src", stored) ||
        !tvtest::WriteFileBytes(dir + L"\\deflated.z", deflated)) {
        fwprintf(stderr, L"stream_bench: cannot write the fixtures\n");
        return 2;
    }
    stored.clear();
    stored.shrink_to_fit();

    Result rs = Measure(L"--stored", packed, dir + L"\\stored.out");
    Result rc = Measure(L"--copy", dir + L"\\stored.src", dir + L"\\copy.out");
    Result rd = Measure(L"--deflated", packed, dir + L"\\deflated.out");
    Result ri = Measure(L"--inflate", dir + L"\\deflated.z", dir + L"\\inflate.out");

    const bool same = tvtest::ReadFileBytes(dir + L"\\stored.out") == tvtest::ReadFileBytes(dir + L"\\stored.src") &&
                      tvtest::ReadFileBytes(dir + L"\\deflated.out") == text;
    wprintf(L"stream_bench: %u MB entries (compressed entry: %u bytes), best of 3, fresh process each\n",
            unsigned(mb), unsigned(deflated.size()));
    wprintf(L"%-34ls %10ls %14ls\n", L"", L"time ms", L"peak WS +KB");
    auto row = [](const wchar_t* what, const Result& r) {
        wprintf(L"%-34ls %10.1f %14lu%ls\n", what, r.ms, r.peakKb, r.ok ? L"" : L"  FAILED");
    };
    row(L"launcher: stored entry", rs);
    row(L"baseline: CopyFileW", rc);
    row(L"launcher: compressed entry", rd);
    row(L"baseline: bare zlib inflate loop", ri);
    wprintf(L"ratio stored/copy %.2f, compressed/inflate %.2f; outputs %ls\n", rs.ms / rc.ms, rd.ms / ri.ms,
            same ? L"identical" : L"DIFFER");
    const bool goal = rs.ms <= 1.25 * rc.ms && rd.ms <= 1.25 * ri.ms && rs.peakKb < 16384 && rd.peakKb < 16384;
    wprintf(L"goal (within 1.25x, peak under 16 MB above start): %ls\n", goal ? L"met" : L"NOT met");
    tvtest::RemoveTree(dir);
    return same && rs.ok && rd.ok ? 0 : 1;
}
