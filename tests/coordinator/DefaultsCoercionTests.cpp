/*
 * Checks how a stored setting is read when its kind may differ from the wanted one. A table
 * crosses each stored value with the boolean, integer and double readers, and every read runs on a
 * store of its own, because a refused read changes the store: the value moves from its key to the
 * same key with ".unreadable" added, and one error is logged. A second test covers missing keys,
 * which are not errors, and the text reader, which does not turn numbers into text.
 */
#include "coordinator/DefaultsCoercion.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace defaults_coercion;
using testing::LogCapture;

// Each kind read from each stored value; none where the value is set aside.
TEST(DefaultsCoercion, PresentValuesReadAsTheWantedKindOrGoAside)
{
    // An empty expectation means more than "no value": the read must also move the stored value
    // away and log it.
    struct Case {
        DefaultsValue stored;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInteger;
        std::optional<double> asDouble;
    };
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. 9.3e18 lies just above the
    // largest 64-bit integer, about 9.22e18, so it is refused as an integer yet kept as a double.
    const Case cases[] = {
        // A Bool is no number: `true` as a volume must not read as full volume.
        {true, true, std::nullopt, std::nullopt},
        {false, false, std::nullopt, std::nullopt},
        {7, true, 7, 7.0},
        {0, false, 0, 0.0},
        {2.9, true, 2, 2.9},
        {-2.9, true, -2, -2.9},
        {1e300, true, std::nullopt, 1e300},
        {9.3e18, true, std::nullopt, 9.3e18},
        {"true", true, std::nullopt, std::nullopt},
        {"YES", true, std::nullopt, std::nullopt},
        {"1", true, std::nullopt, std::nullopt},
        {"no", false, std::nullopt, std::nullopt},
        {"0", false, std::nullopt, std::nullopt},
        {"loud", std::nullopt, std::nullopt, std::nullopt},
        {"NaN", std::nullopt, std::nullopt, std::nullopt},
        {DefaultsData{1, 2}, std::nullopt, std::nullopt, std::nullopt},
        {std::vector<std::string>{"a"}, std::nullopt, std::nullopt, std::nullopt},
    };
    auto expectRead = [](const Case& c, auto read, auto expected) {
        InMemoryUserDefaults store;
        store.set("k", c.stored);
        // A neighbouring key shows that setting "k" aside leaves the rest of the store alone.
        store.set("other", 5);
        LogCapture log;
        EXPECT_EQ(read(store), expected);
        const bool setAside = !expected.has_value();
        EXPECT_EQ(log.errorsContaining("Réglage illisible sous « k »"), setAside ? 1u : 0u);
        EXPECT_EQ(store.objectForKey("k.unreadable"), setAside ? std::optional(c.stored) : std::nullopt);
        EXPECT_EQ(store.contains("k"), !setAside);
        EXPECT_EQ(store.integerForKey("other"), 5);
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failure is traced by the index of the stored alternative
        // and the expected double.
        SCOPED_TRACE(::testing::PrintToString(c.stored.storage().index()) + " " + ::testing::PrintToString(c.asDouble));
        expectRead(c, [](UserDefaults& store) { return boolValue(store, "k"); }, c.asBool);
        expectRead(c, [](UserDefaults& store) { return integerValue(store, "k"); }, c.asInteger);
        expectRead(c, [](UserDefaults& store) { return doubleValue(store, "k"); }, c.asDouble);
    }
}

TEST(DefaultsCoercion, AbsentKeysStayAbsentAndTextIsReadAsText)
{
    InMemoryUserDefaults store;
    LogCapture log;
    EXPECT_EQ(boolValue(store, "k"), std::nullopt);
    EXPECT_EQ(integerValue(store, "k"), std::nullopt);
    EXPECT_EQ(doubleValue(store, "k"), std::nullopt);
    EXPECT_EQ(stringValue(store, "k"), std::nullopt);
    EXPECT_EQ(log.errorCount(), 0u);
    store.set("k", "text");
    EXPECT_EQ(stringValue(store, "k"), "text");
    // The number replaces the text under the same key; it is set aside as the integer 3, not read
    // as "3".
    store.set("k", 3);
    EXPECT_EQ(stringValue(store, "k"), std::nullopt);
    EXPECT_EQ(store.integerForKey("k.unreadable"), 3);
}

} // namespace
} // namespace tandrel
