#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

#include "foundation/SehGuard.h"
#include "support/TestProcess.h"

namespace {

typedef UINT(__stdcall* FaultWriteFn)();
typedef UINT(__stdcall* RaiseCodeFn)(DWORD);
typedef UINT(__stdcall* CallBackFn)(UINT (*)(void*), void*);

// The faulting stand-in library, loaded once like msi.dll would be.
struct Faulter {
    HMODULE module = nullptr;
    FaultWriteFn faultWrite = nullptr;
    RaiseCodeFn raiseCode = nullptr;
    CallBackFn callBack = nullptr;
    Faulter() {
        module = LoadLibraryW((tvtest::BinDir() + L"tvfaulter.dll").c_str());
        if (!module) return;
        faultWrite = reinterpret_cast<FaultWriteFn>(GetProcAddress(module, "FaultWrite"));
        raiseCode = reinterpret_cast<RaiseCodeFn>(GetProcAddress(module, "RaiseCode"));
        callBack = reinterpret_cast<CallBackFn>(GetProcAddress(module, "CallBack"));
    }
    bool ok() const { return faultWrite && raiseCode && callBack; }
};

Faulter& Lib() {
    static Faulter f;
    return f;
}

// Runs a guarded call with the translator in force; the code of the
// CSehException it raised, or 0 when it raised none.
template <class F>
unsigned GuardedCode(F f) {
    InstallSehTranslator();
    unsigned code = 0;
    try {
        tv::RunSehGuarded(f);
    } catch (const CSehException& e) {
        code = e.code();
    }
    RestoreSehTranslator();
    return code;
}

} // namespace

TEST(SehGuard, FaultsInsideAnotherModuleBecomeCSehException) {
    ASSERT_TRUE(Lib().ok());
    struct Case {
        const char* what;
        DWORD raised; // 0: a real write through a null pointer
        unsigned expected;
    } cases[] = {
        {"access violation", 0, EXCEPTION_ACCESS_VIOLATION},
        {"failed delay load", 0xC06D007E, 0xC06D007E},
        {"software code", 0xE0001234, 0xE0001234},
        {"divide by zero", EXCEPTION_INT_DIVIDE_BY_ZERO, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"warning severity", 0x80000001, 0x80000001},
    };
    for (const Case& c : cases) {
        unsigned code = GuardedCode([&] { return c.raised ? Lib().raiseCode(c.raised) : Lib().faultWrite(); });
        EXPECT_EQ(c.expected, code) << c.what;
    }
}

TEST(SehGuard, ProcessAndCxxExceptionsWorkAfterAFault) {
    ASSERT_TRUE(Lib().ok());
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(unsigned(EXCEPTION_ACCESS_VIOLATION), GuardedCode([] { return Lib().faultWrite(); })) << round;
        // A later C++ throw unwinds through the frames where the guard ran.
        bool caught = false;
        try {
            throw std::runtime_error("after fault");
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "after fault";
        }
        EXPECT_TRUE(caught);
        // A clean call still returns its value.
        EXPECT_EQ(7u, tv::RunSehGuarded([] { return 7u; }));
    }
}

TEST(SehGuard, CxxExceptionInsideTheGuardPassesThroughUnchanged) {
    ASSERT_TRUE(Lib().ok());
    InstallSehTranslator();
    // Thrown from a callback below the stand-in library's frames.
    struct Ctx {
        static UINT Throw(void*) { throw std::logic_error("from callback"); }
    };
    std::string seen;
    try {
        tv::RunSehGuarded([] { return Lib().callBack(&Ctx::Throw, nullptr); });
    } catch (const CSehException&) {
        seen = "seh";
    } catch (const std::logic_error& e) {
        seen = e.what();
    }
    RestoreSehTranslator();
    EXPECT_EQ("from callback", seen);
    // The guard frame is gone: a fault now still lands in a new guard.
    EXPECT_EQ(unsigned(EXCEPTION_ACCESS_VIOLATION), GuardedCode([] { return Lib().faultWrite(); }));
}

TEST(SehGuard, InnermostGuardTakesTheFault) {
    ASSERT_TRUE(Lib().ok());
    InstallSehTranslator();
    unsigned inner = 0, outer = 0;
    try {
        tv::RunSehGuarded([&] {
            try {
                tv::RunSehGuarded([] { return Lib().raiseCode(0xE0000042); });
            } catch (const CSehException& e) {
                inner = e.code();
            }
            Lib().faultWrite();
        });
    } catch (const CSehException& e) {
        outer = e.code();
    }
    RestoreSehTranslator();
    EXPECT_EQ(0xE0000042u, inner);
    EXPECT_EQ(unsigned(EXCEPTION_ACCESS_VIOLATION), outer);
}

TEST(SehGuard, CallMsiGuardedTurnsAFaultIntoTheFailureCode) {
    ASSERT_TRUE(Lib().ok());
    EXPECT_EQ(UINT(ERROR_MOD_NOT_FOUND), tv::CallMsiGuarded([] { return Lib().faultWrite(); }, UINT(ERROR_MOD_NOT_FOUND)));
    EXPECT_EQ(UINT(ERROR_PROC_NOT_FOUND), tv::CallMsiGuarded([] { return Lib().raiseCode(0xC06D007F); }, UINT(ERROR_PROC_NOT_FOUND)));
    EXPECT_EQ(0u, tv::CallMsiGuarded([] { return 0u; }, UINT(ERROR_MOD_NOT_FOUND)));
    // The failure value takes the call's type (a plain error macro is fine).
    EXPECT_EQ(UINT(ERROR_MOD_NOT_FOUND), tv::CallMsiGuarded([] { return Lib().faultWrite(); }, ERROR_MOD_NOT_FOUND));
}

namespace {
void OtherTranslator(unsigned int, EXCEPTION_POINTERS*) {}
} // namespace

TEST(SehGuard, RestoreLeavesTheTranslatorThatWasInForceBefore) {
    struct Case {
        const char* what;
        SehTranslatorFunction before;
        int installs; // InstallSehTranslator calls before the one restore
    } cases[] = {
        {"none before", nullptr, 1},
        {"another before", &OtherTranslator, 1},
        {"none before, installed twice", nullptr, 2},
        {"another before, installed twice", &OtherTranslator, 2},
        {"none before, never installed", nullptr, 0},
        {"another before, never installed", &OtherTranslator, 0},
    };
    for (const Case& c : cases) {
        SetSehTranslator(c.before);
        for (int i = 0; i < c.installs; ++i) {
            InstallSehTranslator();
            EXPECT_EQ(&TranslateSehException, GetSehTranslator()) << c.what;
        }
        RestoreSehTranslator();
        EXPECT_EQ(c.before, GetSehTranslator()) << c.what;
        // A second restore has nothing left to put back.
        SetSehTranslator(&OtherTranslator);
        RestoreSehTranslator();
        EXPECT_EQ(&OtherTranslator, GetSehTranslator()) << c.what;
    }
    SetSehTranslator(nullptr);
}

// Without a translator in force the guard does not touch the fault: it stays
// an unhandled exception of the process (run in a child so it may crash).
TEST(SehGuard, WithoutTranslatorTheFaultIsNotHandled) {
    auto r = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"sehprobe.exe") + L" unguarded", 30000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(0x5E000000u | (EXCEPTION_ACCESS_VIOLATION & 0xFFFF), r.exitCode);
    r = tvtest::RunChild(tvtest::Quote(tvtest::BinDir() + L"sehprobe.exe") + L" guarded", 30000);
    EXPECT_EQ(126u, r.exitCode);
}
