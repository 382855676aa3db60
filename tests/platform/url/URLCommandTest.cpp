/*
 * Checks how a URL's text becomes a command and how the text of a value becomes a number, using
 * tables of inputs with exact expected results. The command tests send each text through
 * URL::parse and then URLCommand::from, so a failure can come from either step. The number tests
 * call parseURLNumber and isNonFiniteURLNumber directly on plain text, with no URL involved. No
 * state is shared between the tests, so a case can be added to a table without touching the
 * others.
 */
#include "platform/url/URLCommand.h"

#include <gtest/gtest.h>

#include <limits>

namespace tandrel {
namespace {

using Parameters = std::map<std::string, std::string, std::less<>>;

// Fixes the accepted scheme, so an empty result means that the text's scheme did not match; an
// empty command word still gives a command.
std::optional<URLCommand> commandOf(std::string_view text)
{
    return URLCommand::from(URL::parse(text), "tandrel");
}

// `parameters` holds names in lower case with their values' case kept; being a map, it compares
// equal whatever order the query had. `value` is what value() picks: the "set" parameter, else the
// path's argument, else nothing.
struct CommandCase {
    std::string text;
    std::string command;
    std::vector<std::string> arguments;
    Parameters parameters;
    std::optional<std::string> value;
};

TEST(URLCommandTest, ReadsCommandArgumentsAndParameters)
{
    const CommandCase cases[] = {
        {"tandrel://toggle", "toggle", {}, {}, std::nullopt},
        {"TANDREL://TOGGLE", "toggle", {}, {}, std::nullopt},
        {"tandrel://volume/25", "volume", {"25"}, {}, "25"},
        {"tandrel://volume?set=50", "volume", {}, {{"set", "50"}}, "50"},
        {"tandrel://volume?Set=50", "volume", {}, {{"set", "50"}}, "50"},
        // "set" wins over the path's argument.
        {"tandrel://volume/25?set=50", "volume", {"25"}, {{"set", "50"}}, "50"},
        // The host-less forms: the command word comes from the path and is not an argument.
        {"tandrel:volume/40", "volume", {"40"}, {}, "40"},
        {"tandrel:Delay/40", "delay", {"40"}, {}, "40"},
        {"tandrel:///volume/40", "volume", {"40"}, {}, "40"},
        {"tandrel:status", "status", {}, {}, std::nullopt},
        // Arguments keep their case; only the command word is lowered.
        {"tandrel://source/Music", "source", {"Music"}, {}, "Music"},
        {"tandrel://balance/CENTER", "balance", {"CENTER"}, {}, "CENTER"},
        // Items without a value are left out; a repeated name still gives one value.
        {"tandrel://volume?set&delta=5", "volume", {}, {{"delta", "5"}}, std::nullopt},
        {"tandrel://volume?set=10&SET=20", "volume", {}, {{"set", "10"}}, "10"},
        {"tandrel://source?mode=ALL&app=com.example.Player", "source", {},
         {{"mode", "ALL"}, {"app", "com.example.Player"}}, std::nullopt},
        // Empty commands.
        {"tandrel://", "", {}, {}, std::nullopt},
        {"tandrel:", "", {}, {}, std::nullopt},
        {"tandrel:?set=3", "", {}, {{"set", "3"}}, "3"},
        {"tandrel://%zz", "%zz", {}, {}, std::nullopt},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.text);
        const auto command = commandOf(expected.text);
        // An ASSERT, as the lines below dereference the optional; a failure ends the whole test,
        // leaving later cases unrun.
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->command, expected.command);
        EXPECT_EQ(command->arguments, expected.arguments);
        EXPECT_EQ(command->parameters, expected.parameters);
        EXPECT_EQ(command->value(), expected.value);
    }
}

TEST(URLCommandTest, OtherSchemesGiveNoCommand)
{
    // "tandrel2" and "tandre" are one character too long and too short, so a comparison by prefix
    // would fail here.
    for (const char* text : {"http://toggle", "tandrel2://toggle", "toggle", "", "://toggle", "tandre:toggle"})
        EXPECT_FALSE(commandOf(text).has_value()) << text;
    // Case is ignored in the scheme asked for too, not just in the URL's.
    EXPECT_TRUE(URLCommand::from(URL::parse("tandrel://toggle"), "TANDREL").has_value());
}

TEST(URLCommandTest, NumbersAreWholeDecimals)
{
    constexpr double kLargest = std::numeric_limits<double>::max();
    // The range applies to the whole value, not to the exponent alone: 0.00000000001e319 is 1e-11
    // times 1e319, so 1e308, which fits. The last text is built with its length, or the string
    // would stop at the NUL and read as a valid "5".
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"50", 50},
        {"+5", 5},
        {"-10", -10},
        {".5", 0.5},
        {"5.", 5},
        {"12.5", 12.5},
        {"1e2", 100},
        {"1E+2", 100},
        {"-2.5e-1", -0.25},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"0x10", std::nullopt},
        {"1e40", 1e40},
        // Past a double's range: the largest of its sign, or a zero.
        {"1e999", kLargest},
        {"-1e999", -kLargest},
        {"2e308", kLargest},
        {"0.00000000001e319", 1e308},
        {"1000e-300", 1e-297},
        {"1e-999", 0},
        {"-0.001e-400", 0},
        {"1e99999999999999999999999", kLargest},
        {"0e999", 0},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5%", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"++5", std::nullopt},
        {"+-5", std::nullopt},
        {"12,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"center", std::nullopt},
        {std::string("5\0", 2), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto number = parseURLNumber(text);
        // Compares exactly, and an empty optional differs from 0; -0 equals 0, so a zero's sign
        // goes unchecked.
        EXPECT_EQ(number, expected) << '"' << text << '"';
    }
}

TEST(URLCommandTest, NonFiniteNamesAreToldFromOtherText)
{
    for (const char* text : {"nan", "NaN", "-nan", "inf", "+INF", "-Infinity", "infinity"})
        EXPECT_TRUE(isNonFiniteURLNumber(text)) << text;
    // "1e999" belongs here because it is a number, held to the largest double, and not a name for
    // infinity.
    for (const char* text : {"", "5", "1e999", "abc", "nan5", "infinit", "- inf", "++inf", "nan()"})
        EXPECT_FALSE(isNonFiniteURLNumber(text)) << text;
}

} // namespace
} // namespace tandrel
