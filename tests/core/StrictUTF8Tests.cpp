/*
 * Checks the UTF-8 rules at three levels: the length of one sequence, whole texts, and the
 * characters that are refused or escaped. Tables hold the values on either side of a limit, so a
 * range that is off by one fails on a named row. Refusing and escaping follow two different sets:
 * U+2029 passes textFault, yet a writer spells it out.
 */
#include "core/StrictUTF8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tandrel {
namespace {

// The edges of each sequence length, and the first value past each edge that must be refused.
TEST(StrictUTF8Test, SequenceLengthAtTheEdgesOfEachForm)
{
    // A length of 0 means that no well-formed sequence starts the text. The overlong rows decode
    // to real values but use too many bytes: E0 9F BF carries 0x1F and 0x3F in its last two bytes,
    // which gives 0x7FF, and DF BF already holds that in two. ED A0 80 gives 0xD800, the first
    // surrogate. Some literals are split in two, as in "\xC3\xA9" "abc", because a hex escape
    // takes in every hex digit after it.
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
        // One row has text after its first sequence: length 2 in a text of 5 bytes. Neither
        // condition below holds for it, so it tests the length alone.
        EXPECT_EQ(strictUTF8SequenceLength(c.text), c.length) << c.name;
        // A text made of one such sequence is well-formed exactly when the sequence is whole.
        if (c.length == c.text.size() && !c.text.empty()) {
            EXPECT_TRUE(isStrictUTF8(c.text)) << c.name;
        }
        // Empty text is left out because the two functions differ on it: its sequence length is 0,
        // yet as a whole text it is well-formed.
        if (c.length == 0 && !c.text.empty()) {
            EXPECT_FALSE(isStrictUTF8(c.text)) << c.name;
        }
    }
}

// The bad sequence is placed at the end, at the start and in the middle, so a check that stops
// early or looks at one end fails. C0 AF is an overlong form of the slash, 0x2F, and ED A0 80 is a
// surrogate.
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
    // No fault means that the text passes. The x in the messages is the field name handed to in()
    // below. Broken UTF-8 has its own message, without a code point, since there is none to name.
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
        {"\xD8\x9B", std::nullopt}, // U+061B
        {"\xD8\x9C", "control character in x (U+061C)"},
        {"\xE2\x80\x8D", std::nullopt}, // U+200D, the zero-width joiner
        {"\xE2\x80\x8E", "control character in x (U+200E)"},
        {"\xE2\x80\x8F", "control character in x (U+200F)"},
        {"\xE2\x80\x90", std::nullopt}, // U+2010
        {"\xE2\x80\xA9", std::nullopt}, // U+2029, before the embeddings; escaped when written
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
    // Names have at least four hex digits, as in U+001F above, and a value past U+FFFF keeps its
    // fifth digit.
    EXPECT_EQ(codePointName(0x1F3B5), "U+1F3B5");
}

// What a writer escapes: controls and invisible characters, each by the writer's own spelling;
// visible text, spaces that show, and the joiner of emoji sequences stay.
TEST(StrictUTF8Test, WritersEscapeControlsAndInvisibleCharactersOnly)
{
    // The first function spells a code point and the second a byte that belongs to no valid
    // sequence. The byte is promoted to int by std::to_string, so 0xFF is written as the number
    // 255 and not as a character.
    const TextEscapes named {codePointName, [](unsigned char byte) { return "<" + std::to_string(byte) + ">"; }};
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"zero-width space", "a\u200Bb", "aU+200Bb"},
        {"zero-width non-joiner", "a\u200Cb", "aU+200Cb"},
        {"byte order mark", "\uFEFFname", "U+FEFFname"},
        {"soft hyphen", "ab\u00ADc", "abU+00ADc"},
        {"word joiner", "a\u2060b", "aU+2060b"},
        {"line and paragraph separators", "one\u2028two\u2029three", "oneU+2028twoU+2029three"},
        {"Arabic letter mark", "\u061C", "U+061C"},
        {"left-to-right and right-to-left marks", "\u200E\u200F", "U+200EU+200F"},
        {"override", "X\u202Eexe", "XU+202Eexe"},
        {"language tag, past the BMP", "\U000E0001en", "U+E0001en"},
        {"C0 and C1 controls", "a\nb\u0085", "aU+000AbU+0085"},
        {"a stray byte", "ok\xFF", "ok<255>"},
        {"zero-width joiner in a family", "\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
        {"spaces that show", "a\u00A0b\u2003c\u3000d", "a\u00A0b\u2003c\u3000d"},
        {"other scripts and symbols", "caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u2014 \U0001F3B5",
            "caf\u00E9 \u05E9\u05DC\u05D5\u05DD \u2014 \U0001F3B5"},
    };
    // The visible rows expect their input back unchanged, so escaping too much fails here just as
    // escaping too little does.
    for (const auto& c : cases)
        EXPECT_EQ(escapedText(c.text, named), c.written) << c.name;
    // Without a spelling of its own, a stray byte is copied.
    EXPECT_EQ(escapedText("ok\xFF\u200B", {codePointName}), "ok\xFFU+200B");
}

} // namespace
} // namespace tandrel
