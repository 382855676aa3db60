/*
 * Builds the mailto URL by percent-encoding address, subject and body separately, then joining
 * them with raw separators that the encoded parts cannot contain.
 */
#include "diagnostics/SupportMailURL.h"

namespace tandrel {

namespace {

// `alsoKept`: characters besides the unreserved set that stay as they are.
std::string percentEncoded(std::string_view text, std::string_view alsoKept = {})
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F: "é" is the bytes C3 A9
    // and becomes %C3%A9.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string supportMailURL(std::string_view address, std::string_view subject, std::string_view body)
{
    return "mailto:" + percentEncoded(address, "@") + "?subject=" + percentEncoded(subject)
        + "&body=" + percentEncoded(body);
}

} // namespace tandrel
