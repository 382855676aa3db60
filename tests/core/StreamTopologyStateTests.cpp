/*
 * Checks how topology values compare, what their default is and how their strings are read back,
 * then checks the text form of the two stereo sides. Values are built through the static factories
 * and read either with as, which gives null for a case the value does not hold, or through the
 * variant behind value(). The tests share no state and can run in any order.
 */
#include "core/StreamTopologyState.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandrel {
namespace {

using State = StreamTopologyState;

TEST(StreamTopologyStateTest, EqualOnlyForSameCaseAndSameStringsInPlace)
{
    // Each value differs from the others in one way only: names swapped or changed, one role,
    // or the case with the same strings.
    const std::vector<State> distinct = {
        State::stereo("Salon", "Cuisine"),
        State::stereo("Cuisine", "Salon"),
        State::stereo("Salon", "Bureau"),
        State::monoFallback("LEFT", "Salon", "RIGHT"),
        State::monoFallback("RIGHT", "Salon", "RIGHT"),
        State::monoFallback("LEFT", "Cuisine", "RIGHT"),
        State::monoFallback("LEFT", "Salon", "LEFT"),
        State::standbyExternalTakeover("Salon", "Cuisine"),
        State::standbyExternalTakeover("Salon", "TEARDOWN from receiver"),
        State::standbyExternalTakeover("Salon", ""),
        State::disconnected(),
    };
    // Eleven values give 110 ordered pairs. Both orders of a pair are compared, so an inequality
    // that depends on the operand order is caught too.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        State copy = distinct[i];
        EXPECT_EQ(copy, distinct[i]) << i;
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            if (i != j) {
                EXPECT_NE(distinct[i], distinct[j]) << i << " vs " << j;
            }
        }
    }
}

TEST(StreamTopologyStateTest, DefaultIsDisconnectedAndCasesExposeTheirStrings)
{
    EXPECT_EQ(State(), State::disconnected());
    // Two empty strings do not make a stereo value equal to the disconnected default: the case
    // counts as well as the strings.
    EXPECT_NE(State(), State::stereo("", ""));

    State mono = State::monoFallback("RIGHT", "Cuisine", "LEFT");
    // The assertion stops the test here if the case is wrong, since the next lines dereference the
    // pointer.
    ASSERT_NE(mono.as<State::MonoFallback>(), nullptr);
    EXPECT_EQ(mono.as<State::MonoFallback>()->activeRole, "RIGHT");
    EXPECT_EQ(mono.as<State::MonoFallback>()->activeName, "Cuisine");
    EXPECT_EQ(mono.as<State::MonoFallback>()->missingRole, "LEFT");
    EXPECT_EQ(mono.as<State::Stereo>(), nullptr);

    State standby = State::standbyExternalTakeover("Salon", "another sender");
    EXPECT_EQ(std::get<State::StandbyExternalTakeover>(standby.value()).detail, "another sender");
}

TEST(StereoChannelSideTest, RawValuesMatchExactly)
{
    EXPECT_EQ(rawValue(StereoChannelSide::left), "Left");
    EXPECT_EQ(rawValue(StereoChannelSide::right), "Right");

    // Matching is exact: another letter case, a trailing space or empty text gives no side instead
    // of a near match.
    const std::pair<std::string_view, std::optional<StereoChannelSide>> cases[] = {
        {"Left", StereoChannelSide::left}, {"Right", StereoChannelSide::right},
        {"left", std::nullopt},            {"LEFT", std::nullopt},
        {"RIGHT", std::nullopt},           {"Right ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [raw, side] : cases)
        EXPECT_EQ(stereoChannelSideFromRawValue(raw), side) << raw;

    ASSERT_EQ(std::size(kAllStereoChannelSides), 2u);
    EXPECT_EQ(kAllStereoChannelSides[0], StereoChannelSide::left);
    EXPECT_EQ(kAllStereoChannelSides[1], StereoChannelSide::right);
}

} // namespace
} // namespace tandrel
