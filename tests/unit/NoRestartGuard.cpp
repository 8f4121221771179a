// No test restarts the prefix it runs in: every test of this program runs
// with the system restart replaced by a recorder, and a test that reaches it
// without installing its own replacement fails.
#include <gtest/gtest.h>
#include "foundation/SystemFacts.h"

namespace {

void UnexpectedRestart() { ADD_FAILURE() << "a test reached the system restart without replacing it"; }

class NoRestartEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SetRestartFunction(UnexpectedRestart); }
};

const auto* const g_noRestart = ::testing::AddGlobalTestEnvironment(new NoRestartEnvironment);

} // namespace

TEST(RestartSeam, ReplacementRunsInsteadOfTheRestartAndCanBeRestored) {
    static int calls = 0;
    RestartFunction counter = [] { ++calls; };
    RestartFunction previous = SetRestartFunction(counter);
    EXPECT_EQ(&UnexpectedRestart, previous);
    RebootSystem();
    RebootSystem();
    EXPECT_EQ(2, calls);
    EXPECT_EQ(counter, SetRestartFunction(previous));
}
