// stream_bench [MB] [RUNS]
// Extracts a stored and a compressed entry of MB megabytes (default 64) from
// a packed launcher and compares each with a baseline on the same bytes: a
// plain file copy (CopyFileW) and a bare zlib inflate-to-file loop. Every
// measurement runs in a fresh child process, RUNS times (default 7), the
// four kinds taking turns, and reports the median and spread of the time
// and the largest peak working set above the child's start.
#include "bench/BenchStats.h"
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

// Gives the working set of this process now, or the highest it has been since the process started.
// The peak covers the whole life of the process, so a figure for one extraction needs a process
// that has done nothing else before.
SIZE_T WorkingSet(bool peak) {
    PROCESS_MEMORY_COUNTERS pmc = {};
    pmc.cb = sizeof(pmc);
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
    return peak ? pmc.PeakWorkingSetSize : pmc.WorkingSetSize;
}

// Milliseconds on the performance counter, useful only as the difference of two calls: at
// 10,000,000 ticks a second, two readings 25,000 ticks apart are 2.5 ms apart.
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
    // Static, so the 32 KB of buffers stay off the stack.
    static unsigned char ib[16384], ob[16384];
    int rc = Z_OK;
    DWORD got = 0, put = 0;
    while (rc != Z_STREAM_END && ReadFile(src, ib, sizeof(ib), &got, nullptr) && got) {
        z.next_in = ib;
        z.avail_in = got;
        // One block of input can inflate to many blocks of output, so inflate is called again for
        // as long as it fills the output buffer completely.
        do {
            z.next_out = ob;
            z.avail_out = sizeof(ob);
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here. When the output ends exactly at a full buffer, the
            // extra call finds nothing to do, leaves avail_out at 16384, writes 0 bytes and ends
            // the inner loop.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
            WriteFile(dst, ob, DWORD(sizeof(ob) - z.avail_out), &put, nullptr);
        } while (z.avail_out == 0);
    }
    inflateEnd(&z);
    CloseHandle(src);
    CloseHandle(dst);
    // Input that runs out before the end marker of the zlib stream counts as failed, even if every
    // block until then inflated.
    return rc == Z_STREAM_END;
}

