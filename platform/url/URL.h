#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// A URL split into its parts the way RFC 3986 reads them (scheme ":" ["//" authority] path
// ["?" query] ["#" fragment]), with the parts that commands read already decoded.
//
// - The scheme and the host are lower-cased (ASCII letters); a text without a valid scheme gives
//   an empty one.
// - Host, path components and query items are percent-decoded; a "%" that does not start two hex
//   digits stays as written, and "+" stays "+" (it means a space only in HTML forms).
// - Query item names are lower-cased, their values are left exactly as written.
// A plain value: any thread.
class URL {
public:
    struct QueryItem {
        std::string name;                 // decoded, lower-cased
        std::optional<std::string> value; // decoded; none for an item without "="
    };

    // Never fails: every text is some URL, possibly with empty parts.
    static URL parse(std::string_view text);

    // The text as it was given.
    const std::string& absoluteString() const { return absoluteString_; }
    const std::string& scheme() const { return scheme_; }
    // None when the URL has no authority ("tandrel:volume"); empty for "tandrel:///volume".
    const std::optional<std::string>& host() const { return host_; }
    // The path as written (not decoded).
    const std::string& path() const { return path_; }
    // The path's segments between "/", decoded, empty segments left out.
    const std::vector<std::string>& pathComponents() const { return pathComponents_; }
    const std::vector<QueryItem>& queryItems() const { return queryItems_; }

private:
    std::string absoluteString_;
    std::string scheme_;
    std::optional<std::string> host_;
    std::string path_;
    std::vector<std::string> pathComponents_;
    std::vector<QueryItem> queryItems_;
};

// Percent-decoding as the URL applies it: "%41" -> "A"; a malformed escape ("%", "%4", "%zz") is
// kept literally; "+" is kept.
std::string percentDecoded(std::string_view text);

} // namespace tandrel
