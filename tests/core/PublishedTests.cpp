#include "core/Published.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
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

// A subscriber that corrects a value writes again from inside its notice: every subscriber, before
// and after it, sees each accepted value once and in the order written, the final one last.
TEST(Published, WriteDuringANoticeIsDeliveredOnceAfterTheRound)
{
    Published<int> value(0);
    std::vector<std::vector<std::pair<int, int>>> seen(3); // (argument, value read back)
    std::vector<Subscription> subscriptions;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        subscriptions.push_back(value.subscribe([&, i](const int& v) {
            seen[i].emplace_back(v, value.get());
            if (i == 1 && v < 3) {
                EXPECT_TRUE(value.set(v + 1)); // stored at once, told after this round
                EXPECT_EQ(value.get(), v + 1);
            }
        }));
    }
    value = 1;
    const std::vector<std::pair<int, int>> upToTheWriter{{1, 1}, {2, 2}, {3, 3}};
    // A subscriber after the writer already reads the newer stored value beside the round's own.
    const std::vector<std::pair<int, int>> afterTheWriter{{1, 2}, {2, 3}, {3, 3}};
    EXPECT_EQ(seen[0], upToTheWriter);
    EXPECT_EQ(seen[1], upToTheWriter);
    EXPECT_EQ(seen[2], afterTheWriter);
    EXPECT_EQ(value.get(), 3);
}

TEST(Published, NormaliserClampsOrRefusesBeforeStoringAndNotifiesOnce)
{
    Published<double> value(0.5, [](double v) -> std::optional<double> {
        if (std::isnan(v))
            return std::nullopt;
        return std::clamp(v, 0.0, 1.0);
    });
    std::vector<double> first, second;
    auto a = value.subscribe([&](const double& v) { first.push_back(v); });
    auto b = value.subscribe([&](const double& v) { second.push_back(v); });

    EXPECT_TRUE(value.set(7.0));   // clamped to 1
    EXPECT_FALSE(value.set(1.5));  // clamps to the stored value: no change
    EXPECT_FALSE(value.set(std::nan(""))); // refused: nothing stored, nobody told
    EXPECT_TRUE(value.set(-2.0));
    EXPECT_EQ(first, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(value.get(), 0.0);
}

// modify() during a round must not change the value that the round is still delivering.
TEST(Published, ModifyDuringANoticeLeavesTheRoundsValueAlone)
{
    Published<std::vector<int>> list;
    std::vector<std::vector<int>> seenByLater;
    auto appender = list.subscribe([&](const std::vector<int>& v) {
        if (v.size() == 1)
            list.modify([](std::vector<int>& l) { l.push_back(2); });
    });
    auto later = list.subscribe([&](const std::vector<int>& v) { seenByLater.push_back(v); });
    list.modify([](std::vector<int>& l) { l.push_back(1); });
    EXPECT_EQ(seenByLater, (std::vector<std::vector<int>>{{1}, {1, 2}}));
    list.modify([](std::vector<int>& l) { l.push_back(3); }); // no round running: changed in place
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2, 3}));
}

// A subscriber may end the publisher's owner while it is told (ASan build).
TEST(Published, PublisherDestroyedDuringANoticeIsHarmless)
{
    auto value = std::make_unique<Published<int>>(0);
    int later = 0;
    auto a = value->subscribe([&](const int&) { value.reset(); });
    auto b = value->subscribe([&](const int&) { ++later; });
    value->set(1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(later, 1); // the round that was running still reaches everyone
}

// What components hand out: a read-only view that can be read and observed, never written.
template <class P>
concept Writable = requires(P p) { p.set(1); };
static_assert(Writable<Published<int>&>);
static_assert(!Writable<const Published<int>&>);

} // namespace
} // namespace tandrel