// The measured side: runs one operation and prints "<ok> <milliseconds> <KB>", the line Measure
// parses. For the two launcher modes a is the packed launcher, otherwise the plain source file; b
// is the output. Any mode not matched by name runs the bare inflate loop.
int Child(const std::wstring& mode, const wchar_t* a, const wchar_t* b) {
    const SIZE_T start = WorkingSet(false);
    const double t0 = Now();
    bool ok;
    if (mode == L"--stored" || mode == L"--deflated") {
        // Constructed and destroyed inside the timed span, so setting up and closing the stream
        // count towards the launcher's time.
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

// Collects the runs of one kind. Only successful runs add a time, a single failure leaves ok false
// for good, and peakKb is the largest value reported, not a median.
struct Result {
    std::vector<double> ms;
    unsigned long peakKb = 0;
    bool ok = true;
};

// One run in a fresh child; its time and peak go into the result.
void Measure(const std::wstring& mode, const std::wstring& a, const std::wstring& b, Result& r) {
    // Each run creates its output anew, so a file left by an earlier run cannot pass for the
    // result of this one.
    DeleteFileW(b.c_str());
    std::wstring cmd = tvtest::CommandLineOf(tvtest::BinDir() + L"stream_bench.exe", {mode, a, b});
    std::wstring outFile = b + L".txt";
    // The TRUE makes the handle inheritable. Together with the inherit flag given to
    // CreateProcessW, it lets the child write its result line straight into the file.
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE h = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = h;
    si.hStdError = h;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to the command line it is given, so it gets a modifiable,
    // null-terminated copy.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        r.ok = false;
        CloseHandle(h);
        return;
    }
    WaitForSingleObject(pi.hProcess, 300000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(h);
    std::string text = tvtest::ReadFileBytes(outFile);
    int ok = 0;
    double ms = 0;
    unsigned long kb = 0;
    // The child's line decides, not its exit code: a child that ended early leaves fewer than
    // three fields and counts as failed, just like one that printed 0 first.
    if (sscanf(text.c_str(), "%d %lf %lu", &ok, &ms, &kb) != 3 || !ok) r.ok = false;
    else r.ms.push_back(ms);
    if (kb > r.peakKb) r.peakKb = kb;
    DeleteFileW(outFile.c_str());
}

std::string PseudoText(size_t n) {
    // Compresses about 3:1, like installer payloads of mixed content.
    std::string s;
    s.reserve(n);
    // A fixed start value gives the same text in every run of the benchmark, so its results can be
    // compared between runs.
    unsigned x = 12345;
    static const char* words[] = {"setup ", "stream ", "entry ", "Talvenor ", "package ", "cabinet ",
                                  "\r\n", "0x0409 ", "product ", "feature "};
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        // A letter and a digit go in when x >> 16 is divisible by 4, otherwise a word from the
        // table. If x >> 16 is 6, for instance, 6 % 4 is 2, so words[6], the line break, is added.
        if ((x >> 16) % 4 == 0) s += char('A' + (x >> 8) % 26), s += char('0' + (x >> 20) % 10);
        else s += words[(x >> 16) % 10];
    }
    // The last piece may run past n; this cuts the text to the exact size.
    s.resize(n);
    return s;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Three arguments mean the program was started by Measure as a child. The parent form takes at
    // most two, so the count alone tells them apart.
    if (argc == 4) return Child(argv[1], argv[2], argv[3]);
    const size_t mb = argc > 1 ? size_t(_wtoi(argv[1])) : 64;
    const int runs = argc > 2 ? _wtoi(argv[2]) : 7;
    const std::wstring dir = tvtest::MakeScratchDir(L"stream_bench");

    // Shifting by 20 turns megabytes into bytes: 64 becomes 67,108,864.
    std::string stored(mb << 20, '\0');
    unsigned x = 1;
    // Takes the top byte of each step, because the low bits of such a generator repeat after short
    // periods.
    for (auto& c : stored) c = char((x = x * 1664525u + 1013904223u) >> 24);
    const std::string text = PseudoText(mb << 20);
    // Compressed once and used twice, as the payload of the packed entry and as deflated.z, so the
    // launcher and the bare loop inflate the same bytes.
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

    // The kinds take turns, each round starting with the next one, so a
    // slow spell of the machine falls on all of them alike.
    struct Kind {
        const wchar_t* mode;
        std::wstring in, out;
        Result result;
    } kinds[] = {{L"--stored", packed, dir + L"\\stored.out", {}},
                 {L"--copy", dir + L"\\stored.src", dir + L"\\copy.out", {}},
                 {L"--deflated", packed, dir + L"\\deflated.out", {}},
                 {L"--inflate", dir + L"\\deflated.z", dir + L"\\inflate.out", {}}};
    for (int round = 0; round < runs; ++round)
        for (int k = 0; k < 4; ++k) {
            // Round 0 runs kinds 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so after four rounds each
            // kind has held each place once.
            Kind& kind = kinds[(round + k) % 4];
            Measure(kind.mode, kind.in, kind.out, kind.result);
        }
    // These names rely on the order of the kinds table; reordering it means changing the indexes
    // here.
    const Result &rs = kinds[0].result, &rc = kinds[1].result, &rd = kinds[2].result, &ri = kinds[3].result;

    // Compares the files of the last round, since Measure deletes the earlier ones. The stored
    // source is read back from disk because its string was emptied above, while text is still in
    // memory.
    const bool same = tvtest::ReadFileBytes(dir + L"\\stored.out") == tvtest::ReadFileBytes(dir + L"\\stored.src") &&
                      tvtest::ReadFileBytes(dir + L"\\deflated.out") == text;
    wprintf(L"stream_bench: %u MB entries (compressed entry: %u bytes), %d runs each in turns, fresh process each\n",
            unsigned(mb), unsigned(deflated.size()), runs);
    wprintf(L"%-34ls %10ls %10ls %10ls %14ls\n", L"", L"median ms", L"min ms", L"max ms", L"peak WS +KB");
    auto row = [](const wchar_t* what, const Result& r) {
        // A kind without one successful run shows zeros, and the FAILED mark tells them from real
        // times.
        const bench::Spread t = bench::Summarize(r.ms);
        wprintf(L"%-34ls %10.1f %10.1f %10.1f %14lu%ls\n", what, t.median, t.min, t.max, r.peakKb,
                r.ok ? L"" : L"  FAILED");
    };
    row(L"launcher: stored entry", rs);
    row(L"baseline: CopyFileW", rc);
    row(L"launcher: compressed entry", rd);
    row(L"baseline: bare zlib inflate loop", ri);
    const double ms = bench::Summarize(rs.ms).median, mc = bench::Summarize(rc.ms).median;
    const double md = bench::Summarize(rd.ms).median, mi = bench::Summarize(ri.ms).median;
    wprintf(L"ratio of medians stored/copy %.2f, compressed/inflate %.2f; outputs %ls\n", ms / mc, md / mi,
            same ? L"identical" : L"DIFFER");
    // With a copy median of 40 ms, the stored entry may take up to 50 ms. The memory limit is
    // 16384 KB and applies to the launcher's two kinds only.
    const bool goal = ms <= 1.25 * mc && md <= 1.25 * mi && rs.peakKb < 16384 && rd.peakKb < 16384;
    wprintf(L"goal (medians within 1.25x, peak under 16 MB above start): %ls\n", goal ? L"met" : L"NOT met");
    tvtest::RemoveTree(dir);
    // The exit code reports whether the launcher extracted correctly; a missed speed or memory
    // goal does not change it.
    return same && rs.ok && rd.ok ? 0 : 1;
}
