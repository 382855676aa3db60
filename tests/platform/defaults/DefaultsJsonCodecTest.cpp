/*
 * Builds JSON texts that lie exactly at a bound of the store or one step past it, and runs
 * parseStoredJSON over them. Small helpers write the texts, so that a case differs from its
 * neighbour by a single entry or level. A text at the bound must read whole, and one beyond it
 * must be refused with the exact message.
 */
#include "platform/defaults/DefaultsJsonCodec.h"

#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tandrel {
namespace {

// The index serves as the name, so no two names are equal and the entry count is exactly `count`:
// records(2, "{}") gives {"0":{},"1":{}}.
std::string records(std::size_t count, const std::string& value)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i)
        text.append(i ? ",\"" : "\"").append(std::to_string(i)).append("\":").append(value);
    return text + "}";
}

std::string list(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

std::string inList(const std::string& text)
{
    std::string list = "[";
    return list.append(text).append("]");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A component's own JSON document (the speaker cache, the pair profiles) keeps the store's bounds
// on every level: the parse refuses what is beyond them where it meets it, whatever the size of the
// rest; everything at the bound reads.
TEST(DefaultsJsonCodecTest, AStoredDocumentIsRefusedWhereItPassesABound)
{
    // The expected messages spell out 512 and 64, so a change of either constant needs those texts
    // changed too.
    const std::size_t bound = UserDefaults::kMaxListEntries;
    const int deepest = UserDefaults::kMaxNestingDepth;
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> refusal; // none: it reads
    } cases[] = {
        {"records at the bound", records(bound, "{}"), std::nullopt},
        {"one record more", records(bound + 1, "{}"), "a record of more than 512 entries"},
        {"200,000 records", records(200000, "{\"name\":\"A\"}"), "a record of more than 512 entries"},
        {"a list at the bound inside a record", records(1, list(bound)), std::nullopt},
        {"a list beyond it inside a record", records(1, list(bound + 1)), "a list of more than 512 entries"},
        {"a record beyond it inside a list", inList(records(bound + 1, "1")), "a record of more than 512 entries"},
        {"nesting at the bound", nested(deepest), std::nullopt},
        {"one level deeper", nested(deepest + 1), "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseStoredJSON(DefaultsData(c.text.begin(), c.text.end()));
        if (!c.refusal) {
            ASSERT_TRUE(parsed.ok()) << parsed.error().message;
            // Compared as text, because nlohmann's equality takes 1 and 1.0 for the same value.
            EXPECT_EQ(parsed->dump(), nlohmann::json::parse(c.text).dump());
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().message, *c.refusal);
        }
    }
}

} // namespace
} // namespace tandrel
