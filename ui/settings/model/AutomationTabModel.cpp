/*
 * Turns label text with backtick spans into escaped HTML, and decides whether a copied row keeps
 * its check mark once a confirmation ends. Neither function keeps state between calls, so the
 * caller holds the URL being shown.
 */
#include "ui/settings/model/AutomationTabModel.h"

namespace tandrel {

namespace {

void appendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

std::string richTextWithCodeSpans(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('`', at);
        // Without an opening backtick, close becomes npos as well, so the one test below covers
        // both no backtick and an unpaired one.
        const std::size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
        if (close == std::string_view::npos) {
            appendEscaped(out, text.substr(at));
            break;
        }
        appendEscaped(out, text.substr(at, open - at));
        out += "<code>";
        appendEscaped(out, text.substr(open + 1, close - open - 1));
        out += "</code>";
        at = close + 1;
    }
    return out;
}

std::optional<std::string> copiedURLAfterExpiry(const std::optional<std::string>& shown, std::string_view expiring)
{
    // An empty optional never equals a string, so nothing shown stays nothing shown.
    if (shown == expiring)
        return std::nullopt;
    return shown;
}

} // namespace tandrel
