/*
 * Cuts a text into URL parts by narrowing one view step by step: fragment, scheme, query,
 * authority, then path. Delimiters are searched in the raw text and each piece is decoded only
 * afterwards, so an escaped delimiter stays data. No step rejects the text; a missing part just
 * stays empty or unset.
 */
#include "platform/url/URL.h"

#include "core/AsciiCase.h"

namespace tandrel {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme's length when `text` starts with one followed by ":", otherwise none.
std::optional<std::size_t> schemeLength(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ':')
            return i == 0 ? std::nullopt : std::optional(i);
        if (!isSchemeCharacter(text[i], i == 0))
            return std::nullopt;
    }
    return std::nullopt;
}

// The host of an authority: without the user information and the port; an IP literal keeps
// its brackets.
std::string_view hostOfAuthority(std::string_view authority)
{
    // The last "@" counts, so "a@b@host" gives "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // Brackets are handled before the port, since an IPv6 literal contains colons itself:
    // "[::1]:80" gives "[::1]". Without a closing bracket the whole rest is kept.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

} // namespace

std::string percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" passes at index 0 (2 < 3), "%4" does not (2
        // < 2) and is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a "/". The skip of two plus the loop's own step
                // passes the whole escape.
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

URL URL::parse(std::string_view text)
{
    URL url;
    url.absoluteString_ = std::string(text);

    std::string_view rest = text;
    // The fragment goes first because it may hold "?", "/" or ":"; it survives only in the
    // absolute string.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    if (const auto length = schemeLength(rest)) {
        url.scheme_ = asciiLowercased(rest.substr(0, *length));
        rest.remove_prefix(*length + 1);
    }

    std::string_view query;
    bool hasQuery = false;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        hasQuery = true;
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        // Lower-casing follows decoding, so a letter written as an escape is folded too.
        url.host_ = asciiLowercased(percentDecoded(hostOfAuthority(authority)));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }

    url.path_ = std::string(rest);
    // Splitting before decoding keeps an escaped slash inside its segment: "/a%2Fb//c" gives "a/b"
    // and "c".
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (!segment.empty())
            url.pathComponents_.push_back(percentDecoded(segment));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }

    // "a=1&&b&c=" gives a with "1", b with no value and c with an empty value; the empty item is
    // skipped. The loop ends through the break, as `hasQuery` does not change.
    while (hasQuery) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        if (!item.empty()) {
            const auto equals = item.find('=');
            QueryItem parsed;
            parsed.name = asciiLowercased(percentDecoded(item.substr(0, equals)));
            if (equals != std::string_view::npos)
                parsed.value = percentDecoded(item.substr(equals + 1));
            url.queryItems_.push_back(std::move(parsed));
        }
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return url;
}

} // namespace tandrel
