#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// Strict UTF-8 as text from outside must be read: the shortest form only (no C0 AF for "/"), no
// surrogates (U+D800...U+DFFF), nothing past U+10FFFF.

// Length of the well-formed sequence that starts `text`; 0 when none does (a stray or truncated
// byte, an overlong form, a surrogate or a value past U+10FFFF), and for an empty `text`.
std::size_t strictUTF8SequenceLength(std::string_view text);

// Whether the whole of `text` is well-formed.
bool isStrictUTF8(std::string_view text);

// The code point of a well-formed sequence (as strictUTF8SequenceLength measured it).
char32_t decodedUTF8Sequence(std::string_view sequence);

// Characters that must not reach a log, a file or a terminal as they are: the C0 controls, DEL,
// the C1 controls (U+0080...U+009F, U+009B starts a terminal escape as ESC [ does), and the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A...U+202E, U+2066...U+2069), which reorder what a reader sees ("exe.txt" shown for
// "txt.exe").
bool isControlCharacter(char32_t codePoint);

// Characters a reader does not see, or sees as a line break where there is none: the format
// characters (Unicode category Cf: the zero-width space, the byte order mark, the soft hyphen)
// and the line and paragraph separators (U+2028, U+2029). Not the zero-width joiner (U+200D),
// which names hold in emoji sequences.
bool isInvisibleCharacter(char32_t codePoint);

// How one writer spells what it escapes.
struct TextEscapes {
    // A control or invisible character.
    std::string (*character)(char32_t codePoint);
    // A byte that begins no well-formed sequence; null: copied as it is.
    std::string (*strayByte)(unsigned char byte) = nullptr;
};

// `text` as the log, the status file and the report write it: each control and each invisible
// character spelt by `escapes`, so that none acts on or hides from the reader; the rest copied.
std::string escapedText(std::string_view text, TextEscapes escapes);

// "U+202E": a code point as a report names it.
std::string codePointName(char32_t codePoint);

// Why a text cannot be taken as a word, a name or an id.
struct TextFault {
    std::optional<char32_t> control; // the first control character; none when not strict UTF-8

    // "control character in <where> (U+009B)" or "invalid UTF-8 in <where>".
    std::string in(std::string_view where) const;
};

// None for clean text: strict UTF-8 without control characters.
std::optional<TextFault> textFault(std::string_view text);

} // namespace tandrel
