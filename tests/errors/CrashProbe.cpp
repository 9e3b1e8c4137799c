// A test program that crashes, for tests/errors/CrashTest.sh: disabled, so that only that script
// runs it.
#include <gtest/gtest.h>

namespace {

// Read afresh at the write, so the compiler cannot see that it is null.
int* volatile g_nowhere = nullptr;

}  // namespace

TEST(CrashProbe, DISABLED_WritesThroughANullPointer) {
    *g_nowhere = 1;
    ADD_FAILURE() << "the write through a null pointer went through";
}
