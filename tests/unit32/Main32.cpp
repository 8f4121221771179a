// The 32-bit test program's entry: every test runs, apart from two cases of
// the x86_64 suite's fault-guard file that cannot hold or would cost here.
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv) {
    // - CxxExceptionInsideTheGuardPassesThroughUnchanged throws from a
    //   callback through the stand-in library's frames. i686 code unwinds by
    //   DWARF tables that each statically linked module registers with its
    //   own copy of the unwinder, so no C++ exception crosses another
    //   module's frames (the launcher throws none through msi.dll's).
    //   FaultGuard32 checks the guard's own part of it.
    // - WithoutTranslatorTheFaultIsNotHandled lets two child processes crash:
    //   two more 32-bit processes, for code that is the same on both
    //   architectures.
    std::string filter = "-SehGuard.CxxExceptionInsideTheGuardPassesThroughUnchanged:"
                         "SehGuard.WithoutTranslatorTheFaultIsNotHandled";
    testing::GTEST_FLAG(filter) = filter;
    testing::InitGoogleTest(&argc, argv);  // a --gtest_filter given replaces it
    return RUN_ALL_TESTS();
}
