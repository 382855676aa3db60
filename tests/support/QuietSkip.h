#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tandrel::testing {

// A quiet test skips, saying why, where its private sound server, network lab or network namespace
// cannot start (a developer's machine without root or without the servers). Under CI (CI=true)
// the same is a failure: a gate whose quiet tests skipped has played nothing and proved nothing.
// tests/support/quiet-skip.sh holds the same rule for the tests that are scripts.
inline bool quietSkipsFail()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace tandrel::testing

// Skips the test with `reason`, or fails it with the reason under CI. Returns from the function.
#define TANDREL_QUIET_SKIP(reason)                                                                                     \
    do {                                                                                                               \
        if (::tandrel::testing::quietSkipsFail())                                                                      \
            GTEST_FAIL() << "a quiet test may not skip under CI=true: " << (reason);                                   \
        GTEST_SKIP() << (reason);                                                                                      \
    } while (false)
