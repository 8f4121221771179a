#include <gtest/gtest.h>
#include "support/TestProcess.h"

// The runner sees a child's whole exit code, beyond the 8 bits Linux shows.
TEST(Harness, ChildExitCodeKeepsAll32Bits) {
    auto r = tvtest::RunChild(L"cmd.exe /c exit 1603", 30000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(1603u, r.exitCode);
}
