// The rule of a quiet test that cannot start its server, in both its forms: the macro of the
// GoogleTest programs and the function of the scripts. Each is asked with CI unset, "true" and
// other values, and must skip or fail with the reason.
#include "tests/support/QuietSkip.h"
#include "tests/support/TreePath.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace tandrel::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::TestPartResult;

constexpr const char* kReason = "pulseaudio could not start: no such program";

// CI as the case has it, and as it was again afterwards.
class CIVariable {
public:
    explicit CIVariable(const char* value)
    {
        if (const char* old = std::getenv("CI"))
            old_ = old;
        value ? setenv("CI", value, 1) : unsetenv("CI");
    }
    ~CIVariable() { old_ ? setenv("CI", old_->c_str(), 1) : unsetenv("CI"); }
    CIVariable(const CIVariable&) = delete;
    CIVariable& operator=(const CIVariable&) = delete;

private:
    std::optional<std::string> old_;
};

void quietSkip() { TANDREL_QUIET_SKIP(std::string(kReason)); }

struct ScriptResult {
    int status = -1;
    std::string output;
};

ScriptResult runQuietSkipScript()
{
    const std::string command = "bash -c '. \"$0\"; quiet_skip \"$1\"; echo returned' "
        + tandrel::test::treePath(TANDREL_QUIET_SKIP_SCRIPT) + " '" + kReason + "' 2>&1";
    ScriptResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 256> chunk {};
    while (std::fgets(chunk.data(), int(chunk.size()), pipe))
        result.output += chunk.data();
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

struct Case {
    const char* ci; // nullptr: unset
    bool fails;
};
constexpr Case kCases[] = { { nullptr, false }, { "", false }, { "false", false }, { "true", true } };

TEST(QuietSkipTest, TheMacroSkipsWithTheReasonAndFailsWithItUnderCI)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("CI=") + (c.ci ? c.ci : "(unset)"));
        CIVariable ci(c.ci);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            quietSkip();
        }
        ASSERT_EQ(results.size(), 1);
        const TestPartResult& result = results.GetTestPartResult(0);
        EXPECT_EQ(result.type(), c.fails ? TestPartResult::kFatalFailure : TestPartResult::kSkip);
        EXPECT_THAT(result.message(), HasSubstr(kReason));
    }
}

TEST(QuietSkipTest, TheScriptsExitWithTheSkipCodeAndTheReasonAndWithOneUnderCI)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("CI=") + (c.ci ? c.ci : "(unset)"));
        CIVariable ci(c.ci);
        const ScriptResult result = runQuietSkipScript();
        EXPECT_EQ(result.status, c.fails ? 1 : 77) << result.output;
        EXPECT_THAT(result.output, HasSubstr(kReason));
        EXPECT_THAT(result.output, ::testing::Not(HasSubstr("returned")));
    }
}

} // namespace
} // namespace tandrel::testing
