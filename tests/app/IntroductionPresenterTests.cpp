/*
 * Checks when a URL asks for the introduction, what a launch decides about it, and how its
 * presenter retries while the tray icon has no place. The retries run on a manual loop whose
 * advance() returns how many callbacks ran, so the test counts tries without waiting.
 */
#include "app/IntroductionPresenter.h"

#include "app/StatusItemController.h"
#include "tests/app/SizedContent.h"
#include "platform/dispatch/ManualMainLoop.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

TEST(IntroductionTest, URLsAskForItByHostOrFirstPathComponentInAnyCase)
{
    // The name must be a whole component, so "introduction" does not match, and it must come
    // first: after "volume" it is ignored.
    const std::pair<const char*, bool> rows[] = {
        {"tandrel://intro", true}, {"TANDREL://INTRO", true}, {"tandrel://Replay-Intro", true},
        {"tandrel:replay-intro", true}, {"tandrel:/Intro", true}, {"tandrel://intro/now?x=1", true},
        {"tandrel://introduction", false}, {"tandrel://volume/intro", false}, {"tandrel:volume/intro", false},
        {"tandrel://toggle", false}, {"tandrel:", false},
    };
    for (const auto& [url, asks] : rows) {
        SCOPED_TRACE(url);
        EXPECT_EQ(urlAsksForIntroduction(url), asks);
    }
}

TEST(IntroductionTest, LaunchDecisionMatrix)
{
    struct Row {
        const char* name;
        bool played, replayArg, openSettings, selfTest, urlIntro;
        LaunchIntroduction expected;
    };
    // The second expected value is true just when nothing has played yet and --self-test is
    // absent. The first is false for an intro URL; otherwise --replay-intro makes it true, and
    // without that switch it takes a first launch with neither --open-settings nor --self-test.
    const Row rows[] = {
        {"first ordinary launch", false, false, false, false, false, {true, true}},
        {"second ordinary launch", true, false, false, false, false, {false, false}},
        {"first launch, --open-settings", false, false, true, false, false, {false, true}},
        {"first launch, --self-test", false, false, false, true, false, {false, false}},
        {"first launch, --self-test --replay-intro", false, true, false, true, false, {true, false}},
        {"--replay-intro after playing", true, true, false, false, false, {true, false}},
        {"--replay-intro with --open-settings, first", false, true, true, false, false, {true, true}},
        {"intro URL, first launch", false, false, false, false, true, {false, true}},
        {"intro URL with --replay-intro, played", true, true, false, false, true, {false, false}},
        {"intro URL with --self-test", false, false, false, true, true, {false, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decideLaunchIntroduction(row.played, row.replayArg, row.openSettings, row.selfTest, row.urlIntro),
                  row.expected);
    }
}

TEST(IntroductionTest, WithoutAPlacedIconItTriesSixteenTimesEvery120msThenGivesUp)
{
    ManualMainLoop loop;
    StatusItemController statusItem(std::make_unique<testing::SizedContent>(), {});
    ASSERT_FALSE(statusItem.isPlacedInWindow()); // the offscreen platform has no tray
    int started = 0;
    auto presenter = std::make_shared<IntroductionPresenter>(statusItem, [&] { ++started; });

    // Try 0 runs inside this call, so 15 timed tries make up the sixteen.
    presenter->presentPopoverAndPlayIntro(0); // try 0
    EXPECT_EQ(loop.advance(119ms), 0u);
    EXPECT_EQ(loop.advance(1ms), 1u); // try 1 at 0.12 s
    EXPECT_EQ(loop.advance(14 * 120ms), 14u); // tries 2…15
    EXPECT_EQ(loop.advance(10s), 0u); // no try after the one numbered 15
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(statusItem.isPopoverShown());

    presenter->presentPopoverAndPlayIntro(0);
    presenter.reset(); // a pending try holds it weakly
    // The timer that was already set still fires, finds no presenter and sets no other; a living
    // one would have run eight times in this second.
    EXPECT_EQ(loop.advance(1s), 1u);
}

} // namespace
} // namespace tandrel
