#include "core/Published.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

TEST(Published, NotifiesAfterStoringAndOnlyOnChange)
{
    Published<int> value(1);
    std::vector<std::pair<int, int>> seen; // (argument, value read back inside the handler)
    auto subscription = value.subscribe([&](const int& v) { seen.emplace_back(v, value.get()); });
    EXPECT_FALSE(value.set(1));
    EXPECT_TRUE(value.set(2));
    value = 2;
    value = 3;
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{2, 2}, {3, 3}}));
}

TEST(Published, SubscriptionEndsWithItsHandleAndMayEndDuringANotice)
{
    Published<std::string> value;
    int first = 0, second = 0;
    Subscription b;
    auto a = value.subscribe([&](const std::string&) {
        ++first;
        b.reset(); // unsubscribing another handler mid-notice: it is not called
    });
    b = value.subscribe([&](const std::string&) { ++second; });
    value = "x";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    a.reset();
    value = "y";
    EXPECT_EQ(first, 1);
    EXPECT_EQ(value.subscriberCount(), 0u);
}

// Ending a subscription after its publisher is gone must not touch freed memory (ASan build).
TEST(Published, SubscriptionOutlivingThePublisherIsHarmless)
{
    Subscription subscription;
    {
        Published<int> value;
        subscription = value.subscribe([](const int&) {});
    }
    subscription.reset();
}

} // namespace
} // namespace tandrel
