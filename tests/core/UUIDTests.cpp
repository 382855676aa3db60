#include "core/UUID.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tandrel {
namespace {

// Log entries, taps and aggregate devices are told apart by these: each is a well-formed
// version 4 UUID and no two are alike.
TEST(UUID, FreshVersion4TextInUpperCase)
{
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto text = makeUUIDString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace tandrel
