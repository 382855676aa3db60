/*
 * Validates, decodes and rewrites text as strict UTF-8, one sequence at a time. The loops share
 * one pattern: measure the sequence at the front, act on it, then drop its bytes until nothing is
 * left. Decoding does no checks of its own, so measuring has to come first.
 */
#include "core/StrictUTF8.h"

#include <unicode/uchar.h>

namespace tandrel {

std::size_t strictUTF8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The allowed range of the second byte narrows for the leads that could spell an overlong
    // form, a surrogate or a code point past U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only spell code points below 0x80, which fit in
    // one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 A0 80 is U+0800, the first code point that needs three bytes; ED 9F BF is U+D7FF, the
        // last before the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must stay first: it keeps byte(1) and the loop below within the text.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

bool isStrictUTF8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = strictUTF8SequenceLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

} // namespace tandrel

namespace tandrel {

char32_t decodedUTF8Sequence(std::string_view sequence)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3:
        // E2 80 8D gives 0x2000, 0 and 0x0D, together U+200D.
        return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4:
        return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6)
            | (byte(3) & 0x3F);
    default:
        return 0xFFFD;
    }
}

bool isControlCharacter(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isInvisibleCharacter(char32_t c)
{
    constexpr char32_t kZeroWidthJoiner = 0x200D;
    // Must precede the switch, because ICU classes the joiner as a format character as well.
    if (c == kZeroWidthJoiner)
        return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

std::string escapedText(std::string_view text, TextEscapes escapes)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = strictUTF8SequenceLength(text);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(text.front());
            out += escapes.strayByte ? escapes.strayByte(byte) : std::string(1, text.front());
            // Only one byte is dropped, so reading resumes right behind it: F0 followed by "A"
            // yields one stray byte and then a normal "A".
            text.remove_prefix(1);
            continue;
        }
        const auto sequence = text.substr(0, length);
        const char32_t c = decodedUTF8Sequence(sequence);
        // `escapes.character` is called without a null test, unlike `strayByte`, so it must be
        // set.
        if (isControlCharacter(c) || isInvisibleCharacter(c))
            out += escapes.character(c);
        else
            out += sequence;
        text.remove_prefix(length);
    }
    return out;
}

std::string codePointName(char32_t codePoint)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    // Digits are added from the lowest up and padded to four: 0x9B becomes 009B, while 0x1F600
    // keeps its five.
    for (char32_t rest = codePoint; rest != 0 || digits.size() < 4; rest >>= 4)
        digits.insert(digits.begin(), kHex[rest & 0xF]);
    return "U+" + digits;
}

std::string TextFault::in(std::string_view where) const
{
    // Tests whether a character is present, not its value, so a NUL is still reported as U+0000.
    if (control)
        return "control character in " + std::string(where) + " (" + codePointName(*control) + ")";
    return "invalid UTF-8 in " + std::string(where);
}

// Stops at the first fault in text order. Invisible characters that are not also controls, such as
// the zero-width space, are no fault here.
std::optional<TextFault> textFault(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = strictUTF8SequenceLength(text);
        if (length == 0)
            return TextFault {};
        const char32_t c = decodedUTF8Sequence(text.substr(0, length));
        if (isControlCharacter(c))
            return TextFault {c};
        text.remove_prefix(length);
    }
    return std::nullopt;
}

} // namespace tandrel
