// The i686 guard is an FS:[0] registration: it must be unlinked again on
// every way out of the guarded call, or the next structured exception of the
// thread walks into a dead stack.
#include "foundation/SehGuard.h"
#include "support/TestProcess.h"
#include <gtest/gtest.h>
#include <intrin.h>
#include <stdexcept>
#include <string>

namespace {

typedef UINT(__stdcall* FaultWriteFn)();

FaultWriteFn FaultWrite() {
    static HMODULE module = LoadLibraryW((tvtest::BinDir() + L"tvfaulter.dll").c_str());
    return module ? reinterpret_cast<FaultWriteFn>(reinterpret_cast<void*>(GetProcAddress(module, "FaultWrite")))
                  : nullptr;
}

DWORD ExceptionChainHead() { return __readfsdword(0); }

} // namespace

TEST(FaultGuard32, RegistrationIsUnlinkedOnEveryWayOut) {
    ASSERT_NE(nullptr, FaultWrite());
    const DWORD head = ExceptionChainHead();
    // A normal return.
    EXPECT_EQ(5u, tv::RunSehGuarded([&] { return ExceptionChainHead() != head ? 5u : 0u; }))
        << "the guard's record is linked while the call runs";
    EXPECT_EQ(head, ExceptionChainHead());
    // A fault inside another module, turned into the failure value.
    EXPECT_EQ(UINT(ERROR_MOD_NOT_FOUND), tv::CallMsiGuarded([] { return FaultWrite()(); }, UINT(ERROR_MOD_NOT_FOUND)));
    EXPECT_EQ(head, ExceptionChainHead());
    // A C++ exception thrown inside the guarded call reaches the caller unchanged.
    std::string seen;
    InstallSehTranslator();
    try {
        tv::RunSehGuarded([]() -> UINT { throw std::logic_error("inside"); });
    } catch (const CSehException&) {
        seen = "seh";
    } catch (const std::logic_error& e) {
        seen = e.what();
    }
    RestoreSehTranslator();
    EXPECT_EQ("inside", seen);
    EXPECT_EQ(head, ExceptionChainHead());
    // A fault in a nested guard, with the outer guard going on afterwards.
    UINT inner = 0;
    UINT outer = tv::CallMsiGuarded(
        [&] {
            inner = tv::CallMsiGuarded([] { return FaultWrite()(); }, UINT(ERROR_PROC_NOT_FOUND));
            return ExceptionChainHead() != head ? 0u : 1u;
        },
        UINT(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(UINT(ERROR_PROC_NOT_FOUND), inner);
    EXPECT_EQ(0u, outer) << "the outer guard's record is linked again after the inner fault";
    EXPECT_EQ(head, ExceptionChainHead());
    // The chain still works: a fault now is caught by a new guard.
    EXPECT_EQ(UINT(ERROR_MOD_NOT_FOUND), tv::CallMsiGuarded([] { return FaultWrite()(); }, UINT(ERROR_MOD_NOT_FOUND)));
}
