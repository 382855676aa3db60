#include "coordinator/DefaultsCoercion.h"
#include "platform/defaults/InMemoryUserDefaults.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using namespace defaults_coercion;

TEST(DefaultsCoercion, PresentValuesReadAsTheWantedKind)
{
    struct Case {
        DefaultsValue stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
    };
    const Case cases[] = {
        {true, true, 1, 1.0},
        {false, false, 0, 0.0},
        {7, true, 7, 7.0},
        {0, false, 0, 0.0},
        {2.9, true, 2, 2.9},
        {-2.9, true, -2, -2.9},
        {1e300, true, INT64_MAX, 1e300},
        {"true", true, 0, 0.0},
        {"YES", true, 0, 0.0},
        {"1", true, 0, 0.0},
        {"no", false, 0, 0.0},
        {DefaultsData{1, 2}, false, 0, 0.0},
    };
    InMemoryUserDefaults store;
    for (const auto& c : cases) {
        store.set("k", c.stored);
        EXPECT_EQ(boolValue(store, "k"), c.asBool);
        EXPECT_EQ(integerValue(store, "k"), c.asInteger);
        EXPECT_DOUBLE_EQ(*doubleValue(store, "k"), c.asDouble);
    }
}

TEST(DefaultsCoercion, AbsentKeysStayAbsent)
{
    InMemoryUserDefaults store;
    EXPECT_EQ(boolValue(store, "k"), std::nullopt);
    EXPECT_EQ(integerValue(store, "k"), std::nullopt);
    EXPECT_EQ(doubleValue(store, "k"), std::nullopt);
    EXPECT_EQ(stringValue(store, "k"), std::nullopt);
    store.set("k", 3);
    EXPECT_EQ(stringValue(store, "k"), std::nullopt);
}

} // namespace
} // namespace tandrel
