#include "core/StrictUTF8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel {
namespace {

// The edges of each sequence length, and the first value past each edge that must be refused.
TEST(StrictUTF8Test, SequenceLengthAtTheEdgesOfEachForm)
{
    const struct {
        const char* name;
        std::string text;
        std::size_t length;
    } cases[] = {
        {"U+007F", "\x7F", 1},
        {"U+0080", "\xC2\x80", 2},
        {"U+07FF", "\xDF\xBF", 2},
        {"U+0800", "\xE0\xA0\x80", 3},
        {"U+D7FF, before the surrogates", "\xED\x9F\xBF", 3},
        {"U+E000, after them", "\xEE\x80\x80", 3},
        {"U+FFFF", "\xEF\xBF\xBF", 3},
        {"U+10000", "\xF0\x90\x80\x80", 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
        {"only the first sequence counts", "\xC3\xA9" "abc", 2},
        {"U+007F overlong in two bytes", "\xC1\xBF", 0},
        {"U+07FF overlong in three bytes", "\xE0\x9F\xBF", 0},
        {"U+FFFF overlong in four bytes", "\xF0\x8F\xBF\xBF", 0},
        {"U+D800", "\xED\xA0\x80", 0},
        {"U+DFFF", "\xED\xBF\xBF", 0},
        {"U+110000", "\xF4\x90\x80\x80", 0},
        {"lead F5", "\xF5\x80\x80\x80", 0},
        {"lead FF", "\xFF", 0},
        {"continuation without a lead", "\x80", 0},
        {"a continuation byte missing", "\xE2\x82", 0},
        {"an ASCII byte in place of a continuation", "\xE2\x82" "A", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strictUTF8SequenceLength(c.text), c.length) << c.name;
        // A text made of one such sequence is well-formed exactly when the sequence is whole.
        if (c.length == c.text.size() && !c.text.empty()) {
            EXPECT_TRUE(isStrictUTF8(c.text)) << c.name;
        }
        if (c.length == 0 && !c.text.empty()) {
            EXPECT_FALSE(isStrictUTF8(c.text)) << c.name;
        }
    }
}

TEST(StrictUTF8Test, AWholeTextIsRefusedForOneBadSequenceAnywhere)
{
    EXPECT_TRUE(isStrictUTF8(""));
    EXPECT_TRUE(isStrictUTF8("Enceinte « Salon » \xF0\x9F\x8E\xB5"));
    EXPECT_FALSE(isStrictUTF8("Enceinte « Salon » \xC0\xAF"));
    EXPECT_FALSE(isStrictUTF8("\xC0\xAF Enceinte"));
    EXPECT_FALSE(isStrictUTF8("Enceinte \xED\xA0\x80 Salon"));
}

// Each edge of the refused ranges, with the first character past it that passes.
TEST(StrictUTF8Test, ControlCharactersAreNamedAtTheEdgesOfTheirRanges)
{
    const struct {
        std::string text;
        std::optional<std::string> fault;
    } cases[] = {
        {"plain text, caf\xC3\xA9", std::nullopt},
        {"\x1F", "control character in x (U+001F)"},
        {" ~", std::nullopt},
        {"\x7F", "control character in x (U+007F)"},
        {"\xC2\x80", "control character in x (U+0080)"},
        {"\xC2\x9B" "31m", "control character in x (U+009B)"},
        {"\xC2\x9F", "control character in x (U+009F)"},
        {"\xC2\xA0 no-break space", std::nullopt},
        {"\xE2\x80\xA9", std::nullopt}, // U+2029, before the embeddings
        {"\xE2\x80\xAA", "control character in x (U+202A)"},
        {"X\xE2\x80\xAE" "exe.txt", "control character in x (U+202E)"},
        {"\xE2\x80\xAF", std::nullopt}, // U+202F
        {"\xE2\x81\xA5", std::nullopt}, // U+2065
        {"\xE2\x81\xA6", "control character in x (U+2066)"},
        {"\xE2\x81\xA9", "control character in x (U+2069)"},
        {"\xE2\x81\xAA", std::nullopt}, // U+206A
        {"\xF0\x9F\x8E\xB5", std::nullopt},
        {"ok \xC0\xAF", "invalid UTF-8 in x"},
        {"\xE2\x80", "invalid UTF-8 in x"},
    };
    for (const auto& c : cases) {
        const auto fault = textFault(c.text);
        EXPECT_EQ(fault ? std::optional(fault->in("x")) : std::nullopt, c.fault) << c.text;
    }
    EXPECT_EQ(codePointName(0x1F3B5), "U+1F3B5");
}

} // namespace
} // namespace tandrel
