// runexe [--timeout SECONDS] [--expect CODE] -- PROGRAM [ARGS...]
// Runs a program under Wine and reports its whole 32-bit exit code (Linux sees
// only the low 8 bits). Prints "exit code: N (0xHEX)". Exits 0 when --expect
// matches (or no --expect was given and the child ran), 1 on a mismatch,
// 2 on a time-out, 3 when the program could not be started.
#include "support/TestProcess.h"
#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    DWORD timeout = 120;
    bool haveExpect = false;
    DWORD expect = 0;
    int i = 1;
    for (; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a == L"--timeout" && i + 1 < argc) timeout = wcstoul(argv[++i], nullptr, 10);
        else if (a == L"--expect" && i + 1 < argc) { expect = wcstoul(argv[++i], nullptr, 0); haveExpect = true; }
        else if (a == L"--") { ++i; break; }
        else break;
    }
    if (i >= argc) {
        fwprintf(stderr, L"usage: runexe [--timeout S] [--expect CODE] -- PROGRAM [ARGS...]\n");
        return 3;
    }
    std::wstring cmd = tvtest::Quote(argv[i]);
    for (int j = i + 1; j < argc; ++j) {
        std::wstring a = argv[j];
        cmd += L" ";
        cmd += (a.find_first_of(L" \t") != std::wstring::npos || a.empty()) ? tvtest::Quote(a) : a;
    }
    tvtest::ChildResult r = tvtest::RunChild(cmd, timeout * 1000);
    if (!r.started) {
        fwprintf(stdout, L"cannot start: error %lu\n", r.startError);
        return 3;
    }
    if (r.timedOut) {
        fwprintf(stdout, L"timed out after %lu s\n", timeout);
        return 2;
    }
    fwprintf(stdout, L"exit code: %lu (0x%08lx)\n", r.exitCode, r.exitCode);
    return (haveExpect && r.exitCode != expect) ? 1 : 0;
}
